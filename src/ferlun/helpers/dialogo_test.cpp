/*
 * Tests the message-box services built on PedidoDialogo: the scripted one that records every box,
 * the one answering from a file of lines, the choice between the file and Qt by an environment
 * variable, the default-button rule BotaoPadrao, and the Qt box itself. The Qt tests register
 * their checks with QuandoACaixaAparecer before calling Mostra, because Mostra blocks in the box's
 * own event loop until a button or reject() ends it.
 */
#include "ferlun/helpers/dialogo.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "ferlun/helpers/caixa_aberta_fixture.h"
#include "qxpr/temp_dir_fixture.h"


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
  // A box with no buttons listed still answers 1, which is BotaoPadrao's fallback, and it is
  // recorded like the others, which makes three.
  EXPECT_EQ(dialogos.Mostra(PedidoDialogo{"t", "sem botões", IconeDialogo::kNenhum, {}, 1, "", 0}).botao, 1);
  ASSERT_EQ(dialogos.mostrados.size(), 3u);
  EXPECT_EQ(dialogos.mostrados[0].texto, "Excluir?");
  EXPECT_EQ(dialogos.mostrados[0].botoes, (std::vector<std::string>{"Sim", "Não"}));
}

class ServicoDialogoArquivoTest : public qxpr::testing::TempDirTest {};

TEST_F(ServicoDialogoArquivoTest, AnswersEachBoxFromTheNextLineAndLogsIt) {
  // Each line answers one box in order; a line that names no button of the box, and every
  // box after the last line, get the box's default button.
  Put(At("respostas"), "2\n 0 \r\n7\nx\n1\n");
  // Traced: "2" gives 2; " 0 \r" is trimmed to 0 and kept, the answer of a box closed some other
  // way; "7" and "x" name no button and give the default 2; "1" gives 1; the sixth box finds no
  // line and gets 2.
  std::ostringstream registro;
  ServicoDialogoArquivo dialogos(At("respostas"), &registro);
  const PedidoDialogo pergunta{"ATENÇÃO", "Continuar?\nSim ou não", IconeDialogo::kAviso,
                               {"Sim", "Não"}, 2, "", 0};
  std::vector<int> botoes;
  for (int i = 0; i < 6; ++i) botoes.push_back(dialogos.Mostra(pergunta).botao);
  EXPECT_EQ(botoes, (std::vector<int>{2, 0, 2, 2, 1, 2}));
  // The log line puts the title in brackets, turns the text's line break into a space and ends
  // with "-> " and the answer.
  EXPECT_EQ(registro.str().substr(0, registro.str().find('\n') + 1),
            "[ATENÇÃO] Continuar? Sim ou não -> 2\n");

  // No file: every box gets its default button.
  ServicoDialogoArquivo sem_arquivo(At("nao_existe"));
  EXPECT_EQ(sem_arquivo.Mostra(pergunta).botao, 2);
}

TEST_F(ServicoDialogoArquivoTest, TheEnvironmentNamesTheAnswersFile) {
  Put(At("respostas"), "1\n");
  // The variable is set only around the first call and removed before the second, so the first
  // call gets the file service and the second, with no variable set, gets the Qt one.
  ASSERT_EQ(setenv(kVariavelRespostas, At("respostas").c_str(), 1), 0);
  const std::unique_ptr<ServicoDialogo> arquivo = ServicoDialogoDoAmbiente();
  unsetenv(kVariavelRespostas);
  EXPECT_NE(dynamic_cast<ServicoDialogoArquivo*>(arquivo.get()), nullptr);
  EXPECT_NE(dynamic_cast<ServicoDialogoQt*>(ServicoDialogoDoAmbiente().get()), nullptr);
}

TEST(BotaoPadrao, NamesAButtonOfTheBoxOrTheFirst) {
  struct Caso { std::vector<std::string> botoes; int padrao; int esperado; };
  // Each case gives the buttons, the requested default and the expected answer: a default inside
  // 1..count is kept; one past the end, zero or a negative number gives 1; with no buttons the
  // answer is 1 whatever was asked.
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
    // At least two lines tall: the text is wider than the 420-pixel limit the box puts on it, so
    // it wraps.
    EXPECT_GT(texto->height(), 2 * texto->fontMetrics().height() - 1);  // wrapped
    const QRect tela = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((caixa.frameGeometry().center() - tela.center()).manhattanLength(), 4);
    // A single button: Escape presses it.
    QTest::keyClick(&caixa, Qt::Key_Escape);
  });
  ServicoDialogoQt dialogos;
  EXPECT_EQ(dialogos.Mostra(pedido).botao, 1);
}

// Two buttons: the box's Escape handler accepts the key without pressing anything, so the box
// stays open, and reject() makes exec() return 0.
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
