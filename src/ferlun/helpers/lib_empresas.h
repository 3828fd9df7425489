// The installation's companies: single or multi-company, duplicate establishment codes, which
// company files exist and the per-company folders.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ferlun {

// Receives the text of an event-log entry about a company file that was skipped.
using AvisoEmpresa = std::function<void(std::string_view texto)>;

// True when `codigo` may name a company in a path: exactly 8 ASCII letters or digits.
bool CodigoEmpresaValido(std::string_view codigo);

// True when config/kovracfg.ini under `raiz` says [config] TipoConfKovra = "multiempresa" in
// any case; a missing file or value counts as single-company.
bool KovraMultiEmpresa(std::string_view raiz);

// True when config/kovracfg.ini under `raiz` says [config] PermiteDuplEstab = "sim" in any case
// and config/conflog.ini does not say [log] TipoLog = "3"; false otherwise (missing = "NAO").
bool PermiteDuplicidadeEstabelecimento(std::string_view raiz);

// True when the file of company `codigo` (config/<codigo>.cnf under `raiz`, the name found in
// any case) exists. False for a code CodigoEmpresaValido refuses.
bool ExisteEmpresa(std::string_view raiz, std::string_view codigo);

// Replaces `lista` with the companies of the installation at `raiz`: the regular files of
// config/ named <8 ASCII letters or digits>.cnf (extension in any case) whose first two bytes
// are 272 as a little-endian 16-bit number, each given as its 8 characters in upper case, in
// the order the folder lists them. A file that cannot be opened or read is skipped: `aviso`
// (when set) receives the text of an event-log entry naming it, and the enumeration goes on.
// Returns the size of `lista`; 0 with `lista` empty when the folder cannot be listed.
int LerEmpresas(std::string_view raiz, std::vector<std::string>& lista,
                const AvisoEmpresa& aviso = {});

// Creates config/empresas/ and config/empresas/<codigo>/ under `raiz` when missing, in the
// spelling the hub looks them up by. Returns true when both exist afterwards;
// false, creating nothing, for a code CodigoEmpresaValido refuses, or when a creation failed.
bool CriarPastaEmpresa(std::string_view codigo, std::string_view raiz);

}  // namespace ferlun
