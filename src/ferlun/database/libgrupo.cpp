// The group checks used when importing establishment data.
#include "ferlun/database/libgrupo.h"

namespace ferlun {

namespace {
// The network whose establishment data are kept per card brand.
constexpr int kRedePorBandeira = 125;
}  // namespace

bool ExistCodigoGrupo(Apibanco& banco, std::string_view /*pasta*/, int rede,
                      std::string_view codigo) {
  return banco.ExisteCodigoEstabGrupo(rede, codigo);
}

bool ExistCodigoAdicionalGrupo(Apibanco& banco, std::string_view /*pasta*/, int rede,
                               std::string_view codigo) {
  return banco.ExisteCodigoEstabAdicionalGrupo(rede, codigo, {},
                                               TVerificaEstab::EstabECodigoADDCross);
}

bool ExistCodigoGenericoGrupo(Apibanco& banco, std::string_view /*pasta*/, int rede,
                              std::string_view codigo, int inicio, int tamanho) {
  return banco.ExisteCodigoGrupo(rede, codigo, inicio, tamanho);
}

bool TratamentoPorBandeira(int rede) { return rede == kRedePorBandeira; }

}  // namespace ferlun
