// Where the configuration database lives and which installation it belongs to.
#pragma once

#include <filesystem>
#include <string>

namespace ferlun {

// The CNPJ of an installation that has none configured.
inline constexpr char kCnpjKovraPadrao[] = "00.000.000/0000-00";

// Path of the configuration database under the installation root `raiz`:
// <raiz>/config/kovrabase/kovrabase.db.
std::filesystem::path ArquivoKovrabase(const std::filesystem::path& raiz);

// Returns the installation's CNPJ: key CnpjKovra of section [Config] of
// <raiz>/config/kovracfg.ini (the file found in any case of its name) formatted
// NN.NNN.NNN/NNNN-NN when it passes VerificaCNPJ; else kCnpjKovraPadrao. The CNPJ is part of
// every configuration hash: changing it makes every stored hash stop matching.
std::string LeCnpjKovra(const std::filesystem::path& raiz);

}  // namespace ferlun
