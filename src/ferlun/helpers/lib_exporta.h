// The store and association records the package hands to the platform's configuration
// library (libbiblconf.so), and the calls that hand them over.
//
// TDadosLoja, 264 bytes (words little-endian, texts zero-filled, cut to their field):
//   0 u16 w1 | 2 20 s1 | 22 u16 w2 | 24 20 s2 without formatting | 44 100 s3 | 144 u16 w3 |
//   146 50 zero | 196 66 s5 | 262 u16 w4
// TDadosAssociacaoEmpresaGrupo, 20 bytes: 0 u16 w1 | 2 7 s1 | 9 9 s2 | 18 u16 w2
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The configuration library's entry points: each takes `tamanho` bytes at `dados` (only read)
// and returns a number greater than zero when it accepted them.
extern "C" std::int32_t ExportaDadosLoja(const std::uint8_t* dados, std::int32_t tamanho);
extern "C" std::int32_t ExportaDadosAssociacao(const std::uint8_t* dados, std::int32_t tamanho);

namespace ferlun {

namespace loja {
inline constexpr std::size_t kW1 = 0;
inline constexpr std::size_t kS1 = 2;
inline constexpr std::size_t kTamS1 = 20;
inline constexpr std::size_t kW2 = 22;
inline constexpr std::size_t kS2 = 24;
inline constexpr std::size_t kTamS2 = 20;
inline constexpr std::size_t kS3 = 44;
inline constexpr std::size_t kTamS3 = 100;
inline constexpr std::size_t kW3 = 144;
inline constexpr std::size_t kReservado = 146;
inline constexpr std::size_t kTamReservado = 50;
inline constexpr std::size_t kS5 = 196;
inline constexpr std::size_t kTamS5 = 66;
inline constexpr std::size_t kW4 = 262;
inline constexpr std::size_t kTamanho = 264;
static_assert(kS1 + kTamS1 == kW2 && kS2 + kTamS2 == kS3 && kS3 + kTamS3 == kW3);
static_assert(kReservado + kTamReservado == kS5 && kS5 + kTamS5 == kW4 && kW4 + 2 == kTamanho);
}  // namespace loja

namespace associacao {
inline constexpr std::size_t kW1 = 0;
inline constexpr std::size_t kS1 = 2;
inline constexpr std::size_t kTamS1 = 7;
inline constexpr std::size_t kS2 = 9;
inline constexpr std::size_t kTamS2 = 9;
inline constexpr std::size_t kW2 = 18;
inline constexpr std::size_t kTamanho = 20;
static_assert(kS1 + kTamS1 == kS2 && kS2 + kTamS2 == kW2 && kW2 + 2 == kTamanho);
}  // namespace associacao

struct TDadosLoja {
  std::array<std::uint8_t, loja::kTamanho> bytes{};
};
static_assert(sizeof(TDadosLoja) == 264);

struct TDadosAssociacaoEmpresaGrupo {
  std::array<std::uint8_t, associacao::kTamanho> bytes{};
};
static_assert(sizeof(TDadosAssociacaoEmpresaGrupo) == 20);

// Fills `dados` (zeroed first) with the store record: the words w1..w4 and the texts s1, s2
// (RemoveFormato applied), s3 and s5, each cut on a character boundary to its field's width
// with no terminator beyond the zero fill. s4, s6 and s7 are accepted and not stored.
void MontaDadosExportaLoja(TDadosLoja& dados, std::uint16_t w1, std::string_view s1,
                           std::uint16_t w2, std::string_view s2, std::string_view s3,
                           std::uint16_t w3, std::string_view s4, std::string_view s5,
                           std::string_view s6, std::string_view s7, std::uint16_t w4);

// Fills `dados` (zeroed first) with the association record: w1, s1, s2, w2 as laid out above,
// texts cut on a character boundary to their field's width.
void MontaDadosExportaAssociacaoGrupoEmpresa(TDadosAssociacaoEmpresaGrupo& dados,
                                             std::uint16_t w1, std::string_view s1,
                                             std::string_view s2, std::uint16_t w2);

// Hands a copy of the 264 bytes of `dados` to ExportaDadosLoja. True when it answers > 0.
bool ExportaLoja(const TDadosLoja& dados);

// Hands a copy of the 20 bytes of `dados` to ExportaDadosAssociacao. True when it answers > 0.
bool ExportaAssociacao(const TDadosAssociacaoEmpresaGrupo& dados);

}  // namespace ferlun
