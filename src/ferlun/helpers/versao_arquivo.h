// Version numbers of the installation's files. A program or library of the installation
// carries its version as an ELF note (owner "KOVRA", type 1, four 32-bit little-endian numbers:
// major, minor, release, build), added at build time; it is read from the file without loading
// it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ferlun {

// The note: owner, type and description size.
inline constexpr std::string_view kNotaVersaoDono = "KOVRA";
inline constexpr std::uint32_t kNotaVersaoTipo = 1;
inline constexpr std::uint32_t kNotaVersaoTamanho = 16;

using NumerosVersao = std::array<std::uint32_t, 4>;

// Returns the version note of `arquivo`, the whole content of a 64-bit little-endian ELF file;
// nothing when it is not one, carries no such note, or any header, section or note reaches
// past its end. Only `arquivo` is read.
std::optional<NumerosVersao> LeNotaVersao(std::span<const std::uint8_t> arquivo);

// Returns the version of the file `caminho` ('\' taken as '/') as "a.b.c.d", read with the
// rules of LeNotaVersao (only the headers and the note sections are read, each checked against
// the file's size); "" when the file cannot be read or has no version.
std::string GetVersion(std::string_view caminho);

// Returns the version of the file `caminho` formatted "%u.%u.%u.%u"; "" as GetVersion.
std::string VersaoArquivo(std::string_view caminho);

// Returns the version of the running program's own executable file (/proc/self/exe); "" when
// it has none.
std::string strBuildInfo();

// Returns the version of the file this code was loaded from (the package's shared library when
// it runs inside one, found with dladdr; the program itself when linked in); "" when none.
std::string VersaoPacote();

}  // namespace ferlun
