// The package's writer of event-log entries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ferlun/host/saida_eventos.h"

namespace ferlun {

// Event types a caller gives LogMsg.
inline constexpr int kEventoErro = 1;
inline constexpr int kEventoAviso = 2;
inline constexpr int kEventoInformacao = 4;

// Returns the severity of event type `tipo_evento`: 1 error, 2 warning, anything else
// information.
Severidade SeveridadeEvento(int tipo_evento);

// Returns the event identifier of entry kind `tipo`: 0x80000002 for kind 1, 0xC0000003 for
// kind 2, 0x40000000 for any other.
uint32_t IdentificadorEvento(int tipo);

// Writes entries under the event source "Kovra", each naming the user, the source (`Fonte`) and
// the executable (`Executavel`) it came from.
class TEvtLog {
 public:
  // Gives the current text of a message of the catalogue by number.
  using TextoMensagem = std::function<std::string(int numero)>;

  // Keeps `fonte`, `executavel` and `texto_mensagem` (called at every LogMsg for the labels,
  // messages 306-308) and opens the event source (see SaidaEventos).
  TEvtLog(std::string fonte, std::string executavel, TextoMensagem texto_mensagem);

  TEvtLog(const TEvtLog&) = delete;
  TEvtLog& operator=(const TEvtLog&) = delete;

  const std::string& Fonte() const { return fonte_; }
  const std::string& Executavel() const { return executavel_; }

  // Writes the entry "<306><user>\n<307><fonte>\n<308><executavel>\n\n<texto>" with the severity
  // of `tipo_evento` and, before it, the identifier of kind `tipo` as "[0x80000002] ". A failure
  // to write loses the entry and is not reported.
  void LogMsg(std::string_view texto, int tipo_evento, int tipo);

  // Returns the name of the user this process runs as (the helpers' RetornaUsuarioLogado); empty
  // when it cannot be found.
  static std::string RetornaUsuarioLogado();

 private:
  std::string fonte_;
  std::string executavel_;
  TextoMensagem texto_mensagem_;
  SaidaEventos saida_;
};

}  // namespace ferlun
