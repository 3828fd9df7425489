#include "protection/protected_values.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "protection/protector.h"
#include "qxpr/file_path.h"
#include "qxpr/file_status.h"
#include "qxpr/format.h"
#include "qxpr/inifile.h"
#include "qxpr/text.h"
#include "qxpr/trace.h"

namespace {

constexpr char kTraceCategory[] = "protection/voltage";
constexpr char kPrefix[] = "Voltage: ";
constexpr char kInvalidArguments[] = "Parametros invalidos.";
constexpr char kDisabled[] = "Desabilitado.";

// The mode of the process; 0 until a start succeeds. Set at start, read by every call.
std::atomic<int> g_mode{0};

using Path = std::array<char, PATH_MAX>;

// ---- Messages ---------------------------------------------------------------------------

// The caller's message buffer; writes are cut to it and to the message limit.
class Message {
 public:
  // Starts the caller's message empty.
  Message(char* buf, std::size_t size) : buf_(buf), size_(buf == nullptr ? 0 : size) {
    if (size_ > 0) buf_[0] = '\0';
  }

  // Sets "Voltage: " followed by the formatted text.
  __attribute__((format(printf, 2, 3))) void Set(const char* format, ...) {
    if (size_ == 0) return;
    std::array<char, BK_VOLTAGE_MENSAGEM_MAX + 1> text;
    const std::size_t pos = QX_StrAppendf(text.data(), text.size(), 0, "%s", kPrefix);
    va_list args;
    va_start(args, format);
    QX_StrVAppendf(text.data(), text.size(), pos, format, args);  // a cut text is still the text
    va_end(args);
    QX_StrCopy(buf_, size_, text.data());
  }

