// Terminal messages as a point-of-sale terminal sees them: the requests it builds for the hub
// and the answers it gets back.
//
// Every message is a 28-byte header, a 16-bit little-endian body length and the body:
//
//   0   2  16-bit value (the hub's own messages carry 768, bytes 00 03)
//   2   1  kind: 1 transaction or terminal service, 2 reversal, 128 confirmation,
//           129 non-confirmation; in answers the status (0 = processed)
//   3   1  sub-kind: 1 open, 2 close, 3 open without answer, 4 close without answer,
//           220 digital-wallet transaction
//   4   8  terminal code (shorter codes are padded with zero bytes)
//   12  3  route number, three decimal digits
//   15  1  request number (a reversal carries the undone transaction's number plus 1)
//   16  4  unused, zero
//   20  8  company code (padded with zero bytes)
//   28  2  body length
//   30     body
//
// Request bodies are text strings, each ended by a zero byte; named items ("ADM:...",
// "MD:...", "TimeStamp:...") stand among them. Answer bodies are services: a length byte L
// (1-255) and L bytes of code and data, or, for 256 bytes and more, the byte 1, the letter
// 'X', a 16-bit little-endian length and the code and data.
//
// Builders validate what would break the layout (a string holding a zero byte, a code that
// does not fit its field, a body over the limit) and leave the rest to the hub, so a
// terminal can also send the requests the hub refuses. Nothing here throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "basico/pdv_message_layout.h"
#include "qxpr/result.h"

namespace pdv {

// The message header (offsets, sizes, kinds and sub-kinds) is the platform's.
namespace cab = basico::pdvmsg;
using basico::pdvmsg::kSubAbre;
using basico::pdvmsg::kSubAbreSemResposta;
using basico::pdvmsg::kSubAguarde;
using basico::pdvmsg::kSubCarteiraDigital;
using basico::pdvmsg::kSubFecha;
using basico::pdvmsg::kSubFechaSemResposta;
using basico::pdvmsg::kTipoConfirmacao;
using basico::pdvmsg::kTipoDesfazimento;
using basico::pdvmsg::kTipoNaoConfirmacao;
using basico::pdvmsg::kTipoTransacao;
using basico::pdvmsg::kValorPadrao;
// The largest request: the hub reads requests into a 16 384-byte buffer.
inline constexpr std::size_t kMaxPedido = 16384;
// Items of the "ADM:" prefix the hub knows.
inline constexpr std::size_t kCamposAdm = 11;
// Data of the hub's Z service: "MMDD", NSU (6) and a 2-character module code.
inline constexpr std::size_t kTamZ = 12;
// Data of the H service.
inline constexpr std::size_t kTamH = 85;

using Bytes = std::vector<std::uint8_t>;

// Who sends: the header fields every request of one terminal shares.
struct Terminal {
  std::string empresa;            // 1-8 letters or digits
  std::string terminal;           // 1-8 printable characters
  std::string rota = "001";       // exactly 3 decimal digits
  std::uint16_t valor = kValorPadrao;
};

// What every request may carry after its own strings.
struct Extras {
  std::optional<std::int64_t> timestamp;  // "TimeStamp:<seconds since 1970>"
  std::optional<char> motivo;             // "MD:<reason>" (undo and reversal)
  std::vector<std::string> campos;        // further strings, sent as given
};

// A transaction request (kind 1). Types 2 and 3 carry the product, the sixth string and the
// amount; type 3 also the document and its date; any other type only the first four strings.
struct Transacao {
  std::uint8_t subtipo = kSubCarteiraDigital;
  int tipo = 2;                        // the third string, in decimal (0-255)
  std::string campo1 = "271";          // first string (the hub sends "271" in its place)
  std::string campo2;                  // second string
  std::string campo4;                  // fourth string
  std::string produto;                 // fifth string
  std::string sexta;                   // sixth string
  std::string valor;                   // seventh string: the amount
  std::string documento;               // type 3: eighth string
  std::string data;                    // type 3: ninth string ("", "DDMM" or 8 characters)
  std::optional<std::vector<std::string>> adm;  // "ADM:" items (at most 11, without ';')
};

// Builders. Each writes the whole request into `*out` (replacing it) and returns QX_OK, or
// QX_EINVAL for a null `out`, a terminal or company code that is empty, too long, or (the
// company) not letters and digits, a route that is not three digits, a string holding a zero
// byte, an ADM item holding ';' or more than 11 of them, a reason that is a zero byte;
// QX_EMSGSIZE when the request would pass 16 384 bytes.

// Open or close (sub-kind 1 to 4) with request number `numero`.
QX_RESULT MontaTerminal(const Terminal& t, std::uint8_t subtipo, std::uint8_t numero,
                        const Extras& extras, Bytes* out);

// A transaction request with request number `numero`. QX_EINVAL also for a type outside 0..255.
QX_RESULT MontaTransacao(const Terminal& t, std::uint8_t numero, const Transacao& trn,
                         const Extras& extras, Bytes* out);

// Confirmation (kind 128, `confirma`) or non-confirmation (kind 129) of the transaction
// whose answer carried the hub's Z service `z` (12 characters; QX_EINVAL otherwise). The body
// is the 12 bytes and a zero byte, then the extras. Sub-kind 220.
QX_RESULT MontaConfirmacao(const Terminal& t, std::uint8_t numero, std::string_view z,
                           bool confirma, const Extras& extras, Bytes* out);

// Reversal (kind 2, sub-kind 220) of the transaction with request number `numero_desfeito`:
// the request carries that number plus 1 (256 wraps to 0).
QX_RESULT MontaDesfazimento(const Terminal& t, std::uint8_t numero_desfeito,
                            const Extras& extras, Bytes* out);

// One service of an answer: its code (the letter, or "Q" and three digits for the Q
// services) and its data (the bytes after the code).
struct Servico {
  std::string codigo;
  std::string dados;
};

// An answer as read from the hub.
struct Resposta {
  std::uint16_t valor = 0;
  std::uint8_t status = 0;
  std::uint8_t subtipo = 0;
  std::string terminal;   // up to the first zero byte
  std::string rota;       // the three route characters
  std::uint8_t numero = 0;
  std::string empresa;    // up to the first zero byte
  std::vector<Servico> servicos;

  // The first service whose code equals `codigo` (letters compared without regard to case),
  // or null.
  const Servico* Busca(std::string_view codigo) const;
  // The display text: service M, else D; "" when there is neither.
  std::string_view Texto() const;
  // The response code: the first two characters of an 85-character H; "" without one.
  std::string_view CodigoResposta() const;
  // The data of the last Z service when it has 12 characters (the hub appends its own Z after
  // the acquirer's services, which may carry one too); "" otherwise.
  std::string_view Z() const;
};

// Parses the message `msg` (header, body length, body).
//   QX_OK
//   QX_EBADMSG  shorter than the header, a body length running past `msg`, or a service that
//               runs past the body (`*out` keeps the services read before it)
//   QX_EINVAL   null `out`
QX_RESULT LeResposta(std::span<const std::uint8_t> msg, Resposta* out);

// Human-readable lines describing `r`: the header, then one line per service (D and M texts,
// H with its response code and origin module, Z as date, NSU and module, C as the validity
// date of the "Terminal Aberto" answer, anything else as text or hex).
std::string DescreveResposta(const Resposta& r);

// The module number of a two-character module code ("GD" -> 329, "ER" -> 271, "05" -> 5),
// or -1 when the code is not one the hub writes.
int ModuloDoCodigo(std::string_view codigo);

}  // namespace pdv
