// Integrity hashes of configuration data: MD5 of the data together with the company, the
// installation's CNPJ and the network, as 32 upper-case hexadecimal characters.
//
// The hashes are unkeyed and the plain form concatenates its parts without separators: both
// are kept because other programs compare the stored values. Changing the installation's CNPJ
// changes every hash, so every stored hash stops matching.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace ferlun {

// The forms of the hash input.
inline constexpr int kFormaHashSimples = 0;   // UPPER(empresa) + cnpj + rede + dados
inline constexpr int kFormaHashRotulada = 1;  // labelled items (see CalculaHashDados)

// Returns the MD5 of the bytes of `texto` as 32 upper-case hexadecimal characters.
std::string ObtemHashMD5(std::string_view texto);

// The common worker. Hashes, without copying them, the bytes `dados` (the caller keeps them)
// with `empresa` in ASCII upper case (E), `cnpj` (C) and the decimal text of `rede` (R):
//   form 0: E + C + R + dados, with no separators;
//   form 1: "7:Empresa" <len E> ":" E "4:CNPJ" <len C> ":" C "5:CodIF" <len R> ":" R
//           "4:Info" <len dados> ":" dados, lengths in bytes as decimal text.
// Returns the hash; empty for any other form.
std::string CalculaHashDados(std::string_view cnpj, std::string_view empresa, int rede,
                             std::span<const std::byte> dados, int forma);

// Plain form over the bytes of `dados`.
std::string CalculaHashDados(std::string_view cnpj, std::string_view empresa, int rede,
                             std::string_view dados);

// Labelled form over "ex_" + extra + "_" + dados.
std::string CalculaHashDados(std::string_view cnpj, std::string_view empresa, int rede,
                             std::string_view dados, std::string_view extra);

// Plain form over the whole content of the file `caminho`. Empty when the file does not exist
// or cannot be read whole.
std::string CalculaHashArquivo(std::string_view cnpj, std::string_view empresa, int rede,
                               const std::filesystem::path& caminho);

}  // namespace ferlun
