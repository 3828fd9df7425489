// cfkovra: the host of the configuration package. Loads the package by file name from the
// working folder <root>/aplic.win and either prints what one entry point answers or opens a
// window over the package. Exit status: 0 success, 1 the package cannot be loaded, lacks an
// entry point or makes no screen, no display for the window, or the image of --screenshot
// cannot be made; 2 a usage error.
#include <unistd.h>

#include <QApplication>
#include <QTimer>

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

// How long --screenshot waits for the screen to show before it gives up.
constexpr int kPrazoImagemMs = 60000;

// This program's own file, for the installation root's rule; `argv0` when the system does
// not say.
std::string Executavel(const char* argv0) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(argv0 != nullptr ? argv0 : "cfkovra") : exe.string();
}

// The host's answers to the writable callbacks, from the command line.
cfkovra::RespostasHost Respostas(const cfkovra::Pedido& pedido) {
  cfkovra::RespostasHost r;
  if (!pedido.modo.empty()) r.modo = pedido.modo;
  if (!pedido.empresa.empty()) r.empresa = pedido.empresa;
  if (!pedido.grupo.empty()) r.grupo = pedido.grupo;
  if (!pedido.selecao.empty()) r.selecao = pedido.selecao;
  return r;
}

// The window: the module's description and the package's screen, until the user closes it;
// with --screenshot, until the image of the shown screen is written.
int AbreJanela(const cfkovra::Pedido& pedido, QApplication& app) {
  std::string erro;
  const std::unique_ptr<cfkovra::PacoteHost> pacote =
      cfkovra::PacoteHost::Carrega(pedido.pacote, erro);
  if (pacote == nullptr) {
    std::cerr << "cfkovra: " << erro << "\n";
    return cfkovra::kSaidaPacote;
  }
  const cfkovra::InfoModulo info = pacote->ObtemInformacoes();
  cfkovra::JanelaHost janela(*pacote, info, pedido.nivel, Respostas(pedido));
  // Every callback is also logged on standard output, as the pane shows it.
  janela.EcoaRegistro([](const std::string& linha) { std::cout << linha << std::endl; });
  int saida = cfkovra::kSaidaOk;
  if (!pedido.imagem.empty()) {
    janela.GravaImagemAoExibir(pedido.imagem, [&saida, &pedido](bool gravada) {
      if (gravada) {
        std::cout << "imagem gravada: " << pedido.imagem << std::endl;
      } else {
        std::cerr << "cfkovra: não foi possível gravar a imagem " << pedido.imagem << "\n";
        saida = cfkovra::kSaidaPacote;
      }
      QApplication::exit(0);
    });
    // A screen that never says it has shown must not keep the program forever.
    QTimer::singleShot(kPrazoImagemMs, &janela, [&saida] {
      std::cerr << "cfkovra: a tela não avisou que apareceu (callback 1)\n";
      saida = cfkovra::kSaidaPacote;
      QApplication::exit(0);
    });
  }
  janela.show();
  if (!janela.AbreTela()) {
    std::cerr << "cfkovra: o pacote não criou a tela " << info.classe_tela << "\n";
    if (!pedido.imagem.empty()) return cfkovra::kSaidaPacote;
  }
  if (app.exec() != 0) return cfkovra::kSaidaPacote;
  return saida;
}

// Whether the environment variable `nome` is set to something.
bool Definida(const char* nome) {
  const char* valor = std::getenv(nome);
  return valor != nullptr && *valor != '\0';
}

// Whether Qt has a display to show windows on (or a platform named by the user).
bool TemTela() {
  return Definida("DISPLAY") || Definida("WAYLAND_DISPLAY") || Definida("QT_QPA_PLATFORM");
}

// Makes `raiz` (made absolute) the installation root of this process and of the package:
// sets KOVRA_DIR. False, with `erro` saying why, when the root rule still gives another
// folder (a cfkovra.ini beside the program names one, or the path is too long for KOVRA_DIR).
bool DefineRaiz(const std::string& raiz, const std::string& executavel, std::string& erro) {
  std::error_code ec;
  std::string absoluta = std::filesystem::absolute(raiz, ec).lexically_normal().string();
  if (ec) absoluta = raiz;
  while (absoluta.size() > 1 && absoluta.back() == '/') absoluta.pop_back();
  if (setenv("KOVRA_DIR", absoluta.c_str(), 1) != 0) {
    erro = "não foi possível definir KOVRA_DIR";
    return false;
  }
  const std::string lida = ferlun::LerRaizPathKovra(executavel);
  if (lida != absoluta) {
    erro = "--root " + absoluta + ": a regra da raiz dá " + lida +
           " (cfkovra.ini ao lado do programa, ou caminho longo demais)";
    return false;
  }
  return true;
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
    // A sub-command prints its answer: without a display it still runs, with no screen. The
    // image of --screenshot is always rendered offscreen.
    if (!pedido.imagem.empty() || (pedido.comando != cfkovra::Comando::kJanela && !TemTela())) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    if (pedido.comando == cfkovra::Comando::kJanela && !TemTela()) {
      std::cerr << "cfkovra: sem tela (DISPLAY não definido): use --screenshot F.png, ou "
                   "xvfb-run\n";
      return cfkovra::kSaidaPacote;
    }
    if (!pedido.raiz.empty() && !DefineRaiz(pedido.raiz, Executavel(argv[0]), erro)) {
      std::cerr << "cfkovra: " << erro << "\n";
      return cfkovra::kSaidaUso;
    }
    QApplication app(argc, argv);
    // The name only: a display name would be appended to every window title on X11, the
    // package's boxes included ("Configurador Dorn. — CfKovra").
    QApplication::setApplicationName("CfKovra");

    const std::string pasta = ferlun::LerRaizPathKovra(Executavel(argv[0])) + "/aplic.win";
    if (::chdir(pasta.c_str()) != 0) {
      std::cerr << "cfkovra: pasta de trabalho " << pasta << " inacessível: "
                << std::strerror(errno) << "\n";
      return cfkovra::kSaidaPacote;
    }
    if (pedido.comando == cfkovra::Comando::kJanela) return AbreJanela(pedido, app);
    // A sub-command is done once it has answered and the package is unloaded. The rest of
    // QApplication's teardown is skipped: a sub-command draws nothing, yet the offscreen
    // platform's font database would load the whole font configuration at exit only to
    // destroy it, the one piece of work left that can still fail after the answer is out.
    const int saida = cfkovra::ExecutaSubcomando(pedido, std::cout, std::cerr);
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(saida);
  } catch (const std::exception& e) {
    std::cerr << "cfkovra: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "cfkovra: falha inesperada\n";
  }
  return cfkovra::kSaidaPacote;
}
