// The hub's work area and its lock.
//
// One event at a time (a terminal message, a switch message, a time-out, a day-turnover check)
// is handled, under Gsemaforo, in fixed buffers shared by all handlers. The handler that took
// the lock resets the area before releasing it, so an event never sees what the previous one
// left behind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "basico/prefix.h"
#include "mirvak/hub_records.h"
#include "qxpr/clock.h"
#include "qxpr/mutex.h"

// The process-wide hub lock, created by inicializa as an error-checking mutex: every handler
// of the hub holds it for the whole handling of one event.
extern QX_MUTEX Gsemaforo;

namespace mirvak {

struct AreaTrabalho {
  std::array<std::uint8_t, area::kPdvEntrada> pdv_entrada;  // received terminal message
  std::array<std::uint8_t, area::kKovEntrada> kov_entrada;  // received switch message
  std::array<std::uint8_t, area::kKovSaida> kov_saida;      // message composed for the switch
  std::array<std::uint8_t, area::kPdvSaida> pdv_saida;      // answer composed for the terminal
  RegistroPrincipal reg;         // the current transaction's main record
  RegistroExtensao ext;          // and its extension record
  RegistroPrincipal reg_busca;   // a searched record
  RegistroExtensao ext_busca;
  QX_PREFIXO_LISTA prefixos;     // parsed prefixes of the current message
  std::vector<std::uint8_t> rascunho_alocado;  // scratch buffer of variable size
  std::array<std::uint8_t, area::kRascunho> rascunho;
  std::size_t tam_pdv_entrada;   // received lengths
  std::size_t tam_kov_entrada;
  std::size_t tam_composto;      // length of the message being composed
  void* cnf_atual;               // current company configuration (not owned)
  std::uint8_t* arquivo_atual;   // current company file contents (not owned)
};

// The work area. It is made on first use and never destroyed: receiving threads may still be
// inside a handler when the process ends.
AreaTrabalho& Area();

// Zeroes the whole work area: buffers, records, lengths; frees the parsed prefixes and the
// allocated scratch buffer; clears the current pointers. Called with Gsemaforo held after
// each event.
void ReiniciaAreaTrabalho();

// Takes (`travar`) or gives back the hub lock for the handler `funcao`
// (basico::TravaOuTermina on Gsemaforo): a failing lock or unlock ends the process with exit
// status 1 rather than run handlers side by side.
void TravaOuTermina(const char* funcao, bool travar, const char* fim = "");

// The current date text, "%m/%d/%y" (8 characters and a NUL) of the local date `agora`;
// refreshed at start and at each terminal message.
void AtualizaDataCorrente(const QX_TIME& agora);
void AtualizaDataCorrente();
const char* DataCorrente();

}  // namespace mirvak
