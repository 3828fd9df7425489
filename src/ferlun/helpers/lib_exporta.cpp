/*
 * Builds the two fixed-size records laid out in lib_exporta.h and passes them to the configuration
 * library. Each Monta function zeroes the whole array, then stores its words little-endian at
 * their offsets and its texts through PoeTexto, so unused field tails and the reserved bytes stay
 * zero. The Exporta functions pass a copy's bytes and size to the library and read any answer
 * above zero as acceptance.
 */
#include "ferlun/helpers/lib_exporta.h"

#include <algorithm>
#include <span>
#include <string>

#include "ferlun/helpers/lib_texto.h"
#include "ferlun/helpers/texto_utf8.h"
#include "qxpr/byte_order.h"

namespace ferlun {
namespace {

// Copies `texto`, cut on a character boundary to `largura` bytes, to `offset` of `bytes`.
void PoeTexto(std::span<std::uint8_t> bytes, std::size_t offset, std::size_t largura,
              std::string_view texto) {
  // n never exceeds largura, so the copy stays inside its field and the bytes after it keep the
  // zero fill.
  const std::size_t n = CorteUtf8(texto, largura);
  std::copy_n(texto.begin(), n, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

void MontaDadosExportaLoja(TDadosLoja& dados, std::uint16_t w1, std::string_view s1,
                           std::uint16_t w2, std::string_view s2, std::string_view s3,
                           std::uint16_t w3, std::string_view /*s4*/, std::string_view s5,
                           std::string_view /*s6*/, std::string_view /*s7*/, std::uint16_t w4) {
  using namespace loja;
  std::span<std::uint8_t> b(dados.bytes);
  // Zeroing first clears whatever a reused record held; a shorter text would otherwise leave old
  // bytes after it.
  std::fill(b.begin(), b.end(), 0);
  qxpr::StoreLE16(b, kW1, w1);
  PoeTexto(b, kS1, kTamS1, s1);
  qxpr::StoreLE16(b, kW2, w2);
  // The field's 20 bytes limit the text after RemoveFormato has run.
  PoeTexto(b, kS2, kTamS2, RemoveFormato(s2));
  PoeTexto(b, kS3, kTamS3, s3);
  qxpr::StoreLE16(b, kW3, w3);
  PoeTexto(b, kS5, kTamS5, s5);
  qxpr::StoreLE16(b, kW4, w4);
}

void MontaDadosExportaAssociacaoGrupoEmpresa(TDadosAssociacaoEmpresaGrupo& dados,
                                             std::uint16_t w1, std::string_view s1,
                                             std::string_view s2, std::uint16_t w2) {
  using namespace associacao;
  std::span<std::uint8_t> b(dados.bytes);
  std::fill(b.begin(), b.end(), 0);
  qxpr::StoreLE16(b, kW1, w1);
  PoeTexto(b, kS1, kTamS1, s1);
  PoeTexto(b, kS2, kTamS2, s2);
  qxpr::StoreLE16(b, kW2, w2);
}

bool ExportaLoja(const TDadosLoja& dados) {
  // The library gets its own copy: nothing it does can reach the caller's record.
  TDadosLoja copia = dados;
  return ExportaDadosLoja(copia.bytes.data(), static_cast<std::int32_t>(copia.bytes.size())) > 0;
}

bool ExportaAssociacao(const TDadosAssociacaoEmpresaGrupo& dados) {
  TDadosAssociacaoEmpresaGrupo copia = dados;
  return ExportaDadosAssociacao(copia.bytes.data(),
                                static_cast<std::int32_t>(copia.bytes.size())) > 0;
}

}  // namespace ferlun
