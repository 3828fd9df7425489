// Version texts of platform components compared, a module's priority against the network 21
// switch, and the screen switches of the installation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ferlun {

// Where ComparaPrioridade reads a module-information record.
inline constexpr std::size_t kInfoModuloNome = 11;   // name, at most 51 bytes, NUL-ended
inline constexpr std::size_t kTamInfoModuloNome = 51;
inline constexpr std::size_t kInfoModuloRede = 321;  // network code, u16 little-endian
inline constexpr std::size_t kTamInfoModuloMinimo = kInfoModuloRede + 2;

// Compares two versions of up to five dot-separated fields, each as a whole number; a missing,
// blank or non-numeric field counts as 0 and fields after the fifth are ignored. Returns -1
// when `primeira` is lower, 1 when higher, 0 when equal ("1.2" equals "1.2.0.0", "1.10" is
// higher than "1.9").
int ComparaVersaoStr(std::string_view primeira, std::string_view segunda);

// True when `atual` is at least `minima` in its first three fields compared as numbers, in
// order ("3.13" passes "3.2"; "3.2" does not pass "3.13"); the fourth field is not compared.
bool ComparaVersaoMinima(std::string_view minima, std::string_view atual);

// The priority of the module whose information record is `modulo` (only read): 0 when its
// network code is not 21 or the record is shorter than kTamInfoModuloMinimo bytes. Otherwise,
// with [Banrisul] Versao = "500" in config/kovracfg.ini under `raiz`, 1 for a module named
// "VERO" (in any case) and 255 for another; without it, 1 for "BANRISUL" and 255 for another.
int ComparaPrioridade(std::span<const std::uint8_t> modulo, std::string_view raiz);

// [<numero>] ativo of config/kovrarty.ini under `raiz`, as a number other than 0; false when
// missing.
bool MostraTelaRetry(std::string_view raiz, int numero);

// [<numero>] ativo of config/kovrarfs.ini under `raiz`, as MostraTelaRetry reads it.
bool MostraTelaRefreshConf(std::string_view raiz, int numero);

}  // namespace ferlun
