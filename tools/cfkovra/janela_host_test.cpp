// The host's window over the package loaded in this process, and the host's callback.
#include "cfkovra/janela_host.h"

#include <stdlib.h>

#include <QLabel>
#include <QEventLoop>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cfkovra/callback_host.h"
#include "cfkovra/raiz_teste.h"

namespace cfkovra {
namespace {

TEST(FuncaoCallBackHost, ReadsTheTextWithinTheBuffersCapacity) {
  std::vector<std::pair<std::int32_t, std::string>> recebidos;
  DefineReceptorCallBack([&](std::int32_t codigo, const std::string& texto) {
    recebidos.emplace_back(codigo, texto);
    return std::optional<std::string>();
  });
  std::string curto = "00000001";
  std::string sem_zero(300, 'x');  // no zero within the capacity: only the capacity is read
  FuncaoCallBackHost(0, 301, curto.data());
  FuncaoCallBackHost(0, 1, nullptr);
  FuncaoCallBackHost(0, 100, sem_zero.data());
  DefineReceptorCallBack({});
  FuncaoCallBackHost(0, 0, curto.data());  // no receiver: dropped
  ASSERT_EQ(recebidos.size(), 3u);
  EXPECT_EQ(recebidos[0], (std::pair<std::int32_t, std::string>{301, "00000001"}));
  EXPECT_EQ(recebidos[1], (std::pair<std::int32_t, std::string>{1, ""}));
  EXPECT_EQ(recebidos[2].second, std::string(kTamTextoCallBack, 'x'));
  EXPECT_EQ(curto, "00000001");  // no answer: the buffer as it was
}

TEST(FuncaoCallBackHost, WritesTheAnswerWithinTheBuffersCapacity) {
  std::string resposta;
  DefineReceptorCallBack([&](std::int32_t, const std::string&) {
    return std::optional<std::string>(resposta);
  });
  // A shorter answer ends at its zero; a longer one is cut to leave room for the zero; the
  // bytes past the capacity are never touched; a null buffer is not written.
  std::vector<char> buffer(kTamTextoCallBack + 8, '#');
  std::memcpy(buffer.data(), "0\0", 2);
  resposta = "8";
  FuncaoCallBackHost(0, 501, buffer.data());
  EXPECT_STREQ(buffer.data(), "8");
  resposta = std::string(400, 'y');
  FuncaoCallBackHost(0, 301, buffer.data());
  EXPECT_EQ(std::string(buffer.data()), std::string(kTamTextoCallBack - 1, 'y'));
  EXPECT_EQ(std::string(buffer.begin() + kTamTextoCallBack, buffer.end()), std::string(8, '#'));
  FuncaoCallBackHost(0, 301, nullptr);
  DefineReceptorCallBack({});
}

TEST(RespostaCallBack, AnswersTheWritableCodesGiven) {
  RespostasHost todas;
  todas.modo = "8";
  todas.empresa = "LOJA0002";
  todas.grupo = "GRP001";
  todas.selecao = "0";
  const RespostasHost nenhuma;
  struct Caso {
    std::int32_t codigo;
    std::optional<std::string> com_todas, sem_nenhuma;
  };
  const Caso casos[] = {
      {501, "8", std::nullopt},        {301, "LOJA0002", std::nullopt},
      {506, "GRP001", std::nullopt},   {507, "0", std::nullopt},
      {510, "0", "0"},                 {100, std::nullopt, std::nullopt},
      {300, std::nullopt, std::nullopt}, {1, std::nullopt, std::nullopt},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(RespostaCallBack(todas, c.codigo), c.com_todas) << c.codigo;
    EXPECT_EQ(RespostaCallBack(nenhuma, c.codigo), c.sem_nenhuma) << c.codigo;
  }
}

class JanelaHostTest : public teste::RaizTest {
 protected:
  void SetUp() override {
    RaizTest::SetUp();
    // The package takes the root by the host's rule: this program has no cfkovra.ini.
    ASSERT_EQ(setenv("KOVRA_DIR", raiz_.c_str(), 1), 0);
    std::string erro;
    pacote_ = PacoteHost::Carrega(FERLUN_SO, erro);
    ASSERT_NE(pacote_, nullptr) << erro;
  }
  void TearDown() override {
    pacote_.reset();
    unsetenv("KOVRA_DIR");
    RaizTest::TearDown();
  }

