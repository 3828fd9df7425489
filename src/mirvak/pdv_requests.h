// Terminal requests: the dispatcher that gets each terminal message, terminal open and close,
// the company load (abre_pdv) and the wallet transaction request (trata_trn_pdv).
//
// Everything here runs on the terminal channel's receiving thread with Gsemaforo held and
// works on the hub work area (mirvak/work_area.h): the request is in Area().pdv_entrada with
// its received length in Area().tam_pdv_entrada, which bounds every read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mirvak/hub_records.h"
#include "mirvak/saidas.h"
#include "nbibllog/log.h"
#include "qxpr/result.h"

namespace mirvak {

// Payload size of the company table and of the terminal table.
inline constexpr std::size_t kTamEntradaEmpresa = 16;
inline constexpr std::size_t kTamEntradaTerminal = 32;

// The company entry (16-byte payload of the company table).
namespace empresa {
inline constexpr std::size_t kValor = 0;      // u16: header bytes 0-1 of the last open
inline constexpr std::size_t kCodigo = 2;     // 8 characters
inline constexpr std::size_t kCarregada = 10; // 1 once the company file is in memory
inline constexpr std::size_t kArquivo = 12;   // u32: 1 + number of the company buffer, 0: none
static_assert(kArquivo + 4 == kTamEntradaEmpresa);
}  // namespace empresa

// The terminal entry (32-byte payload of the terminal table): the last forwarded transaction.
namespace terminal {
inline constexpr std::size_t kEmpresa = 0;    // 9: code and NUL
inline constexpr std::size_t kNsu = 9;        // 7: six digits (the seventh byte is not set)
inline constexpr std::size_t kNumero = 16;    // request number
inline constexpr std::size_t kData = 17;      // 9: "YYYYMMDD" and NUL
inline constexpr std::size_t kEstornada = 28; // i32: 1 once a reversal of it was handled
static_assert(kEstornada + 4 == kTamEntradaTerminal);
}  // namespace terminal

// Size of the company file image the hub keeps, and the oldest version it accepts.
inline constexpr std::size_t kTamArquivoEmpresa = 688;
inline constexpr std::uint16_t kVersaoMinimaEmpresa = 272;

// Fills the fields of the time-out record `to` that the main record `reg` gives: terminal,
// NSU, company, date, sub-kind, transaction type and request number (fields already holding
// text must be zeroed), and the time-out of 3600 s. The caller keeps both.
void PreencheTimeout(const RegistroPrincipal& reg, QX_REG_TIMEOUT* to);

// The company file contents of a loaded entry (kTamArquivoEmpresa bytes; the hub's), or null.
std::uint8_t* ArquivoEmpresa(const std::uint8_t* entrada);

// Sets the open-company counter to 0 (start-up).
void ZeraContadorEmpresas();

// The places of company buffers the hub keeps, in use or free (statistics and tests).
std::size_t LugaresArquivosEmpresa();

// The open-company counter.
int ContadorEmpresas();

// The request in the work area: its received bytes, never more than the buffer holds.
std::span<const std::uint8_t> Pedido();

// Answers the request in the work area with row `indice` of the answer table and `status`
// (QX_MontaMsgPDV), sent with send-and-clear. `audit` (null for none) is also written to the
// audit as QX_MontaMsgPDV does.
void Responde(std::uint8_t status, int indice, const char* audit = nullptr);

// The company entry (company-table payload) of the request in the work area, made when
// missing; null without a table. The table keeps it.
std::uint8_t* EntradaEmpresa();

// Loads the company entry `entrada` with abre_pdv when it is not loaded yet and makes its file
// contents the current ones. True when loaded; false for a null entry or a failed load.
bool CarregaEmpresa(std::uint8_t* entrada);

}  // namespace mirvak

// The terminal dispatcher: handles the request in the work area by its kind and sub-kind.
// A message shorter than its header is dropped with an audit entry.
void trata_msg_pdv();

// Loads the company file of the request in the work area into the company entry `entrada`
// (a company-table payload). Returns 1 when loaded, 0 otherwise (texts written here).
int abre_pdv(std::uint8_t* entrada);

// The wallet transaction request in the work area: validates it, logs it, arms its time-out
// and forwards it to the switch, or answers the terminal with the refusal.
void trata_trn_pdv();

// Records the transaction of main record `reg` and extension record `ext` as the last one of
// its terminal, in the terminal-table entry `entrada` (the caller's hold, not null); the
// entry's company is set from the current company when it has none.
void AtualizaTerminal(std::uint8_t* entrada, const mirvak::RegistroPrincipal& reg,
                      const mirvak::RegistroExtensao& ext);
