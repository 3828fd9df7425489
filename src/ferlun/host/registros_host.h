// The three records the package exchanges with its host, as fixed byte layouts: the module
// description TInfoModulo (filled by ObtemInformacoes), the host's service record TTabCallBack
// (handed over by CallBackInformacoes) and the bulk establishment data TDadosCfg (passed to
// DadosEmpresa). Integers are little-endian; texts are zero-terminated within their width; the
// pointers inside the records are 8 bytes and unaligned, so they are copied with memcpy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "qxpr/byte_order.h"

namespace ferlun {

// A field of a record: its offset and width in bytes.
struct CampoRegistro {
  std::size_t offset;
  std::size_t largura;
  constexpr std::size_t fim() const { return offset + largura; }
};

inline constexpr std::size_t kTamPonteiro = 8;
static_assert(sizeof(void*) == kTamPonteiro, "the records hold 8-byte pointers");

// --- TInfoModulo (10 463 bytes; the host owns it) ---

namespace info_modulo {
inline constexpr std::size_t kTamanho = 10463;
inline constexpr CampoRegistro kVersao{0, 11};
inline constexpr CampoRegistro kNomeCurto{11, 51};
inline constexpr CampoRegistro kDescricao{62, 257};
inline constexpr CampoRegistro kModulo{319, 2};         // 220
inline constexpr CampoRegistro kRede{321, 2};           // 229, the network code
inline constexpr CampoRegistro kNumero323{323, 2};      // 0
inline constexpr CampoRegistro kNumero325{325, 2};      // 100
inline constexpr CampoRegistro kTexto327{327, 65};      // empty
inline constexpr CampoRegistro kNumeroTelas{392, 2};    // 1
inline constexpr CampoRegistro kCaptionTela{394, 33};
inline constexpr CampoRegistro kNumero427{427, 2};      // 1
inline constexpr CampoRegistro kNumero429{429, 2};      // 0
inline constexpr CampoRegistro kClasseTela{435, 33};
inline constexpr CampoRegistro kTituloJanela{9944, 439};  // up to the next field
inline constexpr CampoRegistro kNumero10383{10383, 2};  // 3
inline constexpr CampoRegistro kNumero10430{10430, 2};  // 2
static_assert(kNomeCurto.offset == kVersao.fim() && kDescricao.offset == kNomeCurto.fim());
static_assert(kModulo.offset == kDescricao.fim() && kNumeroTelas.offset == kTexto327.fim());
static_assert(kCaptionTela.offset == kNumeroTelas.fim() && kNumero427.offset == kCaptionTela.fim());
static_assert(kTituloJanela.fim() == kNumero10383.offset);
static_assert(kNumero10430.fim() <= kTamanho);
}  // namespace info_modulo

// --- TTabCallBack (111 bytes; the package keeps a copy) ---

namespace tab_callback {
inline constexpr std::size_t kTamanho = 111;
inline constexpr CampoRegistro kNivelUsuario{63, 2};            // i16
inline constexpr CampoRegistro kFuncaoCallBack{67, kTamPonteiro};  // pointer
static_assert(kFuncaoCallBack.fim() <= kTamanho);
}  // namespace tab_callback

// --- TDadosCfg (25 bytes; the host owns it and the text buffer it points to) ---

namespace dados_cfg {
inline constexpr std::size_t kTamanho = 25;
inline constexpr CampoRegistro kOperacao{0, 2};   // u16: 0 list, 1 import, 2 delete, 3 codes
inline constexpr CampoRegistro kResultado{2, 2};  // i16
inline constexpr CampoRegistro kEmpresa{4, 9};    // 8 characters and a zero
inline constexpr CampoRegistro kTamBuffer{13, 4};  // i32
inline constexpr CampoRegistro kBuffer{17, kTamPonteiro};  // pointer to the text buffer
static_assert(kEmpresa.offset == kResultado.fim() && kTamBuffer.offset == kEmpresa.fim());
static_assert(kBuffer.offset == kTamBuffer.fim() && kBuffer.fim() == kTamanho);
}  // namespace dados_cfg

// --- Helpers over a record's bytes (the span must hold the whole record) ---

// The u16 / i16 / i32 of `campo`.
inline std::uint16_t LeU16(std::span<const std::uint8_t> r, CampoRegistro campo) {
  return qxpr::LoadLE16(r, campo.offset);
}
inline std::int16_t LeI16(std::span<const std::uint8_t> r, CampoRegistro campo) {
  return static_cast<std::int16_t>(qxpr::LoadLE16(r, campo.offset));
}
inline std::int32_t LeI32(std::span<const std::uint8_t> r, CampoRegistro campo) {
  return static_cast<std::int32_t>(qxpr::LoadLE32(r, campo.offset));
}
inline void GravaU16(std::span<std::uint8_t> r, CampoRegistro campo, std::uint16_t v) {
  qxpr::StoreLE16(r, campo.offset, v);
}
inline void GravaI16(std::span<std::uint8_t> r, CampoRegistro campo, std::int16_t v) {
  qxpr::StoreLE16(r, campo.offset, static_cast<std::uint16_t>(v));
}
inline void GravaI32(std::span<std::uint8_t> r, CampoRegistro campo, std::int32_t v) {
  qxpr::StoreLE32(r, campo.offset, static_cast<std::uint32_t>(v));
}

// The text of `campo`: its bytes up to the first zero within the field (the whole field when
// it holds none).
inline std::string LeTexto(std::span<const std::uint8_t> r, CampoRegistro campo) {
  const auto bytes = r.subspan(campo.offset, campo.largura);
  std::size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(bytes.data()), n);
}

// Writes `texto` into `campo`, cut to leave room for its zero, the rest of the field zeroed.
inline void GravaTexto(std::span<std::uint8_t> r, CampoRegistro campo, std::string_view texto) {
  auto bytes = r.subspan(campo.offset, campo.largura);
  std::memset(bytes.data(), 0, bytes.size());
  const std::size_t n = texto.size() < bytes.size() ? texto.size() : bytes.size() - 1;
  std::memcpy(bytes.data(), texto.data(), n);
}

// The pointer held in `campo` (8 bytes, unaligned).
inline void* LePonteiro(std::span<const std::uint8_t> r, CampoRegistro campo) {
  void* p = nullptr;
  const auto bytes = r.subspan(campo.offset, kTamPonteiro);
  std::memcpy(&p, bytes.data(), kTamPonteiro);
  return p;
}
inline void GravaPonteiro(std::span<std::uint8_t> r, CampoRegistro campo, const void* p) {
  auto bytes = r.subspan(campo.offset, kTamPonteiro);
  std::memcpy(bytes.data(), &p, kTamPonteiro);
}

}  // namespace ferlun