 private:
  char* buf_;
  std::size_t size_;
};

// Reports a failure that the caller's message cannot carry (the start goes on afterwards and
// its success leaves an empty message).
__attribute__((format(printf, 1, 2))) void TraceFailure(const char* format, ...) {
  std::array<char, 2 * PATH_MAX> text;
  va_list args;
  va_start(args, format);
  QX_StrVPrintf(text.data(), text.size(), format, args);
  va_end(args);
  const QX_TRACEMSG record{"QX_TRACEMSG", nullptr,  kTraceCategory,  text.data(),
                           __FILE__,      __LINE__, QX_TRACE_FAILURE};
  QX_TraceEmit(&record);
}

// ---- Settings ---------------------------------------------------------------------------

// The values of voltage.ini that the start needs.
struct Settings {
  int mode = 0;
  bool pipe = false;
  Path library{};  // LibraryPath64 with the auxiliary program, else LibraryPath32
  Path config{};
};

void ReadPath(const char* section, const char* key, Path& out, const char* file) {
  QX_InifileGetString(section, key, "", out.data(), out.size(), file);
}

Settings ReadSettings(const char* file) {
  Settings s;
  const std::int32_t enabled = QX_InifileGetInt("Geral", "Habilita", 0, file);
  s.mode = enabled <= 0 ? 0 : (enabled == 1 ? 1 : 2);
  const std::int32_t pipe = QX_InifileGetInt("Geral", "HabilitaPipe", 0, file);
  s.pipe = pipe == 1 || pipe == 2;
  ReadPath("Geral", s.pipe ? "LibraryPath64" : "LibraryPath32", s.library, file);
  ReadPath("Geral", "ConfigPath", s.config, file);
  return s;
}

// ---- Start ------------------------------------------------------------------------------

// Finds the auxiliary program beside the library and registers it with the protector.
QX_RESULT RegisterAuxProgram(const char* library, Message& msg) {
  Path dir{};
  QX_FILE_STATUS st{};
  if (QX_FileStatus(library, QX_STATUS_TYPE, &st) == QX_OK && st.type == QX_FILE_TYPE_DIRECTORY) {
    QX_StrCopy(dir.data(), dir.size(), library);  // the path names the library's directory
  } else if (const QX_RESULT rc = QX_PathSplit(library, dir.data(), dir.size(), nullptr, 0);
             rc != QX_OK) {
    msg.Set("Erro '%s' ao extrar o diretorio corrente de '%s'.", QX_ErrorName(rc), library);
    return rc;
  }
  Path program{};
  if (QX_PathJoin(dir.data(), QX_NVPI_AUX_PROGRAM_NAME, program.data(), program.size()) != QX_OK ||
      !QX_PathExists(program.data())) {
    msg.Set("Erro ao localizar o executavel do pipe em '%s'.",
            program[0] != '\0' ? program.data() : dir.data());
    return QX_ENOENT;
  }
  if (const int rc = QX_ProtectorRegisterAux(program.data()); rc != 0) {
    msg.Set("Erro '%d' ao configurar o executavel '%s' para o pipe.", rc, program.data());
    return QX_EPIPE;
  }
  return QX_OK;
}

// Makes sure `path` is a directory, creating it when missing.
QX_RESULT EnsureDirectory(const char* path) {
  QX_FILE_STATUS st{};
  const QX_RESULT rc = QX_FileStatus(path, QX_STATUS_TYPE, &st);
  if (rc == QX_OK) return st.type == QX_FILE_TYPE_DIRECTORY ? QX_OK : QX_ENOTDIR;
  if (rc != QX_ENOENT) return rc;
  return QX_DirCreate(path, true);
}

// One of the protector's side files: the debug file or the log file.
struct SideFile {
  const char* section;   // "Debug" / "Log"
  const char* suffix;    // appended to the run name
  const char* dir_word;  // how the directory failure names the file
  int (*hand_over)(const char* path);
};

constexpr SideFile kDebugFile{"Debug", "_dbg.txt", "Debug", &QX_ProtectorSetDebugFile};
constexpr SideFile kLogFile{"Log", "_log.txt", "Logs", &QX_ProtectorSetLogFile};

// Prepares the side file when its section enables it. Failures are traced, never fatal.
void PrepareSideFile(const SideFile& side, const char* settings, const char* run_name) {
  if (QX_InifileGetInt(side.section, "Habilita", 0, settings) <= 0) return;
  Path dir{};
  ReadPath(side.section, "Path", dir, settings);
  if (const QX_RESULT rc = EnsureDirectory(dir.data()); rc != QX_OK) {
    TraceFailure("%sErro '%s'. Diretorio '%s' invalido para %s.", kPrefix, QX_ErrorName(rc),
                 dir.data(), side.dir_word);
    return;
  }
  Path file{};
  if (QX_StrPrintf(file.data(), file.size(), "%s/%s%s", dir.data(), run_name, side.suffix) >=
      static_cast<int>(file.size())) {
    TraceFailure("%sErro '%s'. Diretorio '%s' invalido para %s.", kPrefix,
                 QX_ErrorName(QX_ENAMETOOLONG), dir.data(), side.dir_word);
    return;
  }
  if (const int rc = side.hand_over(file.data()); rc != 0) {
    TraceFailure("%sErro '%d' ao preparar arquivo '%s' de %s.", kPrefix, rc, file.data(),
                 side.section);
  }
}

// Loads, prepares and initialises the protector. Returns QX_OK with the protector ready, or
// the failure with nothing left loaded.
QX_RESULT LoadProtector(const Settings& s, const char* settings, const char* run_name,
                        Message& msg) {
  if (const int rc = QX_ProtectorLoad(s.library.data(), QX_NVPI_LOAD_MODE); rc != 0) {
    msg.Set("Erro '%d' ao carregar DLL '%s'.", rc, s.library.data());
    return QX_EFAULT;
  }
  PrepareSideFile(kDebugFile, settings, run_name);
  PrepareSideFile(kLogFile, settings, run_name);
  if (const int rc = QX_ProtectorInitialise(s.config.data()); rc != 0) {
    msg.Set("Erro '%d' iniciar a biblioteca '%s'.", rc, s.config.data());
    QX_ProtectorRelease();
    return QX_EHOSTDOWN;
  }
  return QX_OK;
}

// The start once the settings say which protector to use. A registered auxiliary program is
// unregistered again when the start fails, so that no later load starts it by surprise.
QX_RESULT StartProtector(const Settings& s, const char* settings, const char* run_name,
                         Message& msg) {
  if (!s.pipe) return LoadProtector(s, settings, run_name, msg);
  if (const QX_RESULT rc = RegisterAuxProgram(s.library.data(), msg); rc != QX_OK) return rc;
  const QX_RESULT rc = LoadProtector(s, settings, run_name, msg);
  if (rc != QX_OK) QX_ProtectorRegisterAux("");
  return rc;
}

// ---- Protect and access -----------------------------------------------------------------

using TextCall = int (*)(char*, int, const char*, const char*);
using BinaryCall = int (*)(void*, int*, int, const void*, int, const char*);

// A protect or access direction: its calls and the verb its failure messages use.
struct Direction {
  TextCall text;
  BinaryCall binary;
  const char* verb;
};

constexpr Direction kProtect{&QX_ProtectorProtectText, &QX_ProtectorProtectBinary, "proteger"};
constexpr Direction kAccess{&QX_ProtectorAccessText, &QX_ProtectorAccessBinary, "acessar"};

// The protector takes int capacities; a larger buffer is only used up to INT_MAX bytes.
int CapacityForProtector(std::size_t capacity) {
  return static_cast<int>(std::min<std::size_t>(capacity, INT_MAX));
}

// Whether requests may go to the protector; otherwise the message says why not.
bool Enabled(Message& msg) {
  if (g_mode.load(std::memory_order_acquire) != 0) return true;
  msg.Set("%s", kDisabled);
  return false;
}

QX_RESULT CallText(const Direction& d, char* output, std::size_t capacity, const char* text,
                   Message msg) {
  if (output == nullptr || capacity == 0 || text == nullptr) {
    msg.Set("%s", kInvalidArguments);
    return QX_EINVAL;
  }
  output[0] = '\0';
  if (!Enabled(msg)) return QX_ENAVAIL;
  const int cap = CapacityForProtector(capacity);
  const int rc = d.text(output, cap, text, BK_VOLTAGE_FORMATO);
  if (rc != 0) {
    output[0] = '\0';
    msg.Set("Erro '%d' ao %s texto.", rc, d.verb);
    return QX_EFAULT;
  }
  output[cap - 1] = '\0';  // the caller gets a text even from a protector that forgot the NUL
  return QX_OK;
}

QX_RESULT CallBinary(const Direction& d, void* output, std::size_t* output_length,
                     std::size_t capacity, const void* input, std::size_t input_length,
                     Message msg) {
  if (output_length == nullptr || (output == nullptr && capacity != 0) ||
      (input == nullptr && input_length != 0) || input_length > INT_MAX) {
    msg.Set("%s", kInvalidArguments);
    return QX_EINVAL;
  }
  *output_length = 0;
  if (!Enabled(msg)) return QX_ENAVAIL;
  const int cap = CapacityForProtector(capacity);
  int produced = 0;
  int rc =
      d.binary(output, &produced, cap, input, static_cast<int>(input_length), BK_VOLTAGE_FORMATO);
  if (rc == 0 && (produced < 0 || produced > cap)) rc = QX_NVPI_ETOOSMALL;
  if (rc != 0) {
    msg.Set("Erro '%d' ao %s binario.", rc, d.verb);
    return QX_EFAULT;
  }
  *output_length = static_cast<std::size_t>(produced);
  return QX_OK;
}

// The self-test's text: 32 bytes, protected into 44 (its base-64 length).
constexpr std::string_view kProbe = "!@#$%&*_Kovra=- 0123456789abcdef";
static_assert(kProbe.size() == 32);
constexpr std::size_t kProbeProtectedSize = 44;

}  // namespace

