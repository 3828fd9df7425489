// cfkovra run as a process in a prepared installation root, and its command line.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cfkovra/comandos.h"
#include "cfkovra/raiz_teste.h"

namespace cfkovra {
namespace {

class CfkovraTest : public teste::RaizTest {
 protected:
  // Runs cfkovra (the program `programa`) with `argumentos` (and `ambiente`, "VAR=valor ...")
  // with the root as KOVRA_DIR; returns its exit status, what it printed in `saida` and its
  // errors in `erros_`.
  int Executa(const std::string& argumentos, std::string& saida,
              const std::string& ambiente = "", const std::string& programa = CFKOVRA) {
    saida.clear();
    const std::filesystem::path arquivo_erros = raiz_ / "erros.txt";
    const std::string comando = "KOVRA_DIR='" + raiz_.string() + "' QT_QPA_PLATFORM=offscreen " +
                                ambiente + " " + programa + " " + argumentos + " 2>'" +
                                arquivo_erros.string() + "'";
    FILE* p = ::popen(comando.c_str(), "r");
    if (p == nullptr) return -1;
    std::array<char, 4096> buf;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) saida.append(buf.data(), n);
    const int status = ::pclose(p);
    erros_ = Le("erros.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string erros_;
};

TEST_F(CfkovraTest, InfoPrintsTheModuleDescription) {
  std::string saida;
  ASSERT_EQ(Executa("info libferlun.so", saida), kSaidaOk) << saida << erros_;
  EXPECT_EQ(saida,
            "versão: 1.2.0.2\n"
            "nome: Dorn\n"
            "descrição: Configurador da rede Dorn. (Kovra)\n"
            "rede: 229\n"
            "tela: Estabelecimento\n"
            "classe: TFormEstabelecimento_220229\n"
            "título: Configurador Dorn.\n");
}

TEST_F(CfkovraTest, DadosListsTheCompanyAndImportsFromAFile) {
  Grava("config/empresas/00000000/dorn.ini",
        "[Geral]\nCodigoEstabelecimento=123456789\nterminalvirtual=T0000001\n");
  std::string saida;
  ASSERT_EQ(Executa("dados libferlun.so listar", saida), kSaidaOk) << saida << erros_;
  EXPECT_EQ(saida, "resultado: 1\n00000000;123456789;T0000001\n");
  ASSERT_EQ(Executa("dados libferlun.so codigos --empresa 00000000", saida), kSaidaOk) << saida << erros_;
  EXPECT_EQ(saida, "resultado: 1\n00000000;123456789\n");
  // A buffer too small for the line: the package's overflow result, nothing listed.
  ASSERT_EQ(Executa("dados libferlun.so listar --tamanho 10", saida), kSaidaOk) << saida << erros_;
  EXPECT_EQ(saida, "resultado: -1\n");

  // The import's closing box is answered from the answers file and logged.
  Grava("importar.txt", "00000000;987654321;T0000002\n");
  Grava("respostas", "1\n");
  ASSERT_EQ(Executa("dados libferlun.so importar --arquivo " + (raiz_ / "importar.txt").string(),
                    saida, "KOVRA_RESPOSTAS=" + (raiz_ / "respostas").string()),
            kSaidaOk)
      << saida << erros_;
  EXPECT_NE(erros_.find("[ATENÇÃO] A importação foi finalizada. -> 1\n"), std::string::npos)
      << erros_;
  EXPECT_EQ(saida, "resultado: 1\n");
  ASSERT_EQ(Executa("dados libferlun.so listar", saida), kSaidaOk) << saida << erros_;
  EXPECT_EQ(saida, "resultado: 1\n00000000;987654321;T0000002\n");
}

TEST_F(CfkovraTest, APackageThatCannotServeGivesStatusOne) {
  std::string saida;
  EXPECT_EQ(Executa("info libnaoexiste.so", saida), kSaidaPacote);
  EXPECT_NE(erros_.find("cfkovra: não foi possível carregar o pacote libnaoexiste.so"),
            std::string::npos)
      << erros_;
  // A library that loads but is not the package: the missing entry point is named.
  std::filesystem::copy_file(KOVSQLITE3, raiz_ / "aplic.win" / "liboutro.so");
  EXPECT_EQ(Executa("mensagem liboutro.so 8", saida), kSaidaPacote);
  EXPECT_NE(erros_.find("cfkovra: o pacote liboutro.so não exporta CarregaPacote\n"),
            std::string::npos)
      << erros_;
  // No working folder at all.
  std::filesystem::remove_all(raiz_ / "aplic.win");
  EXPECT_EQ(Executa("info libferlun.so", saida), kSaidaPacote);
  EXPECT_NE(erros_.find("aplic.win inacessível"), std::string::npos) << erros_;
}

// The package's CarregaMsg finds the installation the way the host does: cfkovra.ini beside the
// host's program names the root, whatever KOVRA_DIR says.
TEST_F(CfkovraTest, MensagemTranslatesWithTheRootOfTheHostsProgram) {
  const std::filesystem::path programa = raiz_ / "bin" / "cfkovra";
  std::filesystem::create_directories(programa.parent_path());
  std::filesystem::copy_file(CFKOVRA, programa);
  Grava("bin/cfkovra.ini", "[config]\nraiz=" + raiz_.string() + "\n");
  Grava("config/tabtraducao.ini", "[CfKovra]\nNomeArqTraducao=en.ini\n");
  Grava("config/en.ini", "[TabTraducao]\nMsgSim=Yes\n");
  std::filesystem::create_directories(raiz_ / "outra");
  std::string saida;
  ASSERT_EQ(Executa("mensagem libferlun.so 219", saida, "KOVRA_DIR=" + (raiz_ / "outra").string(),
                    programa.string()),
            kSaidaOk)
      << saida << erros_;
  EXPECT_EQ(saida, "Yes\n");
}

TEST_F(CfkovraTest, MensagemAndUsageErrors) {
  std::string saida;
  ASSERT_EQ(Executa("mensagem libferlun.so 8", saida), kSaidaOk) << saida << erros_;
  EXPECT_EQ(saida, "ATENÇÃO\n");
  EXPECT_EQ(Executa("dados libferlun.so apagar", saida), kSaidaUso);
  EXPECT_NE(erros_.find("cfkovra: dados: operação desconhecida: apagar\nuso: cfkovra"),
            std::string::npos)
      << erros_;
  // An import file that is a folder or cannot be read is a usage error, not a crash.
  for (const char* ilegivel : {"/proc/self/mem", "."}) {
    EXPECT_EQ(Executa(std::string("dados libferlun.so importar --arquivo ") + ilegivel, saida),
              kSaidaUso)
        << ilegivel << erros_;
  }
}

TEST_F(CfkovraTest, ScreenshotOfTheWindowWithTheScreenAnsweringTheOptions) {
  // The root comes from --root, over a KOVRA_DIR that names no installation.
  const std::string imagem = (raiz_ / "tela.png").string();
  std::string saida;
  ASSERT_EQ(Executa("--root " + raiz_.string() + " --modo 8 --empresa LOJA0002 --grupo GRP001 "
                    "--selecao 0 --nivel 2 --screenshot " + imagem + " libferlun.so",
                    saida, "KOVRA_DIR=/nada DISPLAY= WAYLAND_DISPLAY="),
            kSaidaOk)
      << saida << erros_;
  // Every callback is logged with the host's answer; the image follows the screen's notice.
  EXPECT_NE(saida.find("501: 0 -> 8\n"), std::string::npos) << saida << erros_;
  const std::size_t exibida = saida.find("\n1: \n");
  ASSERT_NE(exibida, std::string::npos) << saida << erros_;
  EXPECT_NE(saida.find("imagem gravada: " + imagem + "\n", exibida), std::string::npos) << saida << erros_;
  const std::string png = Le("tela.png");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(CfkovraTest, TheWindowNeedsADisplayOrAScreenshot) {
  std::string saida;
  // No display at all: said, and nothing opened.
  EXPECT_EQ(Executa("libferlun.so", saida, "DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM="),
            kSaidaPacote);
  EXPECT_NE(erros_.find("cfkovra: sem tela"), std::string::npos) << erros_;
  // A package that makes no screen: the image cannot be made.
  std::filesystem::copy_file(KOVSQLITE3, raiz_ / "aplic.win" / "liboutro.so");
  EXPECT_EQ(Executa("--screenshot x.png liboutro.so", saida), kSaidaPacote);
}

TEST(InterpretaArgumentos, RefusesWhatTheCommandDoesNotTake) {
  const std::vector<std::vector<std::string>> errados = {
      {"info"},
      {"info", "p", "x"},
      {"info", "p", "--empresa", "00000000"},
      {"mensagem", "p", "oito"},
      {"dados", "p"},
      {"dados", "p", "importar"},
      {"dados", "p", "listar", "--arquivo", "f"},
      {"dados", "p", "listar", "--tamanho", "10x"},
      {"dados", "p", "listar", "--tamanho"},
      {"--nivel", "70000"},
      {"--cor", "azul"},
      {"p", "q"},
      {"p", "--tamanho", "1"},
      {"--modo", "3"},
      {"--selecao", "2"},
      {"--root", ""},
      {"--screenshot", ""},
      {"info", "p", "--screenshot", "f.png"},
      {"dados", "p", "listar", "--modo", "8"},
  };
  for (const auto& args : errados) {
    Pedido pedido;
    std::string erro;
    EXPECT_FALSE(InterpretaArgumentos(args, pedido, erro)) << args[0] << " " << args.size();
    EXPECT_FALSE(erro.empty());
  }

  Pedido pedido;
  std::string erro;
  ASSERT_TRUE(InterpretaArgumentos({"dados", "pacote.so", "importar", "--arquivo", "f",
                                    "--empresa", "ABCD1234", "--tamanho", "-5"},
                                   pedido, erro)) << erro;
  EXPECT_EQ(pedido.comando, Comando::kDados);
  EXPECT_EQ(pedido.operacao, 1);
  EXPECT_EQ(pedido.empresa, "ABCD1234");
  EXPECT_EQ(*pedido.tamanho, -5);
  Pedido janela;
  ASSERT_TRUE(InterpretaArgumentos({"--nivel", "2"}, janela, erro)) << erro;
  EXPECT_EQ(janela.comando, Comando::kJanela);
  EXPECT_EQ(janela.pacote, kPacotePadrao);
  EXPECT_EQ(janela.nivel, 2);
  Pedido opcoes;
  ASSERT_TRUE(InterpretaArgumentos({"--root", "/r", "--modo", "2", "--empresa", "LOJA0001",
                                    "--grupo", "GRP001", "--selecao", "0", "--screenshot",
                                    "f.png", "outro.so"},
                                   opcoes, erro))
      << erro;
  EXPECT_EQ(opcoes.comando, Comando::kJanela);
  EXPECT_EQ(opcoes.pacote, "outro.so");
  EXPECT_EQ(opcoes.raiz, "/r");
  EXPECT_EQ(opcoes.modo, "2");
  EXPECT_EQ(opcoes.empresa, "LOJA0001");
  EXPECT_EQ(opcoes.grupo, "GRP001");
  EXPECT_EQ(opcoes.selecao, "0");
  EXPECT_EQ(opcoes.imagem, "f.png");
}

}  // namespace
}  // namespace cfkovra
