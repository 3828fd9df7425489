#include "ferlun/helpers/lib_grade.h"

#include <QTableWidget>
#include <QTableWidgetItem>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace ferlun {
namespace {

// A grid of two columns: the key column 0 (no item where the key is nullopt) and column 1
// naming the row, so a test sees whole rows move.
std::unique_ptr<QTableWidget> Grade(const std::vector<std::optional<QString>>& chaves) {
  auto grade = std::make_unique<QTableWidget>(static_cast<int>(chaves.size()), 2);
  for (int linha = 0; linha < grade->rowCount(); ++linha) {
    if (chaves[static_cast<size_t>(linha)])
      grade->setItem(linha, 0, std::make_unique<QTableWidgetItem>(*chaves[static_cast<size_t>(linha)]).release());
    grade->setItem(linha, 1, std::make_unique<QTableWidgetItem>(QString::number(linha)).release());
  }
  return grade;
}

// Column 1 of every row: the original row numbers in their new order.
QStringList Ordem(const QTableWidget& grade) {
  QStringList ordem;
  for (int linha = 0; linha < grade.rowCount(); ++linha) ordem << grade.item(linha, 1)->text();
  return ordem;
}

TEST(QuickSortStringGrid, SortsRangesOfWholeRowsByTheTrimmedText) {
  const std::vector<std::optional<QString>> chaves{"  pera", "Uva", "maçã ", std::nullopt, "uva", "banana", "Uva"};
  struct Caso { int coluna, primeiro, ultimo; QStringList esperado; };
  for (const Caso& caso : std::vector<Caso>{
           // "" (no item) < "Uva" < "banana" < "maçã" < "pera" < "uva"; the two "Uva" keep their order.
           {0, 0, 6, {"3", "1", "6", "5", "2", "0", "4"}},
           {0, 1, 3, {"0", "3", "1", "2", "4", "5", "6"}},
           {0, -5, 99, {"3", "1", "6", "5", "2", "0", "4"}},  // cut to the grid's rows
           {0, 4, 4, {"0", "1", "2", "3", "4", "5", "6"}},    // one row
           {0, 5, 2, {"0", "1", "2", "3", "4", "5", "6"}},    // empty range
           {2, 0, 6, {"0", "1", "2", "3", "4", "5", "6"}},    // no such column
           {-1, 0, 6, {"0", "1", "2", "3", "4", "5", "6"}}}) {
    auto grade = Grade(chaves);
    QuickSortStringGrid(*grade, caso.coluna, caso.primeiro, caso.ultimo);
    EXPECT_EQ(Ordem(*grade), caso.esperado) << caso.coluna << " " << caso.primeiro << ".." << caso.ultimo;
  }
}

TEST(QuickSortStringGrid, KeepsItemsDataAndTurnsTheGridsOwnSortingOff) {
  auto grade = Grade({"b", "a"});
  grade->item(0, 1)->setData(Qt::UserRole, 42);
  grade->setSortingEnabled(true);
  grade->sortItems(1, Qt::AscendingOrder);  // the grid's own sort, by column 1: "0", "1"
  QuickSortStringGrid(*grade, 0, 0, 1);
  EXPECT_FALSE(grade->isSortingEnabled());
  EXPECT_EQ(grade->item(0, 0)->text(), "a");
  EXPECT_EQ(grade->item(1, 0)->text(), "b");
  EXPECT_EQ(grade->item(1, 1)->data(Qt::UserRole).toInt(), 42);
}

}  // namespace
}  // namespace ferlun
