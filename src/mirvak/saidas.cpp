// The handlers' outputs.
#include "mirvak/saidas.h"

#include "basico/pdv_channel.h"
#include "mirvak/kov_channel.h"

namespace mirvak {
namespace {

SaidasPdv g_saidas{};

}  // namespace

void DefineSaidasPdv(const SaidasPdv& saidas) { g_saidas = saidas; }

void EnviaPdv(void* msg, std::size_t length) {
  (g_saidas.envia_pdv != nullptr ? g_saidas.envia_pdv : EnviaELimpaPdv)(msg, length);
}

void EnviaKov(void* msg, std::size_t length) {
  (g_saidas.envia_kov != nullptr ? g_saidas.envia_kov : EnviaELimpaKov)(msg, length);
}

QX_LogContexto* LogSaidas() { return g_saidas.log; }

}  // namespace mirvak