QX_RESULT protection::VoltageRunName(const char* module_name, const QX_TIME& now,
                                     std::span<char> out) {
  if (out.empty()) return QX_EINVAL;
  const char* name = (module_name == nullptr || module_name[0] == '\0') ? "unknown" : module_name;
  const int n = QX_StrPrintf(out.data(), out.size(), "%s_%04d%02d%02d%02d%02d%02d%03d", name,
                             now.year, now.month, now.day, now.hour, now.minute, now.second,
                             static_cast<int>(now.nanoseconds / 1000000u));
  if (n < 0 || static_cast<std::size_t>(n) >= out.size()) {
    out[0] = '\0';
    return QX_ENAMETOOLONG;
  }
  for (char& c : out.first(static_cast<std::size_t>(n))) {
    c = c == ' ' ? '_' : static_cast<char>(qxpr::FoldCase(static_cast<unsigned char>(c)));
  }
  return QX_OK;
}

QX_RESULT BK_VoltageInicializa(const char* module_name, const char* settings_dir, char* message,
                               std::size_t message_size) {
  Message msg(message, message_size);
  BK_VoltageFinaliza();  // a new start replaces an earlier one
  if (settings_dir == nullptr || settings_dir[0] == '\0') {
    msg.Set("Sem diretorio de configuracao.");
    return QX_EINVAL;
  }
  QX_TIME now{};
  if (const QX_RESULT rc = QX_TimeNow(&now, QX_TIME_LOCAL); rc != QX_OK) {
    msg.Set("Falha ao pegar a data e hora corrente.");
    return rc;
  }
  Path run_name{};
  Path settings{};
  if (const QX_RESULT rc = protection::VoltageRunName(module_name, now, run_name);
      rc != QX_OK ||
      QX_PathJoin(settings_dir, BK_VOLTAGE_INI, settings.data(), settings.size()) != QX_OK) {
    msg.Set("Erro '%s'. Diretorio '%s' invalido.", QX_ErrorName(QX_ENAMETOOLONG), settings_dir);
    return QX_ENAMETOOLONG;
  }
  const Settings s = ReadSettings(settings.data());
  if (s.mode == 0) {
    msg.Set("%s", kDisabled);
    return BK_VOLTAGE_DESABILITADO;
  }
  if (const QX_RESULT rc = StartProtector(s, settings.data(), run_name.data(), msg); rc != QX_OK) {
    return rc;
  }
  g_mode.store(s.mode, std::memory_order_release);
  return QX_OK;
}

