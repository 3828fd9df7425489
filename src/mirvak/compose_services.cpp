/*
 * Walks, searches, edits and appends the services of message bodies, and reads the tagged items of
 * Q129 and Q131. ServicoBusca and FiltraCampo both drive ServicoProximo with a cursor `pos` that
 * it moves past each service it returns. FiltraCampo relies on `pos` then lying just past the
 * matched service, and on `s.inicio` and `s.ocupa` giving that service's start and size.
 * AnexaServicoZHub builds a fixed 12-byte data block and hands it to ServicoAnexa. LeQ129 copies
 * values into its own buffers, while LeQ131 keeps views into the caller's text, which must outlive
 * the result.
 */
#include "mirvak/compose_services.h"

#include <algorithm>
#include <cstring>

#include "mirvak/hub_records.h"
#include "qxpr/byte_order.h"

namespace mirvak {

namespace {

constexpr std::size_t kTamZ = 12;

std::string_view ComoTexto(std::span<const std::uint8_t> b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// `texto` right-aligned in `largura` characters with '0' fill; a longer text keeps its first
// `largura` characters.
void AlinhaComZeros(std::string_view texto, std::span<std::uint8_t> out) {
  // The text is cut to the width and the rest is padded in front: "312" in 4 gives n=3 and fill=1,
  // so "0312"; "03125" gives n=4 and fill=0, so "0312".
  const std::size_t n = std::min(texto.size(), out.size());
  const std::size_t fill = out.size() - n;
  std::fill_n(out.begin(), fill, static_cast<std::uint8_t>('0'));
  std::memcpy(out.data() + fill, texto.data(), n);
}

}  // namespace

QX_RESULT ServicoBusca(std::span<const std::uint8_t> corpo, std::string_view codigo,
                       std::span<const std::uint8_t>* dados) {
  if (codigo.empty() || dados == nullptr) return QX_EINVAL;
  std::size_t pos = 0;
  Servico s{};
  while (ServicoProximo(corpo, &pos, &s) == QX_OK) {
    if (basico::ServicoDeCodigo(s.conteudo, codigo)) {
      *dados = s.conteudo.subspan(codigo.size());
      return QX_OK;
    }
  }
  return QX_ENOENT;
}

QX_RESULT ServicoBuscaTexto(std::span<const std::uint8_t> corpo, std::string_view codigo,
                            std::string_view* texto) {
  if (texto == nullptr) return QX_EINVAL;
  std::span<const std::uint8_t> dados;
  const QX_RESULT rc = ServicoBusca(corpo, codigo, &dados);
  if (rc == QX_OK) *texto = ComoTexto(dados);
  return rc;
}

QX_RESULT FiltraCampo(std::span<std::uint8_t> msg, std::string_view filtro) {
  std::size_t tam = 0;
  if (TamanhoCorpo(msg, &tam) != QX_OK) return QX_EBADMSG;
  // The walk is bounded by the header's body length, not by the buffer, so bytes after the body
  // are never taken for services.
  const std::span<std::uint8_t> corpo = msg.subspan(msg::kCorpo, tam);
  std::size_t pos = 0;
  Servico s{};
  while (ServicoProximo(corpo, &pos, &s) == QX_OK) {
    const std::string_view conteudo = ComoTexto(s.conteudo);
    // The comparison is byte for byte, so "d" does not match a "D" service, and a filter longer
    // than a service's content never matches it.
    if (!conteudo.starts_with(filtro)) continue;
    // The regions overlap, hence memmove. In the body "\x03Dab\x04" "5x;y…" with filter "D",
    // inicio=0 and pos=4, so the 12 bytes after it slide down to offset 0.
    std::memmove(corpo.data() + s.inicio, corpo.data() + pos, tam - pos);
    // Only the last `ocupa` bytes of the old body are zeroed; whatever lies after the body in
    // `msg` stays as it was.
    std::fill(corpo.end() - static_cast<std::ptrdiff_t>(s.ocupa), corpo.end(), std::uint8_t{0});
    qxpr::StoreLE16(msg, msg::kTamCorpo, static_cast<std::uint16_t>(tam - s.ocupa));
    return QX_OK;
  }
  return QX_ENOENT;
}

QX_RESULT AnexaServicoZHub(std::span<std::uint8_t> msg, std::string_view mmdd,
                           std::string_view nsu, int modulo, std::size_t* total) {
  std::array<char, 2> codigo{};
  if (CodigoModulo(modulo, &codigo) != QX_OK) return QX_ERANGE;
  std::array<std::uint8_t, kTamZ> z{};
  // Layout of z: bytes 0–3 date, 4–9 NSU, 10–11 module code, e.g. "0312000123GD" for module 329.
  AlinhaComZeros(mmdd, std::span(z).subspan(0, 4));
  AlinhaComZeros(nsu, std::span(z).subspan(4, 6));
  z[10] = static_cast<std::uint8_t>(codigo[0]);
  z[11] = static_cast<std::uint8_t>(codigo[1]);
  return ServicoAnexa(msg, "Z", z, total);
}

std::string_view DadosQ129::Tag(int tag) const {
  // Slot 0 is unused so tags index the arrays directly; the view stops at the NUL written by
  // LeQ129.
  if (tag < 1 || tag > kTags || !presente[static_cast<std::size_t>(tag)]) return {};
  return std::string_view(valor[static_cast<std::size_t>(tag)].data());
}

DadosQ129 LeQ129(std::string_view dados) {
  DadosQ129 q{};
  basico::PercorreItens(dados, 2, 2, [&q](long tag, std::string_view v) {
    if (tag < 1 || tag > DadosQ129::kTags) return;
    const auto i = static_cast<std::size_t>(tag);
    // A repeated tag keeps its first value.
    if (q.presente[i]) return;
    q.presente[i] = true;
    // Each limit is at most 99 and each buffer holds 100, so the NUL always fits at n. For
    // example, tag 3 "ABCDEFG" with limit 5 is stored as "ABCDE".
    const std::size_t n = std::min(v.size(), DadosQ129::kLimite[i]);
    std::memcpy(q.valor[i].data(), v.data(), n);
    q.valor[i][n] = '\0';
  });
  return q;
}

DadosQ131 LeQ131(std::string_view dados) {
  DadosQ131 q{};
  basico::PercorreItens(dados, 3, 3, [&q](long tag, std::string_view v) {
    // Both values are views into `dados`, so they are only valid while the caller's text lives.
    if (tag == 1 && !q.tem_tag1) {
      q.tem_tag1 = true;
      q.tag1 = v;
    } else if (tag == 2 && !q.tem_tag2) {
      q.tem_tag2 = true;
      q.tag2 = v;
    }
  });
  return q;
}

}  // namespace mirvak
