// The C entry points of libferlun.so.
#include <mutex>

#include "ferlun/ferlun.h"
#include "ferlun/helpers/caminho.h"
#include "ferlun/helpers/texto_utf8.h"
#include "ferlun/messages/catalogo_msg.h"

namespace {

// The package's catalogue: built on first use, gone when the package is unloaded. Entry points
// may be called from any thread of the host, so every use holds the lock.
struct EstadoPacote {
  std::mutex mu;
  ferlun::CatalogoMsg catalogo;
};

EstadoPacote& Estado() {
  static EstadoPacote estado;
  return estado;
}

}  // namespace

extern "C" int32_t LeMensagens(char* texto, uint32_t tamanho, int32_t numero) {
  if (texto == nullptr || tamanho == 0) return 0;
  try {
    EstadoPacote& e = Estado();
    std::lock_guard lock(e.mu);
    return static_cast<int32_t>(ferlun::CopiaTextoC(e.catalogo.Texto(numero), texto, tamanho));
  } catch (...) {
    texto[0] = '\0';
    return FERLUN_ERRO;
  }
}

extern "C" int32_t CarregaMsg(void) {
  try {
    EstadoPacote& e = Estado();
    std::lock_guard lock(e.mu);
    return e.catalogo.CarregaMsg(ferlun::RaizKovraPadrao());
  } catch (...) {
    return FERLUN_ERRO;
  }
}

extern "C" int32_t CarregaPacote(void) { return 0; }

extern "C" int32_t DescarregaPacote(void) { return 0; }

extern "C" void ObtemInformacoes(uint8_t* registro) { (void)registro; }

extern "C" const uint8_t* CallBackInformacoes(const uint8_t* registro) { return registro; }

extern "C" int32_t DadosEmpresa(uint8_t* dados) {
  (void)dados;
  return FERLUN_ERRO;
}

extern "C" void* CriaTela(const char* classe, void* pai) {
  (void)classe;
  (void)pai;
  return nullptr;
}
