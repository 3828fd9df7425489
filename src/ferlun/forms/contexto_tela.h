// What the establishment screens use from the package: the installation, both databases, the
// box service, the catalogue and the host's callbacks. Every member is kept by the package and
// outlives the screen.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ferlun {

class Apibanco;
class Apikovrabase;
class ServicoDialogo;

struct ContextoTela {
  std::string raiz;                 // installation root
  std::string titulo_aplicacao;     // the host application's title (event-log source)
  std::string executavel;           // the host executable's path
  Apikovrabase* kovrabase = nullptr;
  Apibanco* banco = nullptr;
  ServicoDialogo* dialogo = nullptr;  // every box of the screen
  std::function<std::string(int numero)> texto_mensagem;
  // Sends host callback `codigo` with `texto`; returns the text as the host left it.
  std::function<std::string(int codigo, std::string_view texto)> callback;
  std::function<int()> nivel_usuario;  // the operator's level from the host's record
  std::function<void()> carrega_msg;   // loads the installation's translated messages
};

}  // namespace ferlun
