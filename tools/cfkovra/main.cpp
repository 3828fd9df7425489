// cfkovra: the host of the configuration package. Loads the package by file name from the
// working folder <root>/aplic.win and either prints what one entry point answers or opens a
// window over the package. Exit status: 0 success, 1 the package cannot be loaded or lacks an
// entry point, 2 a usage error.
#include <unistd.h>

#include <QApplication>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cfkovra/comandos.h"
#include "cfkovra/janela_host.h"
#include "ferlun/helpers/raiz_kovra.h"

namespace {

// This program's own file, for the installation root's rule; `argv0` when the system does
// not say.
std::string Executavel(const char* argv0) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(argv0 != nullptr ? argv0 : "cfkovra") : exe.string();
}

// The window: the module's description and the callbacks, until the user closes it.
int AbreJanela(const cfkovra::Pedido& pedido, QApplication& app) {
  std::string erro;
  const std::unique_ptr<cfkovra::PacoteHost> pacote =
      cfkovra::PacoteHost::Carrega(pedido.pacote, erro);
  if (pacote == nullptr) {
    std::cerr << "cfkovra: " << erro << "\n";
    return cfkovra::kSaidaPacote;
  }
  const cfkovra::InfoModulo info = pacote->ObtemInformacoes();
  cfkovra::JanelaHost janela(*pacote, info, pedido.nivel);
  janela.show();
  return app.exec() == 0 ? cfkovra::kSaidaOk : cfkovra::kSaidaPacote;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--ajuda" || args[0] == "--help" || args[0] == "-h")) {
      std::cout << cfkovra::kUso;
      return cfkovra::kSaidaOk;
    }
    cfkovra::Pedido pedido;
    std::string erro;
    if (!cfkovra::InterpretaArgumentos(args, pedido, erro)) {
      std::cerr << "cfkovra: " << erro << "\n" << cfkovra::kUso;
      return cfkovra::kSaidaUso;
    }
    // The import file is named from where the user stands, before the working folder changes.
    if (!pedido.arquivo.empty()) {
      std::error_code ec;
      const std::filesystem::path absoluto = std::filesystem::absolute(pedido.arquivo, ec);
      if (!ec) pedido.arquivo = absoluto.string();
    }
    // A sub-command prints its answer: without a display it still runs, with no screen.
    if (pedido.comando != cfkovra::Comando::kJanela && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("CfKovra");
    QApplication::setApplicationDisplayName("CfKovra");

    const std::string pasta = ferlun::LerRaizPathKovra(Executavel(argv[0])) + "/aplic.win";
    if (::chdir(pasta.c_str()) != 0) {
      std::cerr << "cfkovra: pasta de trabalho " << pasta << " inacessível: "
                << std::strerror(errno) << "\n";
      return cfkovra::kSaidaPacote;
    }
    if (pedido.comando == cfkovra::Comando::kJanela) return AbreJanela(pedido, app);
    return cfkovra::ExecutaSubcomando(pedido, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "cfkovra: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "cfkovra: falha inesperada\n";
  }
  return cfkovra::kSaidaPacote;
}
