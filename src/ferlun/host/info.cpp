// The package's side of its host.
#include "ferlun/host/info.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ferlun/ini/kovra_ini.h"

// The host's callback type is declared with the entry points.
#include "ferlun/ferlun.h"

namespace ferlun {

bool PreencheInfoModulo(std::span<std::uint8_t> r) {
  namespace im = info_modulo;
  // A shorter span is refused before any byte is written, so the caller's buffer stays as it was.
  if (r.size() < im::kTamanho) return false;
  r = r.first(im::kTamanho);
  // Only the record's own bytes are zeroed; any bytes past kTamanho stay the caller's, and every
  // unwritten field stays zero.
  std::fill(r.begin(), r.end(), std::uint8_t{0});
  GravaTexto(r, im::kVersao, kVersaoModulo);
  GravaTexto(r, im::kNomeCurto, kNomeRede);
  GravaTexto(r, im::kDescricao, kDescricaoModulo);
  GravaU16(r, im::kModulo, kNumeroModulo);
  GravaU16(r, im::kRede, static_cast<std::uint16_t>(kCodigoRede));
  GravaU16(r, im::kNumero323, 0);
  GravaU16(r, im::kNumero325, 100);
  GravaTexto(r, im::kTexto327, "");
  GravaU16(r, im::kNumeroTelas, 1);
  GravaTexto(r, im::kCaptionTela, kCaptionTela);
  GravaU16(r, im::kNumero427, 1);
  GravaU16(r, im::kNumero429, 0);
  GravaTexto(r, im::kClasseTela, kClasseTela);
  GravaTexto(r, im::kTituloJanela, kTituloJanela);
  GravaU16(r, im::kNumero10383, 3);
  GravaU16(r, im::kNumero10430, 2);
  return true;
}

bool InfoHost::CallBackInformacoes(std::span<const std::uint8_t> registro) {
  // A longer record is accepted, with only its first tab_cb_.size() bytes kept.
  if (registro.size() < tab_cb_.size()) return false;
  std::memcpy(tab_cb_.data(), registro.data(), tab_cb_.size());
  controle_cb_ = true;
  return true;
}

void InfoHost::Desliga() {
  controle_cb_ = false;
  tab_cb_.fill(0);
}

std::string InfoHost::CallBack(int indice, std::int32_t codigo, std::string_view texto) const {
  // Any index but 0, or callbacks off, returns the text without reading TabCB.
  if (indice != 0 || !controle_cb_) return std::string(texto);
  void* ponteiro = LePonteiro(tab_cb_, tab_callback::kFuncaoCallBack);
  if (ponteiro == nullptr) return std::string(texto);
  FERLUN_FUNCAO_CALLBACK funcao = nullptr;
  static_assert(sizeof(funcao) == sizeof(ponteiro));
  // The stored pointer is copied bitwise into the function-pointer type, whose size the
  // static_assert ties to it.
  std::memcpy(&funcao, &ponteiro, sizeof(funcao));
  // A 300-character text gets 301 bytes, so it and its zero still fit.
  std::vector<char> buffer(std::max(kTamBufferCallBack, texto.size() + 1), '\0');
  std::memcpy(buffer.data(), texto.data(), texto.size());
  funcao(0, codigo, buffer.data());
  // When the host leaves no zero, the whole buffer becomes the result.
  const auto fim = std::find(buffer.begin(), buffer.end(), '\0');
  return std::string(buffer.begin(), fim);
}

std::string VerifCodEstabelecimento(const std::string& raiz, std::string_view empresa) {
  // A company code that cannot form a path gives empty text before any file is opened.
  if (!EmpresaParaCaminho(empresa).valida) return "";
  TKovraIni ini(raiz, std::string(empresa), "dorn");
  return ini.LeVar("Geral", "CodigoEstabelecimento", "");
}

}  // namespace ferlun
