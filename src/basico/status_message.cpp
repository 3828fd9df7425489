/*
 * Turns status text into trace records, and at the sink's end into 264-byte message files named
 * arq_NNNN.msg in the platform tmp folder; it also draws the console status line and runs the
 * fatal display. QX_MensagemStatus wraps the text in a TRACE_ESCREVEMENSAGEM item and emits it.
 * The sink hands the record back to QX_StatusSaida, which passes the text to QX_StatusEscreve.
 * That writes it through EscreveArquivoStatus under the module short name held by one process-wide
 * ModuleName. Until BK_StatusDefineModulo runs the name is Desconhecido, and the name is read
 * lazily on the next write after each definition.
 */
#include "basico/status_message.h"

#include <climits>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "basico/audit.h"
#include "basico/journal_line.h"
#include "basico/kovra_path.h"
#include "basico/short_name.h"
#include "qxpr/environment.h"
#include "qxpr/file.h"
#include "qxpr/file_path.h"
#include "qxpr/format.h"
#include "qxpr/temp_file.h"
#include "qxpr/text.h"

namespace {

constexpr char kFolder[] = "/kovra/./tmp";
constexpr char kUnknown[] = "Desconhecido";
constexpr std::size_t kShortNameSize = 64;  // 63 characters and the NUL
constexpr int kNumberedNameMax = 999'999'999;
constexpr std::size_t kTraceSwitchSize = 9;  // a value longer than 8 characters is off
constexpr unsigned kStatusRow = 22;
constexpr int kBlankWidth = 80;

// Indexed by fatal code minus one, so code 1 is the first entry and code 9 the last;
// QX_DisplayFatalTexto keeps the index within these nine.
constexpr const char* kFatalTexts[] = {
    "ERRO: Open do arquivo de log de transacoes",
    "ERRO: Criacao do arquivo de log de transacoes",
    "ERRO: Leitura do arquivo de log de transacoes",
    "ERRO: Gravacao do arquivo de log de transacoes",
    "ERRO: Alteracao do arquivo de log de transacoes",
    "ERRO: Close do arquivo de log de transacoes",
    "ERRO: Open do arquivo de erros",
    "ERRO: Gravacao do arquivo de erros",
    "ERRO: Criacao do Semaforo",
};

// The module whose short name the message files carry, and that name once read. The folder is
// made together with the first reading.
class ModuleName {
 public:
  // Each Define drops the cached name and bumps the generation, so the next Get rereads the file
  // with the new number and default. The default falls back from the given name to the number (5
  // gives "005"), and to Desconhecido only above kNumberedNameMax.
  void Define(int number, const char* default_name) {
    std::lock_guard<std::mutex> hold(mutex_);
    defined_ = true;
    number_ = number;
    if (default_name != nullptr && *default_name != '\0') {
      default_ = default_name;
    } else if (number > kNumberedNameMax) {
      default_ = kUnknown;
    } else {
      std::array<char, 16> digits;
      std::snprintf(digits.data(), digits.size(), "%03d", number);
      default_ = digits.data();
    }
    loaded_ = false;
    ++generation_;
  }

  // The short name; the first call after Define makes the folder and reads the name. The
  // reading runs without the lock: a trace it makes may come back here as a status message.
  std::string Get() {
    // Copies of the state taken under the lock, so the read below works on one consistent number,
    // default and generation even if Define runs meanwhile.
    bool defined;
    int number;
    std::string default_name;
    unsigned generation;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (loaded_) return name_;
      defined = defined_;
      number = number_;
      default_name = default_;
      generation = generation_;
    }
    // Made on every uncached call, before any message file is written; QX_StatusEscreve relies on
    // this and remakes the folder only when a write finds it gone.
    QX_DirCreate(BK_KovraPath(kFolder), true);
    std::string name = kUnknown;
    // Without Define the name stays Desconhecido and the short-name file is not read at all.
    if (defined) {
      std::array<char, kShortNameSize> read{};
      BK_LeNomeKovCurto(number, default_name.c_str(), read.data(), read.size());
      name = read.data();
    }
    // If Define ran during the read, the name is still returned for this message but not cached,
    // so the following Get reads again for the new module.
    std::lock_guard<std::mutex> hold(mutex_);
    if (generation == generation_) {  // no Define in between
      name_ = name;
      loaded_ = true;
    }
    return name;
  }

