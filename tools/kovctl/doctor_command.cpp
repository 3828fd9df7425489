// `kovctl doctor`: checks an installation and tells what is wrong and how to fix it.
#include "kovctl/doctor_command.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "basico/kovra_path.h"
#include "basico/queue_channel.h"
#include "biblkovra/msg_queue.h"
#include "biblkovra/queue_cipher.h"
#include "kovctl/instalacao_command.h"
#include "mirvak/identity.h"
#include "mirvak/startup.h"
#include "protection/os_key_store.h"
#include "protection/protected_values.h"
#include "protection/protector.h"
#include "qxpr/environment.h"
#include "qxpr/inifile.h"
#include "qxpr/result.h"
#include "siteconf/company_file.h"
#include "siteconf/group_statements.h"
#include "siteconf/prods_db.h"

namespace kovctl {
namespace {

// KOVRA_DEFAULT_ROOT is joined to the neighbouring literals at compile time, so it must expand to
// a string literal. The text goes to `out` for --help and to `err` after every usage mistake.
constexpr std::string_view kUsage =
    "usage: kovctl doctor [--root R]\n"
    "  checks the installation at R (else $KOVRA_DIR, else " KOVRA_DEFAULT_ROOT "): its folders and modes, the\n"
    "  settings, the queue key, the key store and data key files, net.unix.max_dgram_qlen, the\n"
    "  company files, prods.db, the protector, a hub already running, free space for the log.\n"
    "  Prints each problem with its remedy; exit 0 when nothing is wrong, 1 otherwise.\n";

// Paths relative to the installation root, turned into full paths by Installation::Path.
constexpr std::string_view kKovracfg = "config/kovracfg.ini";
constexpr std::string_view kConflog = "config/conflog.ini";
constexpr std::string_view kVoltageFolder = "config/voltage";
constexpr std::string_view kCompanyExtension = ".cnf";
// The default for [Log] PathLogsKovra when conflog.ini does not set it. HubPath places it under
// the root, and the log_space test expects the folder to appear as `<root>/log`.
constexpr std::string_view kDefaultLogFolder = "/kovra/./log";
// NomeFila adds the module number to this prefix; the running-hub test creates the queue
// "Kovra/queues/pdvwr.95".
constexpr char kRequestQueuePrefix[] = "Kovra/queues/pdvwr.";

// The data key files of the hub's log type, with the only size the hub reads.
struct DataKeyFile {
  std::string_view path;  // under the root
  // CheckDataKeyFile compares this with `!=`, so any other size, larger or smaller, is reported as
  // damaged.
  std::uintmax_t size;
};
constexpr DataKeyFile kK1{"etc/K1.329.bin", 16};
constexpr DataKeyFile kK2{"etc/K2.329.bin", 16};
// K3 is one key-store block long; the tests' messages show 384 bytes.
constexpr DataKeyFile kK3{"srv/K3.329.bin", QX_KEYSTORE_BLOCK_SIZE};

// The installation being checked.
struct Installation {
  // RunDoctor strips trailing slashes before any check runs, so Path joins with exactly one '/'.
  std::string root;
  // Held by reference, so the caller's DoctorSettings must outlive the Installation.
  const DoctorSettings& settings;

  // `relative` under the root.
  std::string Path(std::string_view relative) const {
    return root + "/" + std::string(relative);
  }
  // A path as the hub, working from the root, reads it: a root-relative literal
  // ("/kovra/./x") or a relative path lands under the root, an absolute one stays.
  std::string HubPath(std::string_view text) const {
    std::filesystem::path path(text);
    // The prefix literal has BK_KOVRA_PREFIX_DROP characters cut off and the rest is placed under
    // the root, e.g. "/kovra/./log" becomes "<root>/log". A relative text is joined to the root. A
    // text starting with "/" outside the prefix is kept as given.
    if (text.starts_with(BK_KOVRA_PREFIX)) {
      path = Path(text.substr(BK_KOVRA_PREFIX_DROP));
    } else if (!text.starts_with("/")) {
      path = Path(text);
    }
    // lexically_normal drops "." and folds ".." by text alone, without touching the disk, so a
    // path that does not exist still maps.
    return path.lexically_normal().string();
  }
};

// The lines of the report and the number of problems among them.
class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}

