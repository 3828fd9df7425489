// TIniSeg: a segment file open through the package's engine.
#include "ferlun/ini/iniseg.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>

#include "ferlun/helpers/dialogo.h"
#include "ferlun/helpers/texto_utf8.h"
#include "ferlun/messages/catalogo_msg.h"
#include "ferlun/messages/diretivas_formato.h"
#include "ferlun/messages/tabela_msg_modulos.h"

namespace ferlun {
namespace {

// Message numbers looked up through TextoMsg, which indexes the built-in table from 1.
constexpr int kMsgAtencao = 8;
constexpr int kMsgFaltaArquivoSeguranca = 309;
constexpr int kMsgFalhaAbrirArquivo = 310;

// Keeps at most `limite` bytes, using the cut length CorteUtf8 gives so that no multibyte
// character is split.
std::string Corta(std::string_view texto, std::size_t limite) {
  return std::string(texto.substr(0, CorteUtf8(texto, limite)));
}

std::string_view TextoMsg(const CatalogoMsg* catalogo, int numero) {
  // Without a catalog the built-in table is used, and numero 8 reads its entry at index 7.
  return catalogo != nullptr ? catalogo->Texto(numero) : Tabela_Msg_Modulos()[numero - 1].texto;
}

// Message `numero` filled in with `args`. The text used must ask for exactly `diretivas`;
// otherwise the original text is used (it does).
template <typename... Args>
std::string MensagemFormatada(const CatalogoMsg* catalogo, int numero, std::string_view diretivas,
                              Args... args) {
  std::string formato(TextoMsg(catalogo, numero));
  // A catalog text whose directives, as DiretivasFormato lists them, differ from `diretivas` could
  // mismatch the arguments passed below, so the built-in text is used instead.
  if (DiretivasFormato(formato) != std::optional<std::string>(diretivas)) {
    formato = std::string(Tabela_Msg_Modulos()[numero - 1].texto);
  }
  // The first pass only measures: snprintf with a null buffer returns the length needed. A
  // negative result falls back to the unformatted text.
  const int n = std::snprintf(nullptr, 0, formato.c_str(), args...);
  if (n < 0) return formato;
  // One extra byte holds the NUL that snprintf writes; the resize then drops it.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), formato.c_str(), args...);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

TIniSeg::TIniSeg(std::string_view arquivo, std::string_view chave, AvisoSegmento aviso,
                 MotorSegmento::Espera espera)
    : arquivo_(Corta(arquivo, kMaxNomeSegmento)),
      chave_(Corta(chave, kMaxChaveSegmento)),
      aviso_(aviso),
      espera_(std::move(espera)) {
  // Load_MKMem_DLL returns true here, so kSegmentoSemMotor is used only when binding reports
  // false. Any negative handle from AbrirArquivo also leads to the warning.
  handle_ =
      Load_MKMem_DLL() ? motor_->AbrirArquivo(arquivo_.c_str(), chave_.c_str()) : kSegmentoSemMotor;
  if (handle_ < 0) AvisaFalha();
}

TIniSeg::~TIniSeg() {
  // The handle is passed to the engine even when negative. The engine is freed only after the
  // close, because the handle belongs to it.
  if (motor_ != nullptr) motor_->FecharArquivo(handle_.load());
  UnLoad_MKMem_DLL();
}

void TIniSeg::AvisaFalha() {
  // Beeps only in a widget application; a console QCoreApplication, or no application at all, gets
  // no beep.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) QApplication::beep();
  if (aviso_.dialogo == nullptr) return;
  PedidoDialogo pedido;
  pedido.titulo = std::string(TextoMsg(aviso_.catalogo, kMsgAtencao));
  pedido.icone = IconeDialogo::kErro;
  // The message is chosen by the handle. kSegmentoSemMotor gets message 309 with the handle. Any
  // other negative handle gets message 310 with the file name and the handle, for example -2 for a
  // missing file.
  pedido.texto =
      handle_.load() == kSegmentoSemMotor
          ? MensagemFormatada(aviso_.catalogo, kMsgFaltaArquivoSeguranca, "d", int{handle_.load()})
          : MensagemFormatada(aviso_.catalogo, kMsgFalhaAbrirArquivo, "s|d", arquivo_.c_str(),
                              int{handle_.load()});
  aviso_.dialogo->Mostra(pedido);
}

std::string TIniSeg::LerString(std::string_view secao, std::string_view chave,
                               std::string_view padrao) {
  // The default is cut to 128 bytes before the engine sees it and the result to 255 bytes
  // afterwards, so a returned default never exceeds 128 bytes.
  const std::string def = Corta(padrao, kMaxPadraoSegmento);
  if (motor_ == nullptr) return Corta(def, kMaxTextoSegmento);
  const std::string sec(secao);
  const std::string key(chave);
  char valor[kBufferValorSegmento];
  // The engine fills `valor` with the value, or with `def` when the key is missing or the handle
  // is out of range.
  motor_->LerArquivoVar(handle_.load(), sec.c_str(), key.c_str(), valor, sizeof valor, def.c_str());
  return Corta(valor, kMaxTextoSegmento);
}

bool TIniSeg::EscreverString(std::string_view secao, std::string_view chave,
                             std::string_view valor) {
  // The lock keeps the write, close and reopen of one call from interleaving with another
  // EscreverString on the same instance. Reads take no lock and see handle_ through its atomic
  // loads.
  std::lock_guard lock(escrita_);
  if (motor_ == nullptr) return false;
  const std::string sec(secao);
  const std::string key(chave);
  const std::string val(valor);
  // The write goes by file name and key rather than by handle, so it works with a negative handle
  // too. A file that did not exist yet is created this way.
  if (motor_->EscreverArquivoVar(arquivo_.c_str(), chave_.c_str(), sec.c_str(), key.c_str(),
                                 val.c_str()) != 1) {
    return false;
  }
  // Reopened after a write so that later reads see the new content. The new handle replaces the
  // old one even when it is negative.
  motor_->FecharArquivo(handle_.load());
  handle_ = motor_->AbrirArquivo(arquivo_.c_str(), chave_.c_str());
  return true;
}

void TIniSeg::LerSections(std::vector<std::string>& lista) {
  if (motor_ == nullptr) return;
  std::string buffer(kBufferSecoesSegmento, '\0');
  // The engine returns a count of NUL-terminated names packed one after another. A zero or
  // negative count adds nothing to `lista`.
  const int n = motor_->LerArquivoSecs(handle_.load(), buffer.data(), buffer.size());
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) {
    const std::string_view nome(buffer.data() + at);
    lista.emplace_back(nome);
    at += nome.size() + 1;
  }
}

std::string TIniSeg::ExtractTempDir(const std::string& raiz) { return raiz + "/tmp"; }

bool TIniSeg::Load_MKMem_DLL() {
  // Binds at most one engine: a second call keeps the existing one.
  if (motor_ == nullptr) motor_ = std::make_unique<MotorSegmento>(espera_);
  return motor_ != nullptr;
}

void TIniSeg::UnLoad_MKMem_DLL() { motor_.reset(); }

}  // namespace ferlun