 private:
  std::mutex mutex_;
  bool defined_ = false;
  bool loaded_ = false;
  unsigned generation_ = 0;
  int number_ = 0;
  std::string default_;
  std::string name_ = kUnknown;
};

// One instance per process, built on first use and shared by every thread that writes a message.
ModuleName& Module() {
  static ModuleName module;
  return module;
}

// Gives the final name to the complete temporary file `from`: the lowest free number.
QX_RESULT TakeLowestFreeName(const char* folder, const char* from, int* number) {
  // Starts as QX_EEXIST so that, should the loop run zero times, the caller sees every name as
  // taken.
  QX_RESULT rc = QX_EEXIST;
  for (int n = 0; n < QX_STATUS_NUMEROS; ++n) {
    std::array<char, 16> name;
    std::array<char, PATH_MAX> to;
    std::snprintf(name.data(), name.size(), "arq_%04d.msg", n);
    rc = QX_PathJoin(folder, name.data(), to.data(), to.size());
    // Renaming without replacing fails with QX_EEXIST on a taken name, and the loop moves on to
    // the next number. With arq_0000 and arq_0001 present, the file becomes arq_0002 and *number
    // is 2. A name freed by the front end is reused first.
    if (rc == QX_OK) rc = QX_PathRename(from, to.data(), false);
    if (rc == QX_OK) {
      if (number != nullptr) *number = n;
      return QX_OK;
    }
    if (rc != QX_EEXIST) break;  // the next number would fail the same way
  }
  return rc;
}

}  // namespace

void QX_MensagemStatus(const char* context, const char* function, const char* file, int line,
                       const char* text) {
  // The source item is chained behind the message item, so the record's first attachment is
  // TRACE_ESCREVEMENSAGEM, the kind QX_StatusSaida checks.
  QX_TRACEMSG_SRC src{{"QX_TRACEMSG_SRC", nullptr}, context, function, file, line};
  QX_TRACEMSG_ESCREVEMENSAGEM item{{TRACE_ESCREVEMENSAGEM, &src.part},
                                   text != nullptr ? text : ""};
  QX_BasicoTraceEmite(&item.part, QX_AUDIT_NIVEL, context, function, file, line, "");
}

void QX_MensagemStatusF(const char* context, const char* function, const char* file, int line,
                        QX_TEXTO_STATUS text) {
  // The text arrives by value, so terminating its last byte touches only this copy and gives a NUL
  // even for a text not built by QX_TextoStatus.
  text.texto.back() = '\0';
  QX_MensagemStatus(context, function, file, line, text.texto.data());
}

QX_TEXTO_STATUS QX_TextoStatus(const char* format, ...) {
  // Zero-filled, so a null format yields an empty text.
  QX_TEXTO_STATUS text{};
  if (format == nullptr) return text;
  va_list args;
  va_start(args, format);
  QX_StrVPrintf(text.texto.data(), text.texto.size(), format, args);
  va_end(args);
  return text;
}

void BK_StatusDefineModulo(int number, const char* default_name) {
  Module().Define(number, default_name);
}

void QX_StatusSaida(const QX_TRACEMSG* record) {
  // Only records whose first item is the message item are written; any other record reaching this
  // handler is ignored.
  if (record == nullptr || record->attachments == nullptr ||
      std::strcmp(record->attachments->kind, TRACE_ESCREVEMENSAGEM) != 0) {
    return;
  }
  // The cast relies on part being the first member of QX_TRACEMSG_ESCREVEMENSAGEM.
  QX_StatusEscreve(reinterpret_cast<const QX_TRACEMSG_ESCREVEMENSAGEM*>(record->attachments)->text);
}

QX_RESULT QX_StatusEscreve(const char* text) {
  // Get runs first because its first call creates the folder the write below needs.
  const std::string name = Module().Get();
  const char* folder = BK_KovraPath(kFolder);
  const std::string_view body = text != nullptr ? text : "";
  QX_RESULT rc = basico::EscreveArquivoStatus(folder, name, body, nullptr);
  if (rc == QX_ENOENT) {
    // The folder went away since it was made (an operator cleaning up): make it again.
    QX_DirCreate(folder, true);
    // Only one retry: a second failure is returned and the message is lost.
    rc = basico::EscreveArquivoStatus(folder, name, body, nullptr);
  }
  return rc;
}

