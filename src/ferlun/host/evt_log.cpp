/*
 * Formats an event-log entry and hands it, with a severity, to SaidaEventos. The entry is a hex
 * identifier prefix, then three catalogue labels followed by the user, the source and the
 * executable, then a blank line and the caller's text. The event type chooses the severity and the
 * entry kind chooses the identifier, each independently of the other.
 */
#include "ferlun/host/evt_log.h"

#include <cstdio>

#include "ferlun/helpers/lib_maquina.h"

namespace ferlun {

namespace {

// Catalogue numbers of the labels that begin the user, source and executable lines.
constexpr int kMsgUsuario = 306;
constexpr int kMsgFonte = 307;
constexpr int kMsgExecutavel = 308;

}  // namespace

Severidade SeveridadeEvento(int tipo_evento) {
  switch (tipo_evento) {
    case kEventoErro:
      return Severidade::kErro;
    case kEventoAviso:
      return Severidade::kAviso;
    default:
      return Severidade::kInformacao;
  }
}

uint32_t IdentificadorEvento(int tipo) {
  switch (tipo) {
    case 1:
      return 0x80000002u;
    case 2:
      return 0xC0000003u;
    default:
      return 0x40000000u;
  }
}

TEvtLog::TEvtLog(std::string fonte, std::string executavel, TextoMensagem texto_mensagem)
    : fonte_(std::move(fonte)),
      executavel_(std::move(executavel)),
      texto_mensagem_(std::move(texto_mensagem)),
      saida_("Kovra") {}

void TEvtLog::LogMsg(std::string_view texto, int tipo_evento, int tipo) {
  char prefixo[24];
  // The prefix "[0x80000002] " is 13 characters, so 24 bytes hold it and its terminator.
  std::snprintf(prefixo, sizeof(prefixo), "[0x%08X] ", IdentificadorEvento(tipo));
  std::string entrada = prefixo;
  entrada += texto_mensagem_(kMsgUsuario);
  entrada += RetornaUsuarioLogado();
  entrada += '\n';
  entrada += texto_mensagem_(kMsgFonte);
  entrada += fonte_;
  entrada += '\n';
  entrada += texto_mensagem_(kMsgExecutavel);
  entrada += executavel_;
  entrada += "\n\n";
  entrada.append(texto);
  saida_.Envia(SeveridadeEvento(tipo_evento), entrada);
}

std::string TEvtLog::RetornaUsuarioLogado() { return ferlun::RetornaUsuarioLogado(); }

}  // namespace ferlun
