// The hub's fixed layouts: the message header every terminal and switch message shares, the
// transaction record pair the hub keeps in its transaction log, the time-out record armed for
// each transaction in flight, and the sizes of the work-area buffers.
//
// Records are byte arrays read and written through the named offsets below (never cast to
// structs), so that the bytes in the log files are exactly the ones written here. Text fields
// are NUL-terminated inside their width unless said otherwise.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "basico/pdv_message_layout.h"

namespace mirvak {

// ---------------------------------------------------------------------------------------------
// Message header (terminal requests, answers, switch requests and answers); integers
// little-endian.
namespace msg = basico::pdvmsg;

// ---------------------------------------------------------------------------------------------
// Main transaction record (214 bytes).
namespace reg {
inline constexpr std::size_t kTamanho = 214;
inline constexpr std::size_t kTerminal = 0;       // 9: code and NUL
inline constexpr std::size_t kRota = 9;           // 3 characters
inline constexpr std::size_t kNsu = 12;           // 7: six digits and NUL (filled on insert)
inline constexpr std::size_t kEstado = 29;        // transaction state
inline constexpr std::size_t kSubtipo = 30;       // the request's sub-kind (220)
inline constexpr std::size_t kCodResposta = 38;   // 2 characters, "00" approved
inline constexpr std::size_t kData = 45;          // 5: "MMDD" and NUL (filled on insert)
inline constexpr std::size_t kHora = 50;          // 7: "hhmmss" and NUL (filled on insert)
inline constexpr std::size_t kValor = 112;        // 13: amount text
inline constexpr std::size_t kNumero = 146;       // request number
inline constexpr std::size_t kSubEstado = 147;    // sub_estado_trn
inline constexpr std::size_t kEmpresa = 185;      // 9: code and NUL
inline constexpr std::size_t kValorCabecalho = 207;  // u16: header bytes 0-1 of the request
inline constexpr std::size_t kModulo = 210;       // u16: owner module number
inline constexpr std::size_t kTipoTrn = 212;      // transaction type 2, 3 or 4

inline constexpr std::size_t kTamTerminal = 9;
inline constexpr std::size_t kTamRota = 3;
inline constexpr std::size_t kTamNsu = 7;
inline constexpr std::size_t kTamCodResposta = 2;
inline constexpr std::size_t kTamData = 5;
inline constexpr std::size_t kTamHora = 7;
inline constexpr std::size_t kTamValor = 13;
inline constexpr std::size_t kTamEmpresa = 9;
static_assert(kEmpresa + kTamEmpresa <= kValorCabecalho);
static_assert(kTipoTrn + 1 <= kTamanho);

// States (offset 29).
inline constexpr std::uint8_t kEstadoEmVoo = 1;
inline constexpr std::uint8_t kEstadoAprovada = 2;
inline constexpr std::uint8_t kEstadoEncerrada = 4;
inline constexpr std::uint8_t kEstadoDesfeitaTimeout = 5;
inline constexpr std::uint8_t kEstadoDesfeita = 6;

// Sub-states (offset 147) while the state is 1.
inline constexpr std::uint8_t kSubEstadoInicio = 1;
inline constexpr std::uint8_t kSubEstadoAdquirente = 2;
inline constexpr std::uint8_t kSubEstadoFinalizaAprovada = 3;
inline constexpr std::uint8_t kSubEstadoFinalizaNegada = 4;
}  // namespace reg

// ---------------------------------------------------------------------------------------------
// Extension record (521 bytes).
namespace ext {
inline constexpr std::size_t kTamanho = 521;
inline constexpr std::size_t kProduto = 0;          // 10: the request's fifth string
inline constexpr std::size_t kSexta = 10;           // 5: sixth string, 4 characters "0"-filled
inline constexpr std::size_t kIdCardQX = 20;        // 13: CardQX's Z (12) and NUL
inline constexpr std::size_t kIdAdquirente = 33;    // 13: the acquirer's Z (12) and NUL
inline constexpr std::size_t kAtualizaTrn = 46;     // 11: ATUALIZATRN
inline constexpr std::size_t kCodRede = 57;         // 5: CODREDE
inline constexpr std::size_t kQ043 = 62;            // 21
inline constexpr std::size_t kNsuQrCode = 83;       // 7: CardQX's H characters 77-82
inline constexpr std::size_t kDataQrCode = 90;      // 5: CardQX's H characters 2-5
inline constexpr std::size_t kNsuAdqH = 95;         // 7: the acquirer's H characters 77-82
inline constexpr std::size_t kDataAdqH = 102;       // 5: the acquirer's H characters 2-5
inline constexpr std::size_t kQ130 = 107;           // 15
inline constexpr std::size_t kQ115 = 122;           // 7
inline constexpr std::size_t kQ077 = 129;           // 101
inline constexpr std::size_t kAdqH36 = 230;         // 7: the acquirer's H characters 36-41
inline constexpr std::size_t kNsuHost = 237;        // 100: the acquirer's host NSU
inline constexpr std::size_t kDocumento = 337;      // 21: type 3, the request's eighth string
inline constexpr std::size_t kDataDoc = 437;        // 9: type 3, ninth string or "DDMM"
inline constexpr std::size_t kRedeEsperada = 446;   // u16: network expected to answer next
inline constexpr std::size_t kAno = 448;            // 4: "YYYY" (filled on insert)
inline constexpr std::size_t kMotivoDesfaz = 453;   // 1: reason character of an undo
inline constexpr std::size_t kTextoAdq = 454;       // 64: the acquirer's display text
inline constexpr std::size_t kCodRespAdq = 518;     // 3: the acquirer's response code, NUL

inline constexpr std::size_t kTamProduto = 10;
inline constexpr std::size_t kTamSexta = 5;
inline constexpr std::size_t kTamId = 13;
inline constexpr std::size_t kTamIdDados = 12;   // the identity bytes proper
inline constexpr std::size_t kTamAtualizaTrn = 11;
inline constexpr std::size_t kTamCodRede = 5;
inline constexpr std::size_t kTamQ043 = 21;
inline constexpr std::size_t kTamNsuH = 7;
inline constexpr std::size_t kTamDataH = 5;
inline constexpr std::size_t kTamQ130 = 15;
inline constexpr std::size_t kTamQ115 = 7;
inline constexpr std::size_t kTamQ077 = 101;
inline constexpr std::size_t kTamNsuHost = 100;
inline constexpr std::size_t kTamDocumento = 21;
inline constexpr std::size_t kTamDataDoc = 9;
inline constexpr std::size_t kTamAno = 4;
inline constexpr std::size_t kTamTextoAdq = 64;
inline constexpr std::size_t kTamCodRespAdq = 3;

static_assert(kProduto + kTamProduto == kSexta);
static_assert(kIdCardQX + kTamId == kIdAdquirente);
static_assert(kIdAdquirente + kTamId == kAtualizaTrn);
static_assert(kAtualizaTrn + kTamAtualizaTrn == kCodRede);
static_assert(kCodRede + kTamCodRede == kQ043);
static_assert(kQ043 + kTamQ043 == kNsuQrCode);
static_assert(kNsuQrCode + kTamNsuH == kDataQrCode);
static_assert(kDataQrCode + kTamDataH == kNsuAdqH);
static_assert(kNsuAdqH + kTamNsuH == kDataAdqH);
static_assert(kDataAdqH + kTamDataH == kQ130);
static_assert(kQ130 + kTamQ130 == kQ115);
static_assert(kQ115 + kTamQ115 == kQ077);
static_assert(kQ077 + kTamQ077 == kAdqH36);
static_assert(kAdqH36 + kTamNsuH == kNsuHost);
static_assert(kNsuHost + kTamNsuHost == kDocumento);
static_assert(kDataDoc + kTamDataDoc == kRedeEsperada);
static_assert(kRedeEsperada + 2 == kAno);
static_assert(kTextoAdq + kTamTextoAdq == kCodRespAdq);
static_assert(kCodRespAdq + kTamCodRespAdq == kTamanho);

// The CardQX network: expected while CardQX must answer.
inline constexpr std::uint16_t kRedeCardQX = 271;
}  // namespace ext

using RegistroPrincipal = std::array<std::uint8_t, reg::kTamanho>;
using RegistroExtensao = std::array<std::uint8_t, ext::kTamanho>;

// ---------------------------------------------------------------------------------------------
// Work-area buffer sizes (one event at a time under the hub lock).
namespace area {
inline constexpr std::size_t kPdvEntrada = 16384;   // received terminal message
inline constexpr std::size_t kKovEntrada = 16384;   // received switch message
inline constexpr std::size_t kKovSaida = 16384;     // message being composed for the switch
inline constexpr std::size_t kPdvSaida = 12000;     // answer being composed for the terminal
inline constexpr std::size_t kRascunho = 360;       // scratch record
}  // namespace area

// ---------------------------------------------------------------------------------------------
// Time-out record: the data of the scheduler entry of one transaction in flight. The scheduler
// keeps a byte copy of it, so it is one flat block: the request tail and the saved answer that
// the record "owns" live inside it, packed one after the other with their lengths, and nothing
// is left to free when the scheduler drops an entry. The scheduler is given only the bytes in
// use (TamanhoUsado), not the whole block, for every transaction in flight.
inline constexpr std::size_t kTimeoutResposta = area::kKovEntrada;
inline constexpr std::size_t kTimeoutCauda = area::kPdvEntrada - msg::kCorpo;
inline constexpr std::size_t kTamTextoAdm = 83;
inline constexpr int kTimeoutSegundos = 3600;

struct QX_REG_TIMEOUT {
  std::array<char, 9> terminal;
  std::array<char, 7> nsu;
  std::array<char, 9> empresa;
  std::array<char, 5> data;             // "MMDD" and NUL
  std::uint8_t subtipo;
  std::uint8_t tipo_trn;
  std::uint16_t tam_resposta;           // bytes of the saved answer (Resposta)
  std::int32_t timeout;                 // seconds
  std::int32_t tam_cauda;               // bytes of the request tail (Cauda)
  std::array<char, 13> valor;           // amount text
  std::array<char, kTamTextoAdm> adm;   // "ADM:%s;%s;%s;%s;%s;%s"
  std::uint8_t numero;                  // request number
  std::int32_t desfazer;                // undo requested while a leg runs
  // Digest of the terminal's request (mirvak/repeticao.h), so that the same request sent
  // again while the transaction is in flight is known as a repeat; all zeros when unknown.
  std::array<std::uint8_t, 32> impressao;
  // The request tail (tam_cauda bytes), then the saved acquirer answer (tam_resposta bytes).
  std::array<std::uint8_t, kTimeoutCauda + kTimeoutResposta> dados;