  // One problem: what it is about, what is wrong, and how to fix it.
  void Problem(std::string_view subject, std::string_view what, std::string_view remedy) {
    out_ << subject << ": " << what << " — " << remedy << "\n";
    // Only Problem counts; the summary line and the exit status in RunDoctor rest on this counter.
    ++problems_;
  }
  // A fact worth knowing that is not a fault.
  void Info(std::string_view subject, std::string_view what) {
    // Info lines are printed but never counted, so they cannot make the doctor fail.
    out_ << "info: " << subject << ": " << what << "\n";
  }
  int problems() const { return problems_; }

 private:
  std::ostream& out_;
  int problems_ = 0;
};

// `mode`'s permission bits as four octal digits ("0750").
std::string Octal(mode_t mode) {
  std::array<char, 8> text{};
  // The 07777 mask keeps the setuid, setgid and sticky bits along with the permissions. Four octal
  // digits and the terminating NUL fit in the 8-byte buffer, e.g. 0750 becomes "0750".
  std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(mode & 07777));
  return text.data();
}

// The remedy of a part `kovctl instalacao criar` makes.
std::string Recreate(const Installation& in) {
  return "kovctl instalacao criar " + in.root + " --forcar";
}

// 0 when `path` can be opened for reading, else the errno value of the failure.
int OpenError(const std::string& path) {
  // The descriptor is opened only to learn whether reading is allowed, and it is closed at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // errno is returned straight away, before `close` or anything else can overwrite it.
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

// ---- The root and its folders -------------------------------------------------------------

// The root exists, is a folder and can be written. False when the other checks make no sense.
bool CheckRoot(const Installation& in, Report& report) {
  struct stat st {};
  if (::stat(in.root.c_str(), &st) != 0) {
    // errno is saved before any string is built, since building the report could change it.
    const int error = errno;
    if (error == ENOENT) {
      const std::string& origin = in.settings.root_origin;
      // The origin shows how the root was chosen, e.g. "/x (--root)" or "/x (KOVRA_DIR)" in the
      // command-line test.
      report.Problem(origin.empty() ? in.root : in.root + " (" + origin + ")",
                     "the installation root does not exist", "kovctl instalacao criar " + in.root);
    } else {
      report.Problem(in.root, std::string("cannot be examined: ") + std::strerror(error),
                     "check the path and the permissions of the folders above it");
    }
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    report.Problem(in.root, "is not a folder", "give the root of an installation (--root)");
    return false;
  }
  // A service user made again gets a new uid: everything the old one owned is left to a
  // number, and every file under the root fails for the hub.
  if (passwd* owner = ::getpwuid(st.st_uid); owner == nullptr) {
    report.Problem(in.root,
                   "belongs to user id " + std::to_string(st.st_uid) +
                       ", which no user has (a service user made again gets another id)",
                   "chown -R kovra:kovra " + in.root + " (the hub runs as the kovra user)");
    report.Info(in.root, "the other checks wait until the root is mended");
    return false;
  }
  struct statvfs vfs {};
  // A statvfs failure is not reported; it only falls through to the write test. A read-only file
  // system is counted as a problem but still returns true, so the remaining checks run.
  if (::statvfs(in.root.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) {
    report.Problem(in.root, "is on a read-only file system: the hub cannot write its log",
                   "remount it read-write (mount -o remount,rw <mount point>) or use a root on "
                   "a writable file system");
  } else if (::access(in.root.c_str(), W_OK) != 0) {
    report.Problem(in.root, std::string("cannot be written: ") + std::strerror(errno),
                   "chown -R kovra:kovra " + in.root + " (the hub runs as the kovra user)");
    report.Info(in.root, "the other checks wait until the root can be written");
    return false;
  }
  return true;
}

// Every folder `kovctl instalacao criar` makes exists with its mode.
void CheckFolders(const Installation& in, Report& report) {
  // Each folder is checked on its own, so several missing folders give several problem lines.
  for (const std::string_view folder : kInstalacaoPastas) {
    const std::string path = in.Path(folder);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      report.Problem(path, std::string("missing (") + std::strerror(errno) + ")", Recreate(in));
    } else if (!S_ISDIR(st.st_mode)) {
      report.Problem(path, "is not a folder", "move it away, then " + Recreate(in));
    } else if ((st.st_mode & 07777) != kInstalacaoModoPasta) {
      report.Problem(path,
                     "mode " + Octal(st.st_mode) + ", must be " + Octal(kInstalacaoModoPasta),
                     "chmod " + Octal(kInstalacaoModoPasta).substr(1) + " " + path);
    }
  }
}

// ---- Settings -----------------------------------------------------------------------------

// The settings files exist and read; the turnover time is one the hub takes.
void CheckSettings(const Installation& in, Report& report) {
  // Only kovracfg.ini gates the turnover check below; an unreadable conflog.ini is reported but
  // stops nothing.
  bool kovracfg_read = false;
  for (const std::string_view file : {kKovracfg, kConflog}) {
    const std::string path = in.Path(file);
    // ENOENT means the file is missing and the remedy is to recreate it. Any other errno, EACCES
    // for instance, gets the ownership and mode remedy instead.
    if (const int error = OpenError(path); error == ENOENT) {
      report.Problem(path, "missing", Recreate(in));
    } else if (error != 0) {
      report.Problem(path, std::string("cannot be read: ") + std::strerror(error),
                     "chown kovra:kovra " + path + "; chmod 640 " + path);
    } else if (file == kKovracfg) {
      kovracfg_read = true;
    }
  }
  if (!kovracfg_read) return;
  const std::string path = in.Path(kKovracfg);
  std::array<char, 64> hora{};
  // The empty default lets an absent key be told apart from a set one.
  QX_InifileGetString("HoraTransicao", "Mirvak", "", hora.data(), hora.size(), path.c_str());
  const std::string_view text(hora.data());
  if (text.empty()) {
    report.Info(path, std::string("[HoraTransicao] Mirvak is not set: the hub turns the day "
                                  "over at ") + mirvak::kHoraTransicaoPadrao);
    return;
  }
  // ValidaHoraTransicao yields the time the hub will actually use. When it differs from the
  // setting, the setting was rejected, e.g. Mirvak=246000 comes back as 060000 in the test.
  if (std::string_view(mirvak::ValidaHoraTransicao(text).data()) != text) {
    report.Problem(path,
                   "[HoraTransicao] Mirvak=" + std::string(text) +
                       " is not a time hhmmss; the hub uses " + mirvak::kHoraTransicaoPadrao +
                       " instead",
                   "set six digits hhmmss (hours up to 23, minutes and seconds up to 59), e.g. "
                   "Mirvak=060000");
  }
}

// ---- Keys ---------------------------------------------------------------------------------

// The queue key is a private 32-byte file the queues accept.
void CheckQueueKey(const Installation& in, Report& report) {
  const std::string path = in.Path(BK_QUEUE_KEY_FILE);
  const std::string restart =
      "stop every process of the installation, remove the file and start them again (they "
      "make a new key)";
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the key's place fails the regular-file test
  // below.
  if (::lstat(path.c_str(), &st) != 0) {
    report.Problem(path, "missing", Recreate(in) + " (or start the hub, which makes it)");
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    report.Problem(path, "is not a regular file", restart);
    return;
  }
  // The size must match exactly; the test truncates the key to 5 bytes and expects "5 bytes, must
  // be 32".
  if (static_cast<std::size_t>(st.st_size) != BK_QUEUE_KEY_SIZE) {
    report.Problem(path,
                   "damaged: " + std::to_string(st.st_size) + " bytes, must be " +
                       std::to_string(BK_QUEUE_KEY_SIZE),
                   restart);
    return;
  }
  // The queues refuse a key its group may write or anyone beyond its group may read.
  if ((st.st_mode & 0037) != 0) {
    report.Problem(path, "mode " + Octal(st.st_mode) + ", must be 0600", "chmod 600 " + path);
    return;
  }
  // The cipher is opened only to learn whether the queues accept the key. It is released before rc
  // is examined.
  BK_QUEUECIPHER* cipher = nullptr;
  const QX_RESULT rc = BK_QueueCipherOpen(&cipher, in.root.c_str());
  BK_QueueCipherFree(cipher);
  // The type, size and mode checks above have already passed here, so the remedy names the owner
  // and mode the queues need.
  if (rc != QX_OK) {
    report.Problem(path, std::string("refused by the queues: ") + QX_ErrorName(rc),
                   "chown kovra:kovra " + path + "; chmod 600 " + path);
  }
}

// The key store's folder: $KOVRA_KEYSTORE_DIR, else <root>/keystore.
std::string KeyStoreDir(const Installation& in) {
  std::array<char, 4096> dir{};
  // An empty KOVRA_KEYSTORE_DIR counts as unset; the tests set it to "" so the key store is looked
  // for under the root.
  if (QX_EnvGet(QX_KEYSTORE_DIR_ENV, dir.data(), dir.size()) == QX_OK && dir[0] != '\0') {
    return dir.data();
  }
  return in.Path("keystore");
}

// Whether the key store's key opens; false with a problem reported when it does not.
bool CheckKeyStoreKey(const Installation& in, Report& report) {
  const std::string dir = KeyStoreDir(in);
  std::array<char, 4096> file{};
  // The key's path is worked out first so the messages can name the file. A failure here means the
  // path does not fit the 4096-byte buffer.
  if (QX_KeyStoreKeyPath(dir.c_str(), QX_KEYSTORE_DATA_KEY, file.data(), file.size()) != QX_OK) {
    report.Problem(dir, "the key store's folder name is too long",
                   "set KOVRA_KEYSTORE_DIR to a shorter path");
    return false;
  }
  protection::KeyStoreKey key;
  const QX_RESULT rc = key.Open(dir.c_str(), QX_KEYSTORE_DATA_KEY);
  // A missing key means the hub keeps its data keys unwrapped, and the remedy creates one. Any
  // other failure means an existing key is unusable, and the remedy is to restore it.
  if (rc == QX_ENOENT) {
    report.Problem(file.data(),
                   "the key store's key is missing: the hub keeps its data keys unwrapped in "
                   "etc/K1 and etc/K2",
                   "kovctl keystore create --dir " + dir);
  } else if (rc != QX_OK) {
    report.Problem(file.data(), std::string("the key store's key is not usable: ") +
                                    QX_ErrorName(rc),
                   "it must be the kovra user's, mode 0600, an RSA key of 3072 bits; restore "
                   "it from the backup");
  }
  return rc == QX_OK;
}

// Whether the data key file `file` exists; a problem when it has the wrong size.
bool CheckDataKeyFile(const Installation& in, const DataKeyFile& file, Report& report) {
  const std::string path = in.Path(file.path);
  std::error_code ec;
  // exists() is also false when an error is set, so an unreadable path counts as absent.
  // CheckKeyStore decides what absence means.
  if (!std::filesystem::exists(path, ec)) return false;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // `ec` set here comes from file_size and gives "cannot be read"; otherwise the size alone
  // decides "damaged".
  if (ec || size != file.size) {
    report.Problem(path,
                   ec ? "cannot be read: " + ec.message()
                      : "damaged: " + std::to_string(size) + " bytes, must be " +
                            std::to_string(file.size),
                   "restore it from the backup: the data logged under this key cannot be read "
                   "without it");
  }
  // This returns true even for a damaged file, because the pairing checks in CheckKeyStore ask
  // only whether the file is present.
  return true;
}

// The key store's key and the data key files agree with each other.
void CheckKeyStore(const Installation& in, Report& report) {
  const bool key_usable = CheckKeyStoreKey(in, report);
  const bool k1 = CheckDataKeyFile(in, kK1, report);
  const bool k2 = CheckDataKeyFile(in, kK2, report);
  const bool k3 = CheckDataKeyFile(in, kK3, report);
  // K1 and K2 must exist together; with exactly one present, the absent one is named, e.g. K1
  // planted alone gives "etc/K2.329.bin: missing while etc/K1.329.bin exists".
  if (k1 != k2) {
    const DataKeyFile& missing = k1 ? kK2 : kK1;
    report.Problem(in.Path(missing.path),
                   "missing while " + std::string(k1 ? kK1.path : kK2.path) +
                       " exists: the data key cannot be read",
                   "restore it from the backup");
  }
  // K3 is a problem only when the key store's key does not open and no unwrapped K1 is present.
  // With the key store removed and no K files, only the missing-key problem appears.
  if (k3 && !key_usable && !k1) {
    report.Problem(in.Path(kK3.path),
                   "holds the data key wrapped for the key store's key, which does not open",
                   "restore the key store's key from the backup");
  }
}

// ---- The machine --------------------------------------------------------------------------

// The kernel lets a datagram queue hold enough requests.
void CheckMaxDgramQlen(const Installation& in, Report& report) {
  const std::string& file = in.settings.max_dgram_qlen_file;
  std::ifstream text(file);
  long qlen = 0;
  // A missing file or a value that is not a number gives only an info line, so the doctor does not
  // fail on machines without this file.
  if (!(text >> qlen)) {
    report.Info("net.unix.max_dgram_qlen", "cannot be read from " + file + ": not checked");
    return;
  }
  // E.g. a value of 10 is below the 512 the queues need and becomes a problem.
  if (qlen < kDoctorMinDgramQlen) {
    report.Problem("net.unix.max_dgram_qlen",
                   std::to_string(qlen) + ", must be at least " +
                       std::to_string(kDoctorMinDgramQlen) +
                       " (terminals' requests are refused when the hub's queue is full)",
                   "sysctl -w net.unix.max_dgram_qlen=512, kept across restarts by the "
                   "drop-in /usr/lib/sysctl.d/60-kovra-mirvak.conf the package installs");
  }
}

// ---- Configuration ------------------------------------------------------------------------

// The format version at the start of a company file; nothing when it cannot be read.
std::optional<unsigned> CompanyFileVersion(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 2> bytes{};
  // A file shorter than two bytes gives nullopt, which the report prints as "unknown".
  if (!in.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) return std::nullopt;
  // The first two bytes are read little-endian. 272 is stored as 0x10 0x01; zeroing byte 1 leaves
  // 0x10, so version 16, which is what the company_version test expects.
  return bytes[0] | (bytes[1] << 8);
}

// Every company file reads as the hub reads it, and there is at least one.
void CheckCompanies(const Installation& in, Report& report) {
  const std::string dir = in.Path("config");
  std::vector<std::string> names;
  std::error_code ec;
  // The iterator reports errors through `ec`, and the loop stops at the first one. `ec` is then
  // tested below, so a missing config folder ends here with the recreate remedy.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length test skips an entry named just ".cnf", which has no code to read.
    if (name.ends_with(kCompanyExtension) && name.size() > kCompanyExtension.size()) {
      names.push_back(name);
    }
  }
  if (ec) {
    report.Problem(dir, "cannot be listed: " + ec.message(), Recreate(in));
    return;
  }
  if (names.empty()) {
    report.Problem(dir, "no company file <code>.cnf",
                   "create the company in the configuration package, or kovctl company create " +
                       dir + " <code>");
    return;
  }
  // Sorting keeps the order of the report lines independent of the directory's listing order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    // Stripping the extension gives the code, e.g. "LOJA0001.cnf" gives "LOJA0001".
    const std::string code = name.substr(0, name.size() - kCompanyExtension.size());
    BK_InfoEmpresa info{};
    const int rc = BK_EmpresaCnfLer(dir.c_str(), code.c_str(), &info);
    // A name whose code is not 8 characters is refused by the library before any reading, so only
    // a rename helps.
    if (rc == BK_EMPRESACNF_ERRO_CODIGO) {
      report.Problem(path, "the name is not a company code of 8 characters",
                     "rename it to <code>.cnf or move it out of " + dir);
    } else if (rc != BK_EMPRESACNF_OK) {
      // Both the size and the stored version are printed, so the operator can tell a truncated
      // file from one written in an older format.
      const std::uintmax_t size = std::filesystem::file_size(path, ec);
      const std::optional<unsigned> version = CompanyFileVersion(path);
      report.Problem(path,
                     "not read by the hub: " + (ec ? ec.message() : std::to_string(size) + " bytes") +
                         ", format version " +
                         (version ? std::to_string(*version) : std::string("unknown")) +
                         " (it needs " + std::to_string(BK_EMPRESACNF_TAMANHO) +
                         " bytes and version " + std::to_string(BK_EMPRESACNF_VERSAO) +
                         " or above)",
                     "save the company again in the configuration package, or restore the file "
                     "from the backup");
    }
  }
}

