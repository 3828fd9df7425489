#include "ferlun/helpers/dialogo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace ferlun {
namespace {

TEST(ServicoDialogoRoteiro, RecordsEveryBoxAndAnswersFromTheScriptThenWithTheDefault) {
  ServicoDialogoRoteiro dialogos;
  dialogos.Responde({2, true});
  PedidoDialogo pergunta{"Configurador Dorn.", "Excluir?", IconeDialogo::kPergunta, {"Sim", "Não"}, 2, "Não perguntar"};
  RespostaDialogo primeira = dialogos.Mostra(pergunta);
  EXPECT_EQ(primeira.botao, 2);
  EXPECT_TRUE(primeira.marcado);
  // The script is used up: each box is answered with its default button.
  EXPECT_EQ(dialogos.Mostra(pergunta).botao, 2);
  EXPECT_EQ(dialogos.Mostra(PedidoDialogo{"t", "sem botões", IconeDialogo::kNenhum, {}, 1, ""}).botao, 1);
  ASSERT_EQ(dialogos.mostrados.size(), 3u);
  EXPECT_EQ(dialogos.mostrados[0].texto, "Excluir?");
  EXPECT_EQ(dialogos.mostrados[0].botoes, (std::vector<std::string>{"Sim", "Não"}));
}

TEST(BotaoPadrao, NamesAButtonOfTheBoxOrTheFirst) {
  struct Caso { std::vector<std::string> botoes; int padrao; int esperado; };
  for (const Caso& caso : std::vector<Caso>{
           {{"a", "b", "c"}, 3, 3}, {{"a", "b", "c"}, 4, 1}, {{"a", "b"}, 0, 1},
           {{"a", "b"}, -1, 1}, {{}, 1, 1}, {{}, 2, 1}}) {
    PedidoDialogo pedido;
    pedido.botoes = caso.botoes;
    pedido.padrao = caso.padrao;
    EXPECT_EQ(BotaoPadrao(pedido), caso.esperado) << caso.padrao;
  }
}

// What the real box looked like when it came up.
struct CaixaVista {
  QString titulo, texto;
  QMessageBox::Icon icone = QMessageBox::NoIcon;
  QStringList botoes;  // left to right
  QString padrao;      // the default button's caption
  bool tem_check = false;
};

// Waits (on the event loop) for the modal box to come up, records it in `vista`, then runs
// `responde` on it. Gives up after a generous deadline, closing nothing: the test then hangs
// until ctest's limit, which names it.
void QuandoACaixaAparecer(CaixaVista& vista, std::function<void(QMessageBox&)> responde) {
  auto relogio = std::make_shared<QElapsedTimer>();
  relogio->start();
  auto espera = std::make_shared<std::function<void()>>();
  *espera = [&vista, responde, relogio, espera] {
    auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (caixa == nullptr || !caixa->isVisible()) {
      if (relogio->elapsed() < 60'000) QTimer::singleShot(5, *espera);
      return;
    }
    vista.titulo = caixa->windowTitle();
    vista.texto = caixa->text();
    vista.icone = caixa->icon();
    QList<QAbstractButton*> botoes = caixa->buttons();
    std::sort(botoes.begin(), botoes.end(), [](QAbstractButton* a, QAbstractButton* b) {
      return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    for (QAbstractButton* botao : botoes) vista.botoes << botao->text();
    if (caixa->defaultButton() != nullptr) vista.padrao = caixa->defaultButton()->text();
    vista.tem_check = caixa->checkBox() != nullptr;
    responde(*caixa);
    *espera = nullptr;  // breaks the cycle once answered
  };
  QTimer::singleShot(0, *espera);
}

QAbstractButton* BotaoCom(QMessageBox& caixa, const QString& rotulo) {
  for (QAbstractButton* botao : caixa.buttons())
    if (botao->text() == rotulo) return botao;
  return nullptr;
}

TEST(ServicoDialogoQt, ShowsTheRequestAndAnswersTheButtonPressedWithTheCheckBox) {
  CaixaVista vista;
  QuandoACaixaAparecer(vista, [](QMessageBox& caixa) {
    caixa.checkBox()->setChecked(true);
    BotaoCom(caixa, QString::fromUtf8("Não"))->click();
  });
  ServicoDialogoQt dialogos;
  RespostaDialogo resposta = dialogos.Mostra(
      {"Configurador Dorn.", "Excluir a empresa?", IconeDialogo::kPergunta,
       {"Sim", "Não", "Cancelar"}, 2, "Não perguntar de novo"});
  EXPECT_EQ(resposta.botao, 2);
  EXPECT_TRUE(resposta.marcado);
  EXPECT_EQ(vista.titulo, "Configurador Dorn.");
  EXPECT_EQ(vista.texto, "Excluir a empresa?");
  EXPECT_EQ(vista.icone, QMessageBox::Question);
  EXPECT_EQ(vista.botoes, (QStringList{"Sim", QString::fromUtf8("Não"), "Cancelar"}));
  EXPECT_EQ(vista.padrao, QString::fromUtf8("Não"));
  EXPECT_TRUE(vista.tem_check);
}

TEST(ServicoDialogoQt, EscapeIsIgnoredWithSeveralButtonsAndPressesASingleOne) {
  CaixaVista vista;
  QuandoACaixaAparecer(vista, [](QMessageBox& caixa) {
    QTest::keyClick(&caixa, Qt::Key_Escape);
    caixa.close();
    EXPECT_TRUE(caixa.isVisible());
    BotaoCom(caixa, "Sim")->click();
  });
  ServicoDialogoQt dialogos;
  EXPECT_EQ(dialogos.Mostra({"t", "x", IconeDialogo::kAviso, {"Sim", "Não"}, 1, ""}).botao, 1);
  EXPECT_FALSE(vista.tem_check);

  CaixaVista unica;
  QuandoACaixaAparecer(unica, [](QMessageBox& caixa) { caixa.close(); });
  RespostaDialogo resposta = dialogos.Mostra({"t", "só OK", IconeDialogo::kErro, {}, 1, ""});
  EXPECT_EQ(resposta.botao, 1);
  EXPECT_EQ(unica.botoes, QStringList{"OK"});
}

}  // namespace
}  // namespace ferlun
