// A company's file (config/<code>.cnf): its 689-byte record made, read and written the way the
// hub reads it (siteconf/company_file.h holds the layout).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ferlun/helpers/lib_exporta.h"
#include "siteconf/company_file.h"

namespace ferlun {

// The record of a company file.
using RegistroEmpresaCnf = std::span<std::uint8_t, BK_EMPRESACNF_TAMANHO>;

// Input of MontaTipoTerminal: A below 32, B below 128, C below 256; D zero or not.
struct TTERMINAL {
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::int32_t c = 0;
  std::int32_t d = 0;
};

// Fills `registro` with the record of a new company file: exactly the image the hub makes
// (BK_EmpresaCnfMontaImagem without additions).
void PreencherArquivoEmpresaCNF(RegistroEmpresaCnf registro);

// Returns the terminal-type text of `terminal`: 0x88844FD0 with bits 26-30 replaced by A,
// 19-25 by B and 9-16 by C, as 8 upper-case hexadecimal digits whose fourth is then "6" when D
// is not zero and "4" when it is ({2, 16, 39, 1} gives "88864FD0"). A, B or C negative or too
// large for its bits gives an empty text: no value is cut to fit.
std::string MontaTipoTerminal(const TTERMINAL& terminal);

// Reads the company file `caminho` into `registro`: at most its first 689 bytes, taken only
// when there are 688 or 689 of them and the version at offset 0 is at least 272 (what the hub
// reads); a 688-byte file leaves the record's last byte as it was. Returns true when taken;
// false, with `registro` unchanged, when the file is missing, unreadable or not such a file.
bool AbreLeArquivoEmpresaCNF(RegistroEmpresaCnf registro, std::string_view caminho);

// Only when the file `caminho` exists: replaces it whole with the 689 bytes of `registro`
// (written to a temporary file in the same folder, synced, renamed over it, so the hub never
// reads half a file), then ExportaLoja(`loja`). Returns true only when both succeed; the
// store record is not exported when the file was not written. `registro` and `loja` are only
// read.
bool AbreGravaArquivoEmpresaCNF(std::span<const std::uint8_t, BK_EMPRESACNF_TAMANHO> registro,
                                std::string_view caminho, const TDadosLoja& loja);

// With `substituir`, deletes the file `caminho` first (ExcluirArquivoEmpresaCNF). When it does
// not exist, creates it as a text file holding the line "vazio". Returns whether the file
// exists afterwards.
bool CriarArquivoEmpresaCNF(std::string_view caminho, bool substituir);

// Deletes the file `caminho` (ExcluirArquivo). Returns true when it no longer exists.
bool ExcluirArquivoEmpresaCNF(std::string_view caminho);

// Returns the path of company `codigo`'s file under `raiz` (config/<codigo>.cnf, an existing
// name found in any case); empty for a code CodigoEmpresaValido refuses.
std::string CaminhoArquivoEmpresa(std::string_view raiz, std::string_view codigo);

}  // namespace ferlun