  // The request tail; a damaged length never reaches past its room.
  std::span<const std::uint8_t> Cauda() const {
    return std::span(dados).first(std::clamp<std::int64_t>(tam_cauda, 0, kTimeoutCauda));
  }
  // The saved acquirer answer, after the tail.
  std::span<const std::uint8_t> Resposta() const {
    return std::span(dados).subspan(Cauda().size(),
                                    std::min<std::size_t>(tam_resposta, kTimeoutResposta));
  }
  // Keeps `bytes` (cut to its room) as the tail; a saved answer is dropped.
  void GuardaCauda(std::span<const std::uint8_t> bytes) {
    const std::size_t n = std::min(bytes.size(), kTimeoutCauda);
    std::copy_n(bytes.begin(), n, dados.begin());
    tam_cauda = static_cast<std::int32_t>(n);
    tam_resposta = 0;
  }
  // Keeps `bytes` (cut to its room) as the saved answer.
  void GuardaResposta(std::span<const std::uint8_t> bytes) {
    const std::size_t n = std::min(bytes.size(), kTimeoutResposta);
    std::copy_n(bytes.begin(), n, dados.begin() + static_cast<std::ptrdiff_t>(Cauda().size()));
    tam_resposta = static_cast<std::uint16_t>(n);
  }
  // The bytes of the record in use: everything before `dados`, the tail and the answer.
  std::size_t TamanhoUsado() const;
};
static_assert(std::is_trivially_copyable_v<QX_REG_TIMEOUT>);
static_assert(std::is_standard_layout_v<QX_REG_TIMEOUT>);
static_assert(kTimeoutResposta <= 0xFFFF, "tam_resposta is 16 bits");

inline std::size_t QX_REG_TIMEOUT::TamanhoUsado() const {
  return offsetof(QX_REG_TIMEOUT, dados) + Cauda().size() + Resposta().size();
}

// A NUL-terminated text field of `width` bytes at `offset` of a record, as a view that stops
// at the first NUL or at the field's end (so a field missing its NUL never reads past it).
template <std::size_t N>
inline std::string_view CampoTexto(const std::array<std::uint8_t, N>& record,
                                      std::size_t offset, std::size_t width) {
  if (offset > N) return {};
  if (width > N - offset) width = N - offset;
  const char* p = reinterpret_cast<const char*>(record.data()) + offset;
  std::size_t n = 0;
  while (n < width && p[n] != '\0') ++n;
  return std::string_view(p, n);
}

// The same for a character array of the time-out record.
template <std::size_t N>
constexpr std::string_view CampoTexto(const std::array<char, N>& field) {
  std::size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string_view(field.data(), n);
}

// Copies `s` into the `largura`-byte text field at `ofs` of a record, cut so that a NUL always
// follows it; the rest of the field is zeroed.
template <std::size_t N>
inline void GravaTexto(std::array<std::uint8_t, N>& rec, std::size_t ofs, std::size_t largura,
                       std::string_view s) {
  const std::size_t n = std::min(s.size(), largura - 1);
  std::copy_n(s.data(), n, rec.data() + ofs);
  std::fill_n(rec.data() + ofs + n, largura - n, std::uint8_t{0});
}

// The `N`-byte code at `ofs` of the message header in `m` (company, terminal) as a
// NUL-terminated text: it stops at an inner NUL and never reads past `m`.
template <std::size_t N>
inline std::array<char, N + 1> CodigoCabecalho(std::span<const std::uint8_t> m,
                                               std::size_t ofs) {
  std::array<char, N + 1> out{};
  for (std::size_t i = 0; i < N && ofs + i < m.size() && m[ofs + i] != 0; ++i) {
    out[i] = static_cast<char>(m[ofs + i]);
  }
  return out;
}

// The keys the log knows a transaction by (company, terminal, NSU, "MMDD"), from its main
// record or from its time-out record.
struct ChaveLog {
  std::string empresa;
  std::string terminal;
  std::string nsu;
  std::string data;

  explicit ChaveLog(const RegistroPrincipal& reg)
      : empresa(CampoTexto(reg, reg::kEmpresa, reg::kTamEmpresa)),
        terminal(CampoTexto(reg, reg::kTerminal, reg::kTamTerminal)),
        nsu(CampoTexto(reg, reg::kNsu, reg::kTamNsu)),
        data(CampoTexto(reg, reg::kData, reg::kTamData)) {}
  explicit ChaveLog(const QX_REG_TIMEOUT& to)
      : empresa(CampoTexto(to.empresa)),
        terminal(CampoTexto(to.terminal)),
        nsu(CampoTexto(to.nsu)),
        data(CampoTexto(to.data)) {}
};

}  // namespace mirvak