QX_RESULT BK_VoltageFinaliza() {
  if (g_mode.exchange(0, std::memory_order_acq_rel) != 0) QX_ProtectorRelease();
  return QX_OK;
}

int BK_VoltageModo() { return g_mode.load(std::memory_order_acquire); }

QX_RESULT BK_VoltageProtegeTexto(char* output, std::size_t capacity, const char* text,
                                 char* message, std::size_t message_size) {
  return CallText(kProtect, output, capacity, text, Message(message, message_size));
}

QX_RESULT BK_VoltageAcessaTexto(char* output, std::size_t capacity, const char* text, char* message,
                                std::size_t message_size) {
  return CallText(kAccess, output, capacity, text, Message(message, message_size));
}

QX_RESULT BK_VoltageProtegeBinario(void* output, std::size_t* output_length, std::size_t capacity,
                                   const void* input, std::size_t input_length, char* message,
                                   std::size_t message_size) {
  return CallBinary(kProtect, output, output_length, capacity, input, input_length,
                    Message(message, message_size));
}

QX_RESULT BK_VoltageAcessaBinario(void* output, std::size_t* output_length, std::size_t capacity,
                                  const void* input, std::size_t input_length, char* message,
                                  std::size_t message_size) {
  return CallBinary(kAccess, output, output_length, capacity, input, input_length,
                    Message(message, message_size));
}

QX_RESULT BK_VoltageWarmUp(char* message, std::size_t message_size) {
  std::array<std::uint8_t, kProbeProtectedSize> protected_value{};
  std::size_t protected_length = 0;
  QX_RESULT rc =
      BK_VoltageProtegeBinario(protected_value.data(), &protected_length, protected_value.size(),
                               kProbe.data(), kProbe.size(), message, message_size);
  if (rc != QX_OK) return rc;
  std::array<std::uint8_t, kProbe.size()> back{};
  std::size_t back_length = 0;
  rc = BK_VoltageAcessaBinario(back.data(), &back_length, back.size(), protected_value.data(),
                               protected_length, message, message_size);
  if (rc != QX_OK) return rc;
  Message msg(message, message_size);
  const std::size_t compared = std::min(protected_length, kProbe.size());
  if (protected_length == 0 || std::memcmp(protected_value.data(), kProbe.data(), compared) == 0) {
    msg.Set("Erro na criptografia do Voltage.");
    return QX_ENOSYS;
  }
  if (back_length != kProbe.size() || std::memcmp(back.data(), kProbe.data(), kProbe.size()) != 0) {
    msg.Set("Erro na decriptografia do Voltage.");
    return QX_ENOSYS;
  }
  return QX_OK;
}
