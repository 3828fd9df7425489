/*
 * Builds terminal answers in the caller's buffer. Both composers first copy the request header
 * with CopiaCabecalho, then patch its status bytes. They then append services: a length byte that
 * counts the kind letter and the data, then the kind letter, then the data. QX_MontaMsgPDV takes
 * the text and two-character code from an answer-table row and writes a text service and an H
 * service. MontaMsgTerminalAberto gets the validity date from DataValidadeEmpresa, stores it into
 * the caller's company file, and only then copies the C service out of that file. The body length
 * goes little-endian into header bytes 28-29.
 */
#include "mirvak/compose_pdv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "basico/audit.h"
#include "mirvak/answer_table.h"
#include "mirvak/hub_records.h"
#include "qxpr/byte_order.h"

namespace mirvak {

// Copies at most kCorpo bytes, so a longer request lends only its header, and the fill covers the
// rest up to kCorpo. For example, a 10-byte request gives 10 copied bytes and 20 zeros. Each
// caller checks its buffer size before calling, because this function writes kCorpo bytes
// unchecked.
void CopiaCabecalho(std::span<std::uint8_t> out, std::span<const std::uint8_t> pedido) {
  const std::size_t n = std::min(pedido.size(), msg::kCorpo);
  std::memcpy(out.data(), pedido.data(), n);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.begin() + msg::kCorpo,
            std::uint8_t{0});
}

}  // namespace mirvak

namespace {

using namespace mirvak;

// Data bytes of the H service: the two-character code at its start, then zeros. With the kind
// letter, its length byte is 86.
constexpr std::size_t kTamH = 85;
constexpr std::size_t kTamCodigo = 2;

// Company-file offsets the open answer reads and writes.
constexpr std::size_t kArqWord16 = 16;
constexpr std::size_t kArqInicioC = 28;
constexpr std::size_t kArqValidadeAno = 48;  // "YYYYMMDD" of the validity, written here
constexpr std::size_t kArqValidade = 88;     // "MMDD", or a number of days when byte 91 is 0
constexpr std::size_t kArqValidadeFlag = 91;
constexpr std::size_t kArqFimC = 100;
constexpr std::size_t kArqWord512 = 512;
constexpr std::size_t kArqWord514 = 514;
constexpr std::size_t kArqBytes516 = 516;
// The 72 file bytes (28-99), three 2-byte words and three single bytes add up to the 81 bytes of C
// data.
static_assert(kArqFimC - kArqInicioC + 3 * 2 + 3 == QX_TERMINAL_ABERTO_TAM_C);
static_assert(kArqBytes516 + 3 == QX_TERMINAL_ABERTO_TAM_ARQUIVO);

constexpr std::string_view kTextoAberto = "Terminal Aberto";
// The header (30), the D service (2 + 15) and the C service (2 + 81) add up to 130.
static_assert(msg::kCorpo + 2 + kTextoAberto.size() + 2 + QX_TERMINAL_ABERTO_TAM_C ==
              QX_TERMINAL_ABERTO_TAM);

// The row text, or with an extra text the row text, "@" and the extra; cut to 64 characters.
std::size_t MontaTexto(const QX_TEXTO_RESPOSTA& row, const char* extra,
                       std::array<char, QX_MONTAMSG_TEXTO_MAX + 1>* out) {
  // snprintf returns the untruncated length, so the result is clamped to 64. For example, 33 row
  // characters, "@" and 50 extra characters give 84, returned as 64, while the buffer's 65th byte
  // holds the terminator. A negative return counts as 0.
  int n = 0;
  if (extra != nullptr) {
    n = std::snprintf(out->data(), out->size(), "%.*s@%s", static_cast<int>(row.texto.size()),
                      row.texto.data(), extra);
  } else {
    n = std::snprintf(out->data(), out->size(), "%.*s", static_cast<int>(row.texto.size()),
                      row.texto.data());
  }
  return std::min(static_cast<std::size_t>(std::max(n, 0)), QX_MONTAMSG_TEXTO_MAX);
}

// The month must be 1..12 because it indexes the table. February gets 29 days in every year
// divisible by 4, with no century rule, so 2100 counts as a leap year.
int DiasNoMes(int mes, int ano) {
  static constexpr std::array<int, 12> kDias = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mes == 2 && ano % 4 == 0) return 29;
  return kDias[static_cast<std::size_t>(mes - 1)];
}

// Adds one day at a time, rolling the day into the month and the month into the year. A count of 0
// or less leaves the date unchanged.
void SomaDias(int dias, int* ano, int* mes, int* dia) {
  for (int i = 0; i < dias; ++i) {
    if (++*dia <= DiasNoMes(*mes, *ano)) continue;
    *dia = 1;
    if (++*mes > 12) {
      *mes = 1;
      ++*ano;
    }
  }
}