bool QX_TraceConsoleLigado() {
  std::array<char, kTraceSwitchSize> value{};
  // strcmp is exact, so "on" or "ON " leave the console off.
  return QX_EnvGet("KOVTRACE", value.data(), value.size()) == QX_OK &&
         std::strcmp(value.data(), "ON") == 0;
}

void env_lin_status(const char* text) {
  if (text == nullptr) text = "";
  // The console line is drawn before the message is emitted; the message goes out whether or not
  // the switch is on.
  if (QX_TraceConsoleLigado()) basico::DesenhaLinhaStatus(stdout, text);
  QX_MensagemStatus("", "env_lin_status", __FILE__, __LINE__, text);
}

const char* QX_DisplayFatalTexto(int code) {
  return code >= 1 && code <= 9 ? kFatalTexts[code - 1] : nullptr;
}

void QX_DisplayFatal(int code) {
  // Only the low byte counts: 260 becomes 4, which is shown and exited with, while -1 becomes 255
  // and 256 becomes 0, both without text.
  const int byte = static_cast<unsigned char>(code);
  const char* text = QX_DisplayFatalTexto(byte);
  if (text == nullptr) return;
  env_lin_status(text);
  std::exit(byte);
}

namespace basico {

QX_RESULT EscreveArquivoStatus(const char* folder, std::string_view short_name,
                               std::string_view text, int* number) {
  if (folder == nullptr) return QX_EINVAL;
  // Zero-filled, so a short name or text is padded with zero bytes, and a field filled to its end
  // has no terminator: "nomelongo" is stored as the 8 bytes "nomelong".
  std::array<std::uint8_t, QX_STATUS_ARQUIVO> record{};
  std::memcpy(record.data(), short_name.data(), std::min(short_name.size(), QX_STATUS_NOME_MAX));
  std::memcpy(record.data() + QX_STATUS_NOME_MAX, text.data(),
              std::min(text.size(), QX_STATUS_TEXTO_MAX));

  qxpr::File file;
  std::array<char, PATH_MAX> temp{};
  // The temporary file is created in the target folder itself, next to the final names. If
  // creation fails there is nothing to remove, so the error returns directly.
  QX_RESULT rc = QX_FileTemp(file.get(), folder, QX_TEMP_IN_DIRECTORY, "arq_", 6, ".tmp",
                             nullptr, temp.data(), temp.size());
  if (rc != QX_OK) return rc;
  std::int64_t done = 0;
  rc = QX_FileWrite(file.get(), record.data(), record.size(), &done);
  // Closed before the rename. A close failure counts only when the write itself succeeded, so the
  // first error is the one returned.
  const QX_RESULT closed = file.Close();
  if (rc == QX_OK) rc = closed;
  // A write that reports success but stores fewer than 264 bytes becomes QX_EIO instead of being
  // published as a short file.
  if (rc == QX_OK && done != static_cast<std::int64_t>(record.size())) rc = QX_EIO;
  if (rc == QX_OK) rc = TakeLowestFreeName(folder, temp.data(), number);
  // Any failure after the temporary file exists removes it, including all 250 names being taken,
  // so no .tmp is left in the folder.
  if (rc != QX_OK) QX_PathDelete(temp.data(), true);
  return rc;
}

void DesenhaLinhaStatus(std::FILE* out, const char* text) {
  if (!SaidaEmTerminal(out)) {
    // No screen to draw on: the same text as one journal line of an error.
    EscreveLinhaJornal(out, QX_AUDIT_ERRO,
                       std::string(">> ERRO: ") + (text != nullptr ? text : "") + ". Digite Enter.");
    return;
  }
  // Moves to row 22, column 0, and writes 80 spaces, clearing the row. It runs before and after
  // the text, so the row is blank again once drawing ends.
  const auto blank_row = [out] {
    std::fprintf(out, "\033[%u;%uH", kStatusRow, 0u);
    std::fflush(out);
    std::fprintf(out, "%*s", kBlankWidth, "");
  };
  blank_row();
  std::fprintf(out, "\033[%u;%uH", kStatusRow, 1u);
  std::fflush(out);
  std::fprintf(out, ">> ERRO: %s. Digite Enter.", text != nullptr ? text : "");
  std::fflush(out);
  blank_row();
  std::fflush(out);
}

}  // namespace basico
