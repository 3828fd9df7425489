// The real cfkovra program on the test's X server, used by the keyboard alone: its window is
// focused as a window manager focuses a clicked window, then an operator types a company, a
// code and a terminal and saves with Enter; the hub reads the code afterwards.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eventos_x.h"
#include "raiz_demo.h"
#include "roteiro.h"

extern char** environ;

namespace tela_x {
namespace {

// The module's window title (ObtemInformacoes), which the host gives its window.
constexpr char kTitulo[] = "Configurador Dorn.";

// A program started with its standard output in a file; ended (SIGTERM) and waited for when
// the object goes.
class Processo {
 public:
  Processo(std::vector<std::string> args, const std::string& saida) {
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &acoes, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&acoes);
  }
  ~Processo() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;
  bool Iniciado() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

using CfkovraX = RaizDemo;

TEST_F(CfkovraX, AnOperatorSavesByKeyboardInTheRealProgram) {
  const std::string saida = (raiz_ / "cfkovra.out").string();
  Processo cfkovra({CFKOVRA, "--root", raiz_.string(), "libferlun.so"}, saida);
  ASSERT_TRUE(cfkovra.Iniciado());
  EventosX x(getenv("DISPLAY"));
  auto viu = [&](const std::string& linha) {
    return EsperaAqui([&] { return Le("cfkovra.out").find(linha) != std::string::npos; });
  };
  // The window shows under the module's title alone: no application name is appended to it.
  ASSERT_TRUE(EsperaAqui([&] { return x.Foca(kTitulo); })) << "a janela não apareceu";
  for (const EventosX::Janela& j : x.Janelas()) {
    EXPECT_EQ(j.titulo.find("CfKovra"), std::string::npos) << j.titulo;
  }
  ASSERT_TRUE(viu("300: LOJA0001"));
  // Focus in the selector (the screen puts it there when it shows).
  ASSERT_TRUE(viu("100: Selecione a empresa para configurar."));
  x.Tecla("a", kCtrl);
  x.Digita("loja0003");
  ASSERT_TRUE(viu("300: LOJA0003")) << Le("cfkovra.out");
  x.Tecla("Tab");  // Empresa
  x.Tecla("Tab");  // the code
  x.Digita("Proc3");
  x.Tecla("Tab");  // the terminal
  x.Digita("t3");
  x.Tecla("Tab");  // the check box
  x.Tecla("Tab");  // Salvar
  x.Tecla("Return");
  ASSERT_TRUE(EsperaAqui([&] {
    return Dorn("LOJA0003").find("terminalvirtual=T3") != std::string::npos;
  })) << Le("cfkovra.out");
  EXPECT_NE(Dorn("LOJA0003").find("codigoestabelecimento=Proc3"), std::string::npos);
  EXPECT_EQ(Estab("LOJA0003"), "Proc3");
  EXPECT_EQ(Dorn("LOJA0001"), "");
}

}  // namespace
}  // namespace tela_x
