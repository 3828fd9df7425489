// Sorting the rows of a screen's grid (a QTableWidget) by the text of one column.
#pragma once

class QTableWidget;

namespace ferlun {

// Sorts rows `primeiro`..`ultimo` (0-based, inclusive) of `grade` in ascending order of the
// trimmed text of column `coluna`, moving whole rows (every column's item, with its data and
// flags). Texts are compared character by character (upper case before lower case, as the
// grid's text is stored); rows with equal texts keep their order. A row without an item in
// `coluna` sorts as "". The range is cut to the grid's rows; a column outside the grid, or a
// range of fewer than two rows, leaves the grid as it was. A grid that sorts itself
// (setSortingEnabled) has that turned off, or it would undo this order at once. The grid keeps
// owning its items; cell widgets (setCellWidget) stay where they are.
void QuickSortStringGrid(QTableWidget& grade, int coluna, int primeiro, int ultimo);

}  // namespace ferlun