// Leading decimal digits of `texto`, as a number (0 when there are none).
int DigitosIniciais(std::span<const std::uint8_t> texto) {
  int n = 0;
  for (const std::uint8_t c : texto) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

QX_RESULT QX_MontaMsgPDV(std::uint8_t status, std::span<std::uint8_t> resposta,
                         std::span<const std::uint8_t> pedido, int indice, const char* audit,
                         const char* extra, std::size_t* total) {
  if (total == nullptr) return QX_EINVAL;
  if (resposta.size() < QX_MONTAMSG_TAM_MIN) return QX_ENOSPC;
  if (indice < 0 || indice >= QX_TEXTOS_RESPOSTA) {
    // For example, index 90 with status 255 takes the generic-error row, and with status 0 the OK
    // row.
    indice = status != 0 ? QX_RESP_ERRO_GENERICO : QX_RESP_TRANSACAO_OK;
  }
  const QX_TEXTO_RESPOSTA& row = *QX_TextoResposta(indice);
  std::array<char, QX_MONTAMSG_TEXTO_MAX + 1> texto{};
  const std::size_t tam_texto = MontaTexto(row, extra, &texto);

  QX_AuditMascaraInicia(msg::kCorpo);
  // The sub-kind and the status are written after the header copy, which would otherwise overwrite
  // them.
  CopiaCabecalho(resposta, pedido);
  if (indice == QX_RESP_AGUARDE) resposta[msg::kSubtipo] = msg::kSubAguarde;
  resposta[msg::kTipo] = status;

  // The length byte counts the kind letter plus the text. 'M' marks a text built with an extra,
  // even an empty one, which still adds the "@".
  std::uint8_t* p = resposta.data() + msg::kCorpo;
  *p++ = static_cast<std::uint8_t>(tam_texto + 1);
  *p++ = extra != nullptr ? 'M' : 'D';
  std::memcpy(p, texto.data(), tam_texto);
  p += tam_texto;
  *p++ = static_cast<std::uint8_t>(kTamH + 1);
  *p++ = 'H';
  // Zeroing first keeps the H data zero after a code shorter than two characters; an empty code
  // gives 85 zeros.
  std::memset(p, 0, kTamH);
  std::memcpy(p, row.codigo.data(), std::min(row.codigo.size(), kTamCodigo));

  // 89 is the text length byte, 'D' or 'M', the H length byte, 'H' and 85 data bytes. For example,
  // a 16-character text gives a body of 105 and a total of 135.
  const std::size_t corpo = tam_texto + 89;
  qxpr::StoreLE16(resposta, msg::kTamCorpo, static_cast<std::uint16_t>(corpo));
  *total = corpo + msg::kCorpo;

  // Written only once the answer is complete and only when there is a text. The level follows the
  // status, not the row.
  if (audit != nullptr) {
    QX_AuditEntrada(status != 0 ? QX_AUDIT_ERRO : QX_AUDIT_AVISO, audit, "", "QX_MontaMsgPDV",
                    __FILE__, __LINE__);
  }
  return QX_OK;
}

QX_RESULT DataValidadeEmpresa(std::span<const std::uint8_t> arquivo, const QX_TIME& hoje,
                              std::array<char, 4>* mmdd, std::array<char, 8>* aaaammdd) {
  // Byte 91 is the last one read, so the file needs 92 bytes.
  if (arquivo.size() <= kArqValidadeFlag || mmdd == nullptr || aaaammdd == nullptr) {
    return QX_EINVAL;
  }
  std::array<char, 5> texto{};
  if (arquivo[kArqValidadeFlag] == 0) {
    int ano = hoje.year;
    // Clamping keeps the month a valid table index and the day inside its month before days are
    // added.
    int mes = std::clamp<int>(hoje.month, 1, 12);
    int dia = std::clamp<int>(hoje.day, 1, DiasNoMes(mes, ano));
    // Three bytes give at most 999 days. For example, 2027-03-10 with "010" becomes 2027-03-20,
    // written as "0320".
    SomaDias(DigitosIniciais(arquivo.subspan(kArqValidade, 3)), &ano, &mes, &dia);
    std::snprintf(texto.data(), texto.size(), "%02u%02u", static_cast<unsigned>(mes) % 100,
                  static_cast<unsigned>(dia) % 100);
  } else {
    // A nonzero flag byte means bytes 88-91 are taken as the MMDD text, without further checking.
    std::memcpy(texto.data(), arquivo.data() + kArqValidade, 4);
  }
  std::memcpy(mmdd->data(), texto.data(), 4);

  std::array<char, 5> hoje_mmdd{};
  std::snprintf(hoje_mmdd.data(), hoje_mmdd.size(), "%02u%02u", unsigned{hoje.month} % 100,
                unsigned{hoje.day} % 100);
  // Both texts are zero-padded MMDD, so text order matches date order, and an equal date stays in
  // this year. For example, today "0310" against "0306" gives next year: "20280306".
  const bool ano_seguinte =
      std::string_view(mmdd->data(), 4) < std::string_view(hoje_mmdd.data(), 4);
  std::array<char, 9> completo{};
  // The %.4s precision bounds the read because mmdd has no terminator. completo has a ninth byte
  // for snprintf's terminator, which is not copied.
  std::snprintf(completo.data(), completo.size(), "%04u%.4s",
                (unsigned{hoje.year} + (ano_seguinte ? 1U : 0U)) % 10000, mmdd->data());
  std::memcpy(aaaammdd->data(), completo.data(), 8);
  return QX_OK;
}

QX_RESULT MontaMsgTerminalAberto(std::span<std::uint8_t> resposta,
                                 std::span<const std::uint8_t> pedido,
                                 std::span<std::uint8_t> arquivo, const QX_TIME& hoje,
                                 std::size_t* total) {
  if (total == nullptr || arquivo.size() < QX_TERMINAL_ABERTO_TAM_ARQUIVO) return QX_EINVAL;
  if (resposta.size() < QX_TERMINAL_ABERTO_TAM) return QX_ENOSPC;
  std::array<char, 4> mmdd{};
  std::array<char, 8> completo{};
  // With a file of at least 519 bytes and non-null outputs, this call cannot return QX_EINVAL, so
  // its result is not checked.
  DataValidadeEmpresa(arquivo, hoje, &mmdd, &completo);
  // The date goes into file bytes 48-55 before the C service is copied from bytes 28-99, so the
  // service carries it at its own offset 20.
  std::memcpy(arquivo.data() + kArqValidadeAno, completo.data(), completo.size());

  QX_AuditMascaraInicia(msg::kCorpo);
  CopiaCabecalho(resposta, pedido);
  // Status 0 and the two bytes at kReservado are cleared after the header copy has filled them.
  resposta[msg::kTipo] = 0;
  resposta[msg::kReservado] = 0;
  resposta[msg::kReservado + 1] = 0;

  std::uint8_t* p = resposta.data() + msg::kCorpo;
  *p++ = static_cast<std::uint8_t>(kTextoAberto.size() + 1);
  *p++ = 'D';
  std::memcpy(p, kTextoAberto.data(), kTextoAberto.size());
  p += kTextoAberto.size();
  *p++ = static_cast<std::uint8_t>(QX_TERMINAL_ABERTO_TAM_C + 1);
  *p++ = 'C';
  std::memcpy(p, arquivo.data() + kArqInicioC, kArqFimC - kArqInicioC);
  // After the 72 file bytes are copied, the MMDD overwrites service offsets 60-63 (file bytes
  // 88-91), replacing a day count with the computed date.
  std::memcpy(p + (kArqValidade - kArqInicioC), mmdd.data(), mmdd.size());
  p += kArqFimC - kArqInicioC;
  // Each word is copied byte by byte, in the file's own byte order, without being decoded.
  for (const std::size_t ofs : {kArqWord16, kArqWord512, kArqWord514}) {
    *p++ = arquivo[ofs];
    *p++ = arquivo[ofs + 1];
  }
  for (std::size_t i = 0; i < 3; ++i) *p++ = arquivo[kArqBytes516 + i];

  // The body length is 100: the fixed 130-byte answer minus the 30-byte header.
  qxpr::StoreLE16(resposta, msg::kTamCorpo,
                  static_cast<std::uint16_t>(QX_TERMINAL_ABERTO_TAM - msg::kCorpo));
  *total = QX_TERMINAL_ABERTO_TAM;
  return QX_OK;
}

QX_RESULT MontaMsgTerminalAberto(std::span<std::uint8_t> resposta,
                                 std::span<const std::uint8_t> pedido,
                                 std::span<std::uint8_t> arquivo, std::size_t* total) {
  QX_TIME agora{};
  const QX_RESULT rc = QX_TimeNow(&agora, QX_TIME_LOCAL);
  // A clock failure returns its code before anything is written.
  if (rc != QX_OK) return rc;
  return MontaMsgTerminalAberto(resposta, pedido, arquivo, agora, total);
}
