/*
 * Checks the question box two ways: against the scripted service, which records each request and
 * returns queued answers, and against real Qt boxes driven from inside their modal loop by
 * QuandoACaixaAparecer, which must be armed before the call that blocks.
 */
#include "ferlun/helpers/caixa_dlg_mensagem.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ferlun/helpers/caixa_aberta_fixture.h"

namespace ferlun {
namespace {

const std::vector<std::string> kTres{"Sim", "Não", "Cancelar"};

TEST(CaixaDlgMensagemEx, ButtonsComeFromTheLastIndexAndTheCaptionsGiven) {
  struct Caso { std::vector<std::string> botoes; int ultimo; std::vector<std::string> mostrados; };
  // Each case pairs captions and a last index with the captions the request should carry; an index
  // above 2 still caps at three, and an index below 0 or no captions leaves the list empty, since
  // "OK" is supplied only when the service shows it.
  for (const Caso& caso : std::vector<Caso>{
           {kTres, 2, kTres}, {kTres, 5, kTres}, {kTres, 1, {"Sim", "Não"}}, {kTres, 0, {"Sim"}},
           {kTres, -1, {}}, {{"Sim", "Não"}, 2, {"Sim", "Não"}}, {{}, 2, {}}}) {
    ServicoDialogoRoteiro dialogos;
    CaixaDlgMensagemEx(dialogos, "t", "x", caso.botoes, 1, caso.ultimo);
    ASSERT_EQ(dialogos.mostrados.size(), 1u);
    EXPECT_EQ(dialogos.mostrados[0].botoes, caso.mostrados) << caso.ultimo;
  }
}

TEST(CaixaDlgMensagemEx, ResultsAreTheButtonPlusTenWhenTicked) {
  struct Caso { RespostaDialogo resposta; int simples, check; };
  for (const Caso& caso : std::vector<Caso>{
           {{1, false}, 1, 1}, {{3, false}, 3, 3}, {{2, true}, 2, 12}, {{0, true}, 0, 0}}) {
    ServicoDialogoRoteiro dialogos;
    // Two answers are queued because each case shows two boxes, the plain one and then the check
    // one; mostrados[1] is the check box's request.
    dialogos.Responde(caso.resposta);
    dialogos.Responde(caso.resposta);
    EXPECT_EQ(CaixaDlgMensagemEx(dialogos, "t", "x", kTres, 1, 2), caso.simples);
    EXPECT_EQ(CaixaDlgMensagemExCheck(dialogos, "t", "x", kTres, 1, 2, "Não perguntar"), caso.check);
    EXPECT_EQ(dialogos.mostrados[1].texto_check, "Não perguntar");
  }
}

// The real box's buttons, left to right.
std::vector<QPushButton*> BotoesDaEsquerda(QDialog& caixa) {
  QList<QPushButton*> lista = caixa.findChildren<QPushButton*>();
  std::vector<QPushButton*> botoes(lista.begin(), lista.end());
  // findChildren gives no layout order, so sorting by x yields the buttons left to right.
  std::sort(botoes.begin(), botoes.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
  return botoes;
}

TEST(CaixaDlgMensagemEx, RealBoxOrdersButtonsAndTabStopsFromTheDefault) {
  std::vector<QString> rotulos, foco;
  bool ultimo_a_direita = false;
  // This runs later from the event loop while CaixaDlgMensagemExCheck blocks; with default 2, Tab
  // walks botao2, botao3, botao1, check, and ticking the box and pressing Return on botao2 must
  // give 2 + 10 = 12.
  testing::QuandoACaixaAparecer([&](QDialog& caixa) {
    std::vector<QPushButton*> botoes = BotoesDaEsquerda(caixa);
    for (QPushButton* botao : botoes) rotulos.push_back(botao->text());
    // Ending within 40 pixels of the dialog's right edge counts as the last button being nearest
    // that edge.
    ultimo_a_direita = caixa.width() - (botoes.back()->x() + botoes.back()->width()) < 40;
    for (int i = 0; i < 4; ++i) {
      foco.push_back(QApplication::focusWidget()->objectName());
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    caixa.findChild<QCheckBox*>("check")->setChecked(true);
    QTest::keyClick(caixa.findChild<QPushButton*>("botao2"), Qt::Key_Return);
  });
  ServicoDialogoQt dialogos;
  EXPECT_EQ(CaixaDlgMensagemExCheck(dialogos, "Configurador Dorn.", "Excluir a empresa?", kTres, 2, 2,
                                    "Não perguntar de novo"),
            12);
  EXPECT_EQ(rotulos, (std::vector<QString>{"Sim", QString::fromUtf8("Não"), "Cancelar"}));
  EXPECT_TRUE(ultimo_a_direita);
  EXPECT_EQ(foco, (std::vector<QString>{"botao2", "botao3", "botao1", "check"}));
}

TEST(CaixaDlgMensagemEx, RealBoxPressedByMouseAndButtonsOfTheCallersWidth) {
  std::vector<int> larguras;
  testing::QuandoACaixaAparecer([&](QDialog& caixa) {
    for (QPushButton* botao : BotoesDaEsquerda(caixa)) larguras.push_back(botao->width());
    // Clicking the rightmost of the three buttons must return 3, and each width must equal the 130
    // asked for.
    QTest::mouseClick(BotoesDaEsquerda(caixa)[2], Qt::LeftButton);
  });
  ServicoDialogoQt dialogos;
  EXPECT_EQ(CaixaDlgMensagemExTamVar(dialogos, "t", "x", kTres, 1, 2, 130), 3);
  EXPECT_EQ(larguras, (std::vector<int>{130, 130, 130}));
}

}  // namespace
}  // namespace ferlun
