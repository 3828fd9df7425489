// Libgrupo: the group checks used when importing establishment data, and which networks are
// treated per card brand. Thin forms over an open Apibanco.
#pragma once

#include <string_view>

#include "ferlun/database/apibanco.h"

namespace ferlun {

// Apibanco::ExisteCodigoEstabGrupo(rede, codigo) of `banco`. `pasta` (a configuration folder)
// is accepted and not used.
bool ExistCodigoGrupo(Apibanco& banco, std::string_view pasta, int rede,
                      std::string_view codigo);

// Apibanco::ExisteCodigoEstabAdicionalGrupo(rede, codigo, "", EstabECodigoADDCross) of
// `banco`: true when a group has `codigo` as its establishment or additional code on `rede`.
// `pasta` is accepted and not used.
bool ExistCodigoAdicionalGrupo(Apibanco& banco, std::string_view pasta, int rede,
                               std::string_view codigo);

// Apibanco::ExisteCodigoGrupo(rede, codigo, inicio, tamanho) of `banco`. `pasta` is accepted
// and not used.
bool ExistCodigoGenericoGrupo(Apibanco& banco, std::string_view pasta, int rede,
                              std::string_view codigo, int inicio, int tamanho);

// True only for network 125, whose establishment data are kept per card brand.
bool TratamentoPorBandeira(int rede);

}  // namespace ferlun