struct SqliteClose {
  // Used as the unique_ptr deleter below, so every handle abreProds_v2 gives back is closed.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// prods.db opens as the hub opens it, at the schema level the hub's group statements need.
void CheckProds(const Installation& in, Report& report) {
  const std::string path = in.root + BK_PRODS_ARQUIVO;
  const std::string remake = "restore it from the backup, or make a new one with kovctl prods "
                             "criar " + in.root;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    report.Problem(path, "missing", "install the configuration package's database, or kovctl "
                                    "prods criar " + in.root);
    return;
  }
  // Level 0 is tried first, so a file that cannot be opened at all is reported as such. Only then
  // is the level the group statements need tried. The first failure reports and returns, so at
  // most one prods.db problem appears.
  for (const int level : {0, BK_GRUPO_NIVEL_MINIMO}) {
    sqlite3* raw = nullptr;
    const QX_RESULT rc = abreProds_v2(in.root.c_str(), &raw, level, BK_PRODS_SO_EXISTENTE);
    // Owning the handle closes it on every way out of the iteration: `continue`, `return` and
    // falling off the end.
    const std::unique_ptr<sqlite3, SqliteClose> db(raw);
    if (rc == QX_OK) continue;
    // QX_EEXIST is the result read here as a missing or too-low PATCH level. A database made with
    // `--patch 12` is reported as below 13 in the test.
    if (rc == QX_EEXIST) {
      report.Problem(path,
                     "schema level (table PATCH) missing or below " + std::to_string(level) +
                         ", which the hub's group statements need",
                     "update the database with the configuration package");
    } else {
      report.Problem(path,
                     rc == QX_EBADMSG ? std::string("is not a database")
                                      : std::string("cannot be opened: ") + QX_ErrorName(rc),
                     remake);
    }
    return;
  }
}