  std::unique_ptr<PacoteHost> pacote_;
};

TEST_F(JanelaHostTest, ShowsTheModuleLogsCallbacksAndOpensTheScreen) {
  const InfoModulo info = pacote_->ObtemInformacoes();
  RespostasHost respostas;
  respostas.modo = "2";
  JanelaHost janela(*pacote_, info, 1, respostas);
  janela.show();
  EXPECT_EQ(janela.windowTitle(), "Configurador Dorn.");
  EXPECT_EQ(janela.findChild<QLabel*>("descricao")->text(),
            "Configurador da rede Dorn.\n\n\n\n\n\n(Kovra)");
  auto* abrir = janela.findChild<QPushButton*>("abrir");
  EXPECT_EQ(abrir->text(), "Estabelecimento");

  // The function handed over in the service record reaches the window.
  std::string ajuda = "Código do estabelecimento";
  FuncaoCallBackHost(0, 100, ajuda.data());
  std::string empresa = "00000000";
  FuncaoCallBackHost(0, 300, empresa.data());
  EXPECT_EQ(janela.statusBar()->findChild<QLabel*>("ajuda")->text(), "Código do estabelecimento");
  EXPECT_EQ(janela.registro()->toPlainText(),
            "100: Código do estabelecimento\n300: 00000000");

  // The screen is made through the package's factory inside the window; the package's
  // access-mode question is answered from the host's options and logged with the answer.
  ASSERT_TRUE(janela.AbreTela()) << janela.registro()->toPlainText().toStdString();
  QPointer<QWidget> tela = janela.tela();
  ASSERT_NE(tela, nullptr);
  EXPECT_FALSE(tela->isWindow());
  EXPECT_TRUE(janela.isAncestorOf(tela));
  EXPECT_TRUE(tela->isVisible());
  EXPECT_FALSE(abrir->isEnabled());
  EXPECT_EQ(tela->property("ModoAcesso").toString(), "2");
  // The access mode answered at creation, then "finished showing" among the show's callbacks.
  const QString registro = janela.registro()->toPlainText();
  const qsizetype modo = registro.indexOf("\n501: 0 -> 2\n");
  EXPECT_GE(modo, 0) << registro.toStdString();
  EXPECT_GT(registro.indexOf("\n1: \n", modo), modo) << registro.toStdString();
  EXPECT_EQ(janela.statusBar()->findChild<QLabel*>("ajuda")->text(), "Código do estabelecimento");

  // Callback 0 closes the screen once the event loop runs; the button makes it again.
  std::string vazio;
  FuncaoCallBackHost(0, 0, vazio.data());
  QTRY_VERIFY_WITH_TIMEOUT(tela.isNull(), 30000);
  EXPECT_TRUE(abrir->isEnabled());
  abrir->click();
  ASSERT_NE(janela.tela(), nullptr);
  EXPECT_TRUE(janela.tela()->isVisible());
}

TEST_F(JanelaHostTest, WritesTheImageOnceTheScreenHasShown) {
  const InfoModulo info = pacote_->ObtemInformacoes();
  JanelaHost janela(*pacote_, info, 0);
  const std::string arquivo = (raiz_ / "janela.png").string();
  QEventLoop espera;
  std::optional<bool> gravada;
  janela.GravaImagemAoExibir(arquivo, [&](bool ok) {
    gravada = ok;
    espera.quit();
  });
  janela.show();
  ASSERT_TRUE(janela.AbreTela());
  // Nothing is written before the event loop has run after the screen showed.
  EXPECT_FALSE(gravada.has_value());
  QTimer::singleShot(30000, &espera, &QEventLoop::quit);  // a deadline, not the event waited for
  espera.exec();
  ASSERT_TRUE(gravada.value_or(false));
  QImage imagem(QString::fromStdString(arquivo), "PNG");
  ASSERT_FALSE(imagem.isNull());
  EXPECT_EQ(imagem.size(), janela.grab().size());
  // For a person to look at: the window as it renders.
  EXPECT_TRUE(imagem.save("/tmp/cfkovra_janela.png"));
}

}  // namespace
}  // namespace cfkovra
