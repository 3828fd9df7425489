// Files and folders of the configuration screens: deleting, sizing, copying, listing and
// compacting. Paths may be written the Windows way ('\' is taken as '/'). Nothing here follows
// a symbolic link out of a folder: a link met while listing or deleting is never entered, and
// deleting one removes the link itself.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferlun {

// Deletes the file `caminho` (a link is removed, not its target). Returns true when the name
// is gone afterwards (also when it never existed); false when it is still there (a folder, no
// permission). Nothing is scheduled for later.
bool ExcluirArquivo(std::string_view caminho);

// Returns the size in bytes of the file `caminho`; 0 when it is missing or not a regular file.
std::int64_t TamanhoArquivo(std::string_view caminho);

// Copies the whole content of `origem` into `destino`, creating it or replacing it whole (a
// reader never sees a short file). Returns true on success; false when `origem` cannot be read
// or `destino` cannot be written, `destino` then left as it was.
bool CopyFile(std::string_view origem, std::string_view destino);

// Adds to `lista` the paths (folder + "/" + name) of the regular files matching `mascara`, a
// folder and a name pattern ("pasta/*.txt"; '*' and '?' wildcards, case ignored; "*.*" takes
// every file, also one without an extension), in the order the folder lists them; with
// `recursivo` the subfolders are searched too. Links are neither listed nor entered. Returns
// false when the folder (or a subfolder) cannot be read; what was found stays in `lista`.
bool ListaArquivos(std::string_view mascara, bool recursivo, std::vector<std::string>& lista);

// Adds to `lista` `pasta` + "/" + name for each subfolder of `pasta` (links to folders are
// not subfolders). Returns false when `pasta` cannot be read.
bool ListaSubPastas(std::string_view pasta, std::vector<std::string>& lista);

// Deletes `pasta` with its files and subfolders. A link inside is removed as a link; its
// target is never touched, and `pasta` itself being a link is refused. Returns true when the
// folder is gone; false on the first failure (what was already deleted stays deleted).
bool ApagaPasta(std::string_view pasta);

// Deletes the entries of `pasta` whose name matches `mascara` (wildcards as in ListaArquivos):
// files and links always, subfolders (with their content) only when `com_pastas`. Listed and
// deleted in-process; no shell, no confirmation. `janela` is the caller's window, unused here.
// Returns true when every matching entry was deleted.
bool DelFilesFromDir(std::string_view pasta, std::string_view mascara, const void* janela,
                     bool com_pastas);

// Returns the index of the first path of `caminhos` that does not exist; -1 when all do.
int VerificaArquivos(const std::vector<std::string>& caminhos);

// Returns the creation time of `caminho` (its birth time when the file system keeps one, else
// its last status change); nothing when it does not exist.
std::optional<std::time_t> DataDeCriacao(std::string_view caminho);

// Returns the creation time of the file `caminho` (as DataDeCriacao) as a packed local date and
// time (bits 25-31 year - 1980, 21-24 month, 16-20 day, 11-15 hour, 5-10 minute, 0-4 second / 2);
// -1 when it is missing, is a folder, or its time lies outside 1980-2107.
std::int32_t FileAgeCreate(std::string_view caminho);

// Rewrites the INI file `caminho` without every key whose value (trimmed) is empty or equals
// `valor`; sections, comments and other lines stay as they are. The file is replaced whole.
// Returns true on success (also when nothing was removed); false when it cannot be read or
// written, the file then left as it was.
bool CompactaINI(std::string_view caminho, std::string_view valor);

// True when `nome` matches `padrao`: '*' any run of characters, '?' one character, ASCII case
// ignored; "*.*" matches every name.
bool CasaMascara(std::string_view nome, std::string_view padrao);

}  // namespace ferlun
