// The package's side of its host: the module description it hands out, the copy of the host's
// service record and the callbacks sent through it, and the company's establishment code as the
// host asks for it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ferlun/host/registros_host.h"

namespace ferlun {

// The texts and numbers of the module description.
inline constexpr std::string_view kVersaoModulo = "1.2.0.2";
inline constexpr std::string_view kNomeRede = "Dorn";
inline constexpr std::string_view kDescricaoModulo =
    "Configurador da rede Dorn.\n\n\n\n\n\n(Kovra)";
inline constexpr std::uint16_t kNumeroModulo = 220;
inline constexpr int kCodigoRede = 229;
inline constexpr std::string_view kCaptionTela = "Estabelecimento";
inline constexpr std::string_view kClasseTela = "TFormEstabelecimento_220229";
inline constexpr std::string_view kTituloJanela = "Configurador Dorn.";

// Zeroes `registro` (a TInfoModulo: at least info_modulo::kTamanho bytes; a shorter span is
// left untouched and false returned) and writes every field of the description. True when
// written.
bool PreencheInfoModulo(std::span<std::uint8_t> registro);

// The codes of the host's callbacks.
enum CodigoCallBack : std::int32_t {
  kCbRetornar = 0,          // empty: the screen closes
  kCbExibida = 1,           // empty: the screen finished showing
  kCbAjuda = 100,           // status-line help text of the field gaining or losing focus
  kCbEmpresa = 300,         // company code selected
  kCbCodigoAtual = 301,     // writable: current code (8 characters); the host may name one
  kCbModoAcesso = 501,      // writable: "0"; the host may write "8" (fixed) or "2" (read-only)
  kCbGrupo = 505,           // group code selected
  kCbGrupoAtual = 506,      // writable: current group code; the host may name one
  kCbTipoSelecao = 507,     // writable: "1" company, "0" group
  kCbSelecionado = 508,     // "1" company or "0" group, after a selection
  kCbSelecao = 509,         // "1", at show and after a selection
  kCbTrataGrupos = 510,     // writable: "0"
};

// Capacity of the text buffer handed with every callback; the host writes within it.
inline constexpr std::size_t kTamBufferCallBack = 256;

// Unit Info's state: whether callbacks are enabled (bControleCB) and the copy of the host's
// service record (TabCB). One per loaded package.
class InfoHost {
 public:
  // Callbacks disabled, TabCB zeroed.
  InfoHost() = default;

  // Copies the first tab_callback::kTamanho bytes of `registro` into TabCB and enables
  // callbacks. False (nothing changed) when `registro` is shorter.
  bool CallBackInformacoes(std::span<const std::uint8_t> registro);

  // Disables callbacks and zeroes TabCB (the package is being unloaded).
  void Desliga();

  bool bControleCB() const { return controle_cb_; }
  std::span<const std::uint8_t, tab_callback::kTamanho> TabCB() const { return tab_cb_; }

  // The operator's level from TabCB (0 before the record was received).
  std::int16_t NivelUsuario() const { return LeI16(tab_cb_, tab_callback::kNivelUsuario); }

  // Sends `codigo` with `texto` to the host: only when `indice` is 0, callbacks are enabled
  // and TabCB holds a function. The host gets a zero-filled buffer of at least
  // kTamBufferCallBack bytes (longer when `texto` needs it) holding `texto` and its zero, and
  // may overwrite it in place. Returns the buffer's text as the host left it, up to its first
  // zero within the buffer; `texto` unchanged when nothing was sent. Whatever the host's
  // function throws reaches the caller.
  std::string CallBack(int indice, std::int32_t codigo, std::string_view texto) const;

 private:
  bool controle_cb_ = false;
  std::array<std::uint8_t, tab_callback::kTamanho> tab_cb_{};
};

// The establishment code of `empresa`: [Geral] CodigoEstabelecimento of its Dorn file under
// `raiz`; "" when missing or the company code cannot name a path.
std::string VerifCodEstabelecimento(const std::string& raiz, std::string_view empresa);

}  // namespace ferlun
