#include "ferlun/helpers/dialogo.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "ferlun/helpers/caixa_aberta_fixture.h"


namespace ferlun {
namespace {

TEST(ServicoDialogoRoteiro, RecordsEveryBoxAndAnswersFromTheScriptThenWithTheDefault) {
  ServicoDialogoRoteiro dialogos;
  dialogos.Responde({2, true});
  PedidoDialogo pergunta{"Configurador Dorn.", "Excluir?", IconeDialogo::kPergunta, {"Sim", "Não"}, 2, "Não perguntar", 0};
  RespostaDialogo primeira = dialogos.Mostra(pergunta);
  EXPECT_EQ(primeira.botao, 2);
  EXPECT_TRUE(primeira.marcado);
  // The script is used up: each box is answered with its default button.
  EXPECT_EQ(dialogos.Mostra(pergunta).botao, 2);
  EXPECT_EQ(dialogos.Mostra(PedidoDialogo{"t", "sem botões", IconeDialogo::kNenhum, {}, 1, "", 0}).botao, 1);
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

TEST(ServicoDialogoQt, ShowsTheRequestCentredWithoutACloseCommand) {
  PedidoDialogo pedido{"Configurador Dorn.", "Uma frase longa o bastante para não caber numa linha só da caixa, "
                       "que então a quebra em palavras inteiras.",
                       IconeDialogo::kErro, {}, 1, "", 0};
  testing::QuandoACaixaAparecer([](QDialog& caixa) {
    EXPECT_EQ(caixa.windowTitle(), "Configurador Dorn.");
    EXPECT_FALSE(caixa.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    auto* texto = caixa.findChild<QLabel*>("texto");
    ASSERT_NE(texto, nullptr);
    EXPECT_TRUE(texto->wordWrap());
    EXPECT_GT(texto->height(), 2 * texto->fontMetrics().height() - 1);  // wrapped
    const QRect tela = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((caixa.frameGeometry().center() - tela.center()).manhattanLength(), 4);
    // A single button: Escape presses it.
    QTest::keyClick(&caixa, Qt::Key_Escape);
  });
  ServicoDialogoQt dialogos;
  EXPECT_EQ(dialogos.Mostra(pedido).botao, 1);
}

TEST(ServicoDialogoQt, SeveralButtonsIgnoreEscapeAndTheProgramsRejectAnswersZero) {
  testing::QuandoACaixaAparecer([](QDialog& caixa) {
    QTest::keyClick(&caixa, Qt::Key_Escape);
    EXPECT_TRUE(caixa.isVisible());
    caixa.reject();
  });
  ServicoDialogoQt dialogos;
  EXPECT_EQ(dialogos.Mostra({"t", "x", IconeDialogo::kAviso, {"Sim", "Não"}, 1, "", 0}).botao, 0);
}

}  // namespace
}  // namespace ferlun