// When protection is on, the protector library (and, through the pipe, its auxiliary program)
// is where voltage.ini says.
void CheckProtector(const Installation& in, Report& report) {
  const std::string ini = in.Path(kVoltageFolder) + "/" + BK_VOLTAGE_INI;
  std::error_code ec;
  if (!std::filesystem::exists(ini, ec)) return;  // protection off
  // An unreadable or absent Habilita falls back to 0, which also counts as protection off.
  if (QX_InifileGetInt("Geral", "Habilita", 0, ini.c_str()) <= 0) return;
  const std::int32_t pipe_setting = QX_InifileGetInt("Geral", "HabilitaPipe", 0, ini.c_str());
  // HabilitaPipe 1 or 2 selects LibraryPath64 and an auxiliary program reached through a pipe. Any
  // other value selects LibraryPath32, loaded into the hub itself.
  const bool pipe = pipe_setting == 1 || pipe_setting == 2;
  const char* key = pipe ? "LibraryPath64" : "LibraryPath32";
  std::array<char, 4096> value{};
  QX_InifileGetString("Geral", key, "", value.data(), value.size(), ini.c_str());
  const std::string off = "or switch protection off with [Geral] Habilita=0";
  if (value[0] == '\0') {
    report.Problem(ini, "protection is on but [Geral] " + std::string(key) + " is empty",
                   "set it to the protector library's path, " + off);
    return;
  }
  // The setting is read the way the hub reads it, so "/kovra/./aplic.win/libnvpidyn.so" is looked
  // for under this root.
  const std::filesystem::path library = in.HubPath(value.data());
  if (!std::filesystem::exists(library, ec)) {
    report.Problem(ini,
                   "the protector library '" + library.string() + "' ([Geral] " + key +
                       ") does not exist",
                   "install the protector there (the package links it into " +
                       in.Path("aplic.win") + "), " + off);
    return;
  }
  if (!pipe) return;  // the library is loaded in the hub: no auxiliary program
  const std::filesystem::path dir =
      std::filesystem::is_directory(library, ec) ? library : library.parent_path();
  const std::filesystem::path program = dir / QX_NVPI_AUX_PROGRAM_NAME;
  if (!std::filesystem::exists(program, ec)) {
    report.Problem(ini, "the protector's auxiliary program '" + program.string() +
                            "' does not exist beside its library",
                   "install it beside the library, " + off);
  }
}

