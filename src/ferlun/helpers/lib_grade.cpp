#include "ferlun/helpers/lib_grade.h"

#include <QString>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <algorithm>
#include <memory>
#include <vector>

namespace ferlun {

namespace {

// One row taken out of the grid while it is sorted: the items of every column, owned here
// until they are put back.
struct LinhaGrade {
  QString chave;
  std::vector<std::unique_ptr<QTableWidgetItem>> itens;
};

LinhaGrade RetiraLinha(QTableWidget& grade, int linha, int coluna) {
  LinhaGrade retirada;
  if (const QTableWidgetItem* item = grade.item(linha, coluna)) retirada.chave = item->text().trimmed();
  for (int c = 0; c < grade.columnCount(); ++c)
    retirada.itens.emplace_back(grade.takeItem(linha, c));
  return retirada;
}

}  // namespace

void QuickSortStringGrid(QTableWidget& grade, int coluna, int primeiro, int ultimo) {
  if (coluna < 0 || coluna >= grade.columnCount()) return;
  primeiro = std::max(primeiro, 0);
  ultimo = std::min(ultimo, grade.rowCount() - 1);
  if (ultimo - primeiro < 1) return;

  // A grid sorting itself would move rows while they are put back, and again by its own
  // column when its sorting came back on.
  grade.setSortingEnabled(false);

  std::vector<LinhaGrade> linhas;
  for (int linha = primeiro; linha <= ultimo; ++linha)
    linhas.push_back(RetiraLinha(grade, linha, coluna));
  std::stable_sort(linhas.begin(), linhas.end(), [](const LinhaGrade& a, const LinhaGrade& b) {
    return QString::compare(a.chave, b.chave, Qt::CaseSensitive) < 0;
  });
  for (size_t i = 0; i < linhas.size(); ++i)
    for (size_t c = 0; c < linhas[i].itens.size(); ++c)
      if (linhas[i].itens[c])  // the grid takes ownership back
        grade.setItem(primeiro + static_cast<int>(i), static_cast<int>(c), linhas[i].itens[c].release());
}

}  // namespace ferlun
