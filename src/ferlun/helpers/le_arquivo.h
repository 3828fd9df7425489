// Reading a whole file without ever raising: the one reader every helper of the package uses.
#pragma once

#include <string>

namespace ferlun {

// Reads the whole regular file `caminho` (a Linux path) into `conteudo`, which it replaces.
// Returns true when every byte up to the end of the file was read. Returns false, `conteudo`
// then empty, when the file is missing, is not a regular file (a folder, a device, a pipe),
// cannot be opened, or a read fails part way (an I/O error, a file on a share that went
// away); an allocation failure is a false as well. Never throws. Interrupted calls are
// retried. Goes through the runtime's file-call table (qxpr/file_syscalls.h), so tests may
// make any of its calls fail.
bool LeArquivoInteiro(const std::string& caminho, std::string& conteudo) noexcept;

}  // namespace ferlun