// ---- Running --------------------------------------------------------------------------------

// Tells when a hub already reads the terminals' requests on the queues of this machine (and
// of KOVRA_MAILSLOT_NS): a second one could not start.
void CheckHubRunning(const Installation&, Report& report) {
  std::array<char, 64> name{};
  // When the queue name cannot be formed, nothing is reported.
  if (basico::NomeFila(kRequestQueuePrefix, mirvak::kModuleNumber, name) != QX_OK) return;
  QX_MSGQUEUE* queue = nullptr;
  const QX_RESULT rc = QX_MsgQueueOpen(&queue, name.data(), basico::kFlagsFila);
  // Opening the request queue succeeds only when something has created it, which the test treats
  // as a hub running. This is an info line, so a running hub never makes the doctor fail.
  if (rc == QX_OK) {
    QX_MsgQueueClose(queue);
    report.Info(name.data(), "a hub is running: it reads the terminals' requests on this queue");
  } else if (rc != QX_ENOENT) {
    report.Info(name.data(),
                std::string("cannot tell whether a hub is running: ") + QX_ErrorName(rc));
  }
}

// The transaction log's folder has room.
void CheckLogSpace(const Installation& in, Report& report) {
  std::array<char, 4096> setting{};
  // Without [Log] PathLogsKovra in conflog.ini, the default folder is used.
  QX_InifileGetString("Log", "PathLogsKovra", kDefaultLogFolder.data(), setting.data(),
                      setting.size(), in.Path(kConflog).c_str());
  const std::string folder = in.HubPath(setting.data());
  struct statvfs vfs {};
  // A folder that cannot be examined gives only an info line, not a problem.
  if (::statvfs(folder.c_str(), &vfs) != 0) {
    report.Info(folder, std::string("free space not measured: ") + std::strerror(errno));
    return;
  }
  const std::uint64_t free_bytes =
      static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
  if (free_bytes < in.settings.min_free_log_bytes) {
    // Integer division truncates, so 104857599 free bytes prints as 99 MB.
    constexpr std::uint64_t kMb = 1024 * 1024;
    report.Problem(folder,
                   std::to_string(free_bytes / kMb) + " MB free for the transaction log, below " +
                       std::to_string(in.settings.min_free_log_bytes / kMb) + " MB",
                   "free space on its file system (old day files may be archived and removed), "
                   "or move [Log] PathLogsKovra in " + in.Path(kConflog));
  }
}

