// `kovctl instalacao`: lays out a new installation root.
#include "kovctl/instalacao_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "biblkovra/queue_cipher.h"
#include "protection/os_key_store.h"
#include "qxpr/file.h"
#include "qxpr/result.h"

namespace kovctl {
namespace {

constexpr std::string_view kUsage =
    "usage: kovctl instalacao criar <root> [--chave-cofre] [--forcar]\n"
    "  lays out a new installation: its folders, config/kovracfg.ini, config/conflog.ini and\n"
    "  the queue key; --chave-cofre also creates the key store's key in <root>/keystore.\n"
    "  A root that holds an installation is refused; --forcar adds only what is missing.\n";

constexpr mode_t kFolderMode = kInstalacaoModoPasta;
constexpr mode_t kSettingsMode = 0640;
constexpr const auto& kFolders = kInstalacaoPastas;

// The default settings: one company per hub process, the day turnover at 06:00, a stop that
// lets the legs in flight finish for 10 s, and the transaction log in the root's "log" folder.
constexpr std::string_view kKovracfg =
    "; The installation's settings (docs/operations.md).\n"
    "[Config]\n"
    "TipoConfKovra=monoempresa\n"
    "[HoraTransicao]\n"
    "Mirvak=060000\n"
    "[Mirvak]\n"
    "TempoParadaSegundos=10\n";
constexpr std::string_view kConflog =
    "; The transaction log: the day files under the root's \"log\" folder.\n"
    "[Log]\n"
    "PathLogsKovra=/kovra/./log\n";

struct SettingsFile {
  std::string_view path;  // under the root
  std::string_view text;
};
constexpr std::array kSettings{
    SettingsFile{"config/kovracfg.ini", kKovracfg},
    SettingsFile{"config/conflog.ini", kConflog},
};

constexpr std::string_view kKeystoreFolder = "keystore";

struct Options {
  std::string root;
  bool chave_cofre = false;
  bool forcar = false;
};

std::optional<Options> ParseOptions(std::span<const std::string_view> args, std::ostream& err) {
  Options options;
  for (const std::string_view arg : args) {
    if (arg == "--chave-cofre") {
      options.chave_cofre = true;
    } else if (arg == "--forcar") {
      options.forcar = true;
    } else if (!arg.starts_with("-") && options.root.empty() && !arg.empty()) {
      options.root = arg;
    } else {
      err << "kovctl instalacao: unexpected argument '" << arg << "'\n" << kUsage;
      return std::nullopt;
    }
  }
  if (options.root.empty()) {
    err << "kovctl instalacao: no root given\n" << kUsage;
    return std::nullopt;
  }
  return options;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The key store's key file under `root`; "" when the path does not fit.
std::string KeystoreKeyFile(const std::string& root) {
  std::array<char, 4096> file{};
  const std::string dir = root + "/" + std::string(kKeystoreFolder);
  if (QX_KeyStoreKeyPath(dir.c_str(), QX_KEYSTORE_DATA_KEY, file.data(), file.size()) != QX_OK) {
    return "";
  }
  return file.data();
}

// The first part of an installation found under `root` ("" when none): its folders, settings,
// queue key or key store.
std::string FirstPartFound(const std::string& root) {
  for (const std::string_view folder : kFolders) {
    if (const std::string p = root + "/" + std::string(folder); Exists(p)) return p;
  }
  for (const SettingsFile& file : kSettings) {
    if (const std::string p = root + "/" + std::string(file.path); Exists(p)) return p;
  }
  if (const std::string p = root + "/" + BK_QUEUE_KEY_FILE; Exists(p)) return p;
  if (const std::string p = root + "/" + std::string(kKeystoreFolder); Exists(p)) return p;
  return "";
}

// Makes the folder `path` with mode 0750 (whatever the umask), or keeps an existing one as it
// is. Prints what it did; false, with the reason on `err`, when it cannot be made or the name
// is taken by something other than a folder.
bool MakeFolder(const std::string& path, std::ostream& out, std::ostream& err) {
  if (::mkdir(path.c_str(), kFolderMode) == 0) {
    if (::chmod(path.c_str(), kFolderMode) != 0) {
      err << "kovctl instalacao: cannot set the mode of '" << path << "': " << std::strerror(errno)
          << "\n";
      return false;
    }
    out << "created: " << path << "/\n";
    return true;
  }
  const int error = errno;
  struct stat st {};
  if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    out << "kept:    " << path << "/\n";
    return true;
  }
  err << "kovctl instalacao: cannot create the folder '" << path << "': "
      << (error == EEXIST ? "the name is taken by a file" : std::strerror(error)) << "\n";
  return false;
}

// Writes `text` to the new file `path` (mode 0640, synchronised), or keeps an existing file
// untouched. Prints what it did; false, with the reason on `err`, when it cannot be written.
bool MakeSettings(const std::string& path, std::string_view text, std::ostream& out,
                  std::ostream& err) {
  qxpr::File file;
  QX_RESULT rc = file.Open(path.c_str(), QX_FILE_WRITE | QX_FILE_CREATE_NEW);
  if (rc == QX_EEXIST) {
    out << "kept:    " << path << "\n";
    return true;
  }
  if (rc == QX_OK && ::fchmod(file.get()->fd, kSettingsMode) != 0) rc = QX_EACCES;
  if (rc == QX_OK) rc = QX_FileWrite(file.get(), text.data(), text.size(), nullptr);
  if (rc == QX_OK) rc = QX_FileSync(file.get());
  if (const QX_RESULT closed = file.Close(); rc == QX_OK) rc = closed;
  if (rc != QX_OK) {
    err << "kovctl instalacao: cannot write '" << path << "': " << QX_ErrorName(rc) << "\n";
    return false;
  }
  out << "created: " << path << "\n";
  return true;
}

// Makes the queue key as every process of the installation does (the first that needs it
// creates it), or checks the existing one. False, with the reason on `err`, when the key is
// missing and cannot be made, or the existing one is not usable (it is never replaced).
bool MakeQueueKey(const std::string& root, std::ostream& out, std::ostream& err) {
  const std::string path = root + "/" + BK_QUEUE_KEY_FILE;
  const bool existed = Exists(path);
  BK_QUEUECIPHER* cipher = nullptr;
  const QX_RESULT rc = BK_QueueCipherOpen(&cipher, root.c_str());
  BK_QueueCipherFree(cipher);
  if (rc != QX_OK) {
    err << "kovctl instalacao: the queue key '" << path << "' is not usable: "
        << QX_ErrorName(rc) << "\n";
    return false;
  }
  out << (existed ? "kept:    " : "created: ") << path << "\n";
  return true;
}

// Creates the key store's key in <root>/keystore, or keeps an existing one.
bool MakeKeystoreKey(const std::string& root, std::ostream& out, std::ostream& err) {
  const std::string dir = root + "/" + std::string(kKeystoreFolder);
  const QX_RESULT rc = QX_KeyStoreCreate(dir.c_str(), QX_KEYSTORE_DATA_KEY);
  if (rc != QX_OK && rc != QX_EEXIST) {
    err << "kovctl instalacao: cannot create the key store's key in '" << dir
        << "': " << QX_ErrorName(rc) << "\n";
    return false;
  }
  out << (rc == QX_OK ? "created: " : "kept:    ") << KeystoreKeyFile(root) << "\n";
  return true;
}

int Criar(const Options& options, std::ostream& out, std::ostream& err) {
  std::string root = options.root;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (!options.forcar) {
    if (const std::string found = FirstPartFound(root); !found.empty()) {
      err << "kovctl instalacao: '" << root << "' already holds an installation ('" << found
          << "' exists); --forcar adds only what is missing\n";
      return kExitFailure;
    }
  }
  bool ok = MakeFolder(root, out, err);
  for (std::size_t i = 0; ok && i < kFolders.size(); ++i) {
    ok = MakeFolder(root + "/" + std::string(kFolders[i]), out, err);
  }
  for (std::size_t i = 0; ok && i < kSettings.size(); ++i) {
    ok = MakeSettings(root + "/" + std::string(kSettings[i].path), kSettings[i].text, out, err);
  }
  if (ok) ok = MakeQueueKey(root, out, err);
  if (ok && options.chave_cofre) ok = MakeKeystoreKey(root, out, err);
  return ok ? kExitOk : kExitFailure;
}

}  // namespace

int RunInstalacaoCommand(std::span<const std::string_view> args, std::ostream& out,
                         std::ostream& err) {
  if (const std::optional<int> answered = AnswerHelp(args, kUsage, out, err)) return *answered;
  const std::string_view sub = args.front();
  if (sub != "criar") {
    err << "kovctl instalacao: unknown sub-command '" << sub << "'\n" << kUsage;
    return kExitUsage;
  }
  const std::optional<Options> options = ParseOptions(args.subspan(1), err);
  return options ? Criar(*options, out, err) : kExitUsage;
}

}  // namespace kovctl
