/*
 * Reads and writes the length-prefixed services of a message body in place, on spans of the
 * caller's bytes. TamanhoCorpo reads the header's body length strictly and CorpoMensagem clamps
 * it. ServicoProximo walks a body through a caller-held position, and ServicoCortado gives what
 * there is of a service it rejects. ServicoAnexa writes after the body and raises the header
 * length.
 */
#include "basico/message_service.h"

#include <algorithm>
#include <cstring>

#include "basico/pdv_message_layout.h"
#include "qxpr/byte_order.h"

namespace basico {

namespace {

namespace msg = pdvmsg;

constexpr std::uint8_t kMarcaLonga = 1;
constexpr std::uint8_t kLetraLonga = 'X';
constexpr std::size_t kPrefixoLongo = 4;  // 1, 'X', u16 length

// Whether the service at the start of `resto` is in the long form (its first two bytes are the
// long form's mark and letter; its length may still be cut short).
bool FormaLonga(std::span<const std::uint8_t> resto) {
  return resto.size() >= 2 && resto[0] == kMarcaLonga && resto[1] == kLetraLonga;
}

}  // namespace

QX_RESULT TamanhoCorpo(std::span<const std::uint8_t> msg, std::size_t* out) {
  std::uint16_t tam = 0;
  if (qxpr::TryLoadLE16(msg, msg::kTamCorpo, &tam) != QX_OK) return QX_EBADMSG;
  // The length is compared with what follows the 30-byte header, so a length that promises bytes
  // the buffer lacks fails here instead of being clamped.
  if (tam > msg.size() - msg::kCorpo) return QX_EBADMSG;
  *out = tam;
  return QX_OK;
}

std::span<const std::uint8_t> CorpoMensagem(std::span<const std::uint8_t> msg) {
  if (msg.size() < msg::kCorpo) return {};
  const std::size_t tam = qxpr::LoadLE16(msg, msg::kTamCorpo);
  // Clamped, not rejected: a 40-byte buffer whose header says 20 gives a body of 10 bytes.
  return msg.subspan(msg::kCorpo, std::min(tam, msg.size() - msg::kCorpo));
}

QX_RESULT ServicoProximo(std::span<const std::uint8_t> corpo, std::size_t* pos, Servico* out) {
  if (pos == nullptr || out == nullptr) return QX_EINVAL;
  if (*pos >= corpo.size()) return QX_ENODATA;
  const std::span<const std::uint8_t> resto = corpo.subspan(*pos);
  std::size_t prefixo = 1;
  std::size_t tam = resto[0];
  if (FormaLonga(resto)) {
    std::uint16_t longo = 0;
    if (qxpr::TryLoadLE16(resto, 2, &longo) != QX_OK) return QX_EBADMSG;
    prefixo = kPrefixoLongo;
    tam = longo;
  }
  // Zero is rejected too, so an accepted service always advances *pos: {3,'A','B','C'} gives ocupa
  // 4 and moves *pos by 4.
  if (tam == 0 || tam > resto.size() - prefixo) return QX_EBADMSG;
  *out = Servico{*pos, prefixo + tam, resto.subspan(prefixo, tam)};
  *pos += prefixo + tam;
  return QX_OK;
}

std::span<const std::uint8_t> ServicoCortado(std::span<const std::uint8_t> corpo,
                                             std::size_t pos) {
  if (pos >= corpo.size()) return {};
  const std::span<const std::uint8_t> resto = corpo.subspan(pos);
  const std::size_t prefixo = FormaLonga(resto) ? kPrefixoLongo : 1;
  // The min covers a long-form prefix that is itself cut: the three bytes {1,'X',5} give an empty
  // view instead of a subspan past the end.
  return resto.subspan(std::min(prefixo, resto.size()));
}

QX_RESULT ServicoAnexa(std::span<std::uint8_t> msg, std::string_view codigo,
                       std::span<const std::uint8_t> dados, std::size_t* total) {
  if (total == nullptr || codigo.empty()) return QX_EINVAL;
  std::size_t corpo = 0;
  if (TamanhoCorpo(msg, &corpo) != QX_OK) return QX_EBADMSG;
  const std::size_t n = codigo.size() + dados.size();
  if (n > kServicoMaximo) return QX_ENOSPC;
  const std::size_t prefixo = n < 256 ? 1 : kPrefixoLongo;
  const std::size_t livre = msg.size() - msg::kCorpo - corpo;
  // Both limits are checked before anything is written, so a refusal changes nothing. A 100-byte
  // body plus 300 bytes of content needs 304 free bytes and leaves a body of 404 and a total of
  // 434.
  if (prefixo + n > livre || corpo + prefixo + n > kServicoMaximo) return QX_ENOSPC;
  std::uint8_t* p = msg.data() + msg::kCorpo + corpo;
  if (prefixo == 1) {
    p[0] = static_cast<std::uint8_t>(n);
  } else {
    p[0] = kMarcaLonga;
    p[1] = kLetraLonga;
    qxpr::StoreLE16(std::span<std::uint8_t>(p, kPrefixoLongo), 2, static_cast<std::uint16_t>(n));
  }
  std::memcpy(p + prefixo, codigo.data(), codigo.size());
  if (!dados.empty()) std::memcpy(p + prefixo + codigo.size(), dados.data(), dados.size());
  corpo += prefixo + n;
  qxpr::StoreLE16(msg, msg::kTamCorpo, static_cast<std::uint16_t>(corpo));
  *total = msg::kCorpo + corpo;
  return QX_OK;
}

}  // namespace basico