using Check = void (*)(const Installation&, Report&);
// The order here is the order of the report lines. CheckRoot is not in the list because RunDoctor
// calls it first and uses its result as a gate.
constexpr std::array<Check, 10> kChecks{
    CheckFolders,   CheckSettings,  CheckQueueKey,  CheckKeyStore,   CheckMaxDgramQlen,
    CheckCompanies, CheckProds,     CheckProtector, CheckHubRunning, CheckLogSpace,
};

}  // namespace

int RunDoctor(const std::string& root, const DoctorSettings& settings, std::ostream& out) {
  Installation in{root, settings};
  while (in.root.size() > 1 && in.root.back() == '/') in.root.pop_back();
  Report report(out);
  // When CheckRoot returns false, none of kChecks runs, so the root's fault stands alone in the
  // report.
  if (CheckRoot(in, report)) {
    for (const Check check : kChecks) check(in, report);
  }
  // Info lines do not count, so a report with only info lines still ends "no problems found" with
  // kExitOk.
  if (report.problems() == 0) {
    out << "kovctl doctor: " << in.root << ": no problems found\n";
    return kExitOk;
  }
  out << "kovctl doctor: " << in.root << ": " << report.problems()
      << (report.problems() == 1 ? " problem" : " problems") << " found\n";
  return kExitFailure;
}

