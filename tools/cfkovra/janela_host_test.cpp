// The host's window over the package loaded in this process, and the host's callback.
#include "cfkovra/janela_host.h"

#include <stdlib.h>

#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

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
  JanelaHost janela(*pacote_, info, 1);
  janela.show();
  EXPECT_EQ(janela.windowTitle(), "Configurador Dorn.");
  EXPECT_EQ(janela.findChild<QLabel*>("descricao")->text(),
            "Configurador da rede Dorn.\n\n\n\n\n\n(Kovra)");
  EXPECT_EQ(janela.findChild<QPushButton*>("abrir")->text(), "Estabelecimento");

  // The function handed over in the service record reaches the window.
  std::string ajuda = "Código do estabelecimento";
  FuncaoCallBackHost(0, 100, ajuda.data());
  std::string empresa = "00000000";
  FuncaoCallBackHost(0, 300, empresa.data());
  EXPECT_EQ(janela.statusBar()->findChild<QLabel*>("ajuda")->text(), "Código do estabelecimento");
  EXPECT_EQ(janela.registro()->toPlainText(),
            "100: Código do estabelecimento\n300: 00000000");

  // The button makes the screen through the package's factory, as a window of its own.
  janela.findChild<QPushButton*>("abrir")->click();
  ASSERT_NE(janela.tela(), nullptr) << janela.registro()->toPlainText().toStdString();
  EXPECT_TRUE(janela.tela()->isWindow());
  EXPECT_TRUE(janela.tela()->isVisible());
  EXPECT_EQ(janela.statusBar()->findChild<QLabel*>("ajuda")->text(), "Código do estabelecimento");

  // For a person to look at: the window as it renders.
  EXPECT_TRUE(janela.grab().save("/tmp/cfkovra_janela.png"));
}

}  // namespace
}  // namespace cfkovra