int RunDoctorCommand(std::span<const std::string_view> args, std::ostream& out,
                     std::ostream& err) {
  std::string root;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    std::string_view value;
    // --help is honoured wherever it appears and returns at once, even after arguments that would
    // otherwise be mistakes.
    if (arg == "--help" || arg == "-h" || arg == "help") {
      out << kUsage;
      return kExitOk;
    }
    // The `root.empty()` condition lets --root be taken only once. A second --root falls to the
    // unexpected-argument branch, as the command-line test expects.
    if (arg == "--root" && root.empty()) {
      // OptionValue advances `i` past the value. When it fails, its own message ("--root needs a
      // value" in the tests) is followed by the usage text.
      if (!OptionValue(args, &i, "doctor", err, &value)) {
        err << kUsage;
        return kExitUsage;
      }
      root = value;
    } else if (arg.starts_with("--root=") && root.empty()) {
      // 7 is the length of "--root=".
      root = arg.substr(7);
    } else {
      err << "kovctl doctor: unexpected argument '" << arg << "'\n" << kUsage;
      return kExitUsage;
    }
    // This catches an empty value, as in "--root=", which would otherwise fall back to the default
    // root.
    if (root.empty()) {
      err << "kovctl doctor: --root needs a folder\n" << kUsage;
      return kExitUsage;
    }
  }
  DoctorSettings settings;
  // "--root" is the origin unless the root comes from BK_KovraRaiz, which also reports where it
  // came from, e.g. "KOVRA_DIR" in the command-line test.
  settings.root_origin = "--root";
  if (root.empty()) {
    const char* origin = nullptr;
    root = BK_KovraRaiz(&origin);
    settings.root_origin = origin;
  }
  return RunDoctor(root, settings, out);
}

}  // namespace kovctl
