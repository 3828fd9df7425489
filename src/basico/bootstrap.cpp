#include "basico/bootstrap.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "basico/audit.h"
#include "basico/journal_line.h"
#include "basico/kovra_path.h"
#include "basico/lock_or_exit.h"
#include "basico/short_name.h"
#include "basico/status_message.h"
#include "basico/trace_sink.h"
#include "protection/data_keys.h"
#include "protection/protected_values.h"
#include "protection/protector_client.h"
#include "qxpr/clock.h"
#include "qxpr/crash_report.h"
#include "qxpr/file_path.h"
#include "qxpr/format.h"
#include "qxpr/text.h"
#include "qxpr/thread.h"

namespace {

constexpr char kFunction[] = "QX_BasicoInicializaInterno";
constexpr std::size_t kBannerMax = 250;
constexpr int kNotice = 16;
constexpr int kError = 17;
constexpr int kWarmUpAttempts = 3;
constexpr char kFilteredCategory[] = "biblkovra/lib_kovprods";

// What the bootstrap keeps for the process: set once on the main thread, then only read.
std::atomic<int> g_kind{0};
char g_banner[kBannerMax + 1] = "";

const char* Text(const char* s) { return s != nullptr ? s : ""; }

// Writes `text` on standard error as one line, with the journal's error prefix when standard
// error is not a terminal (a service manager's journal stream), so that `journalctl -p err`
// lists it.
void ErroNaSaida(const char* text) {
  if (basico::SaidaEmTerminal(stderr)) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
  } else {
    basico::EscreveLinhaJornal(stderr, kError, text);
  }
}

// A fatal start-up failure: audit entry (level 17) and status message, then the end of the
// process without static destructors (the warm-up thread may be running by then). `detalhe`
// (may be null) is a second line saying what was tried, why it failed and the remedy.
// Both texts also go to standard error: without a root (the first thing that can fail) the
// audit and the status message have nowhere to go, and the operator would see only the status.
[[noreturn]] void Fatal(const char* text, const char* detalhe = nullptr) {
  for (const char* t : {text, detalhe}) {
    if (t == nullptr) continue;
    // Once the sink echoes audit entries as journal lines, the entry is the one line.
    if (!QX_TraceSinkEcoaAudit()) ErroNaSaida(t);
    QX_AuditEntrada(kError, t, "", kFunction, __FILE__, __LINE__);
  }
  QX_MensagemStatus("", kFunction, __FILE__, __LINE__, text);
  basico::EncerraProcesso(1);
}

bool AsksForVersion(const QX_BASICO_META& meta) {
  for (int i = 1; i < meta.argc && meta.argv != nullptr; ++i) {
    const std::string_view arg = Text(meta.argv[i]);
    if (arg == "-v" || arg == "--version") return true;
  }
  return false;
}

[[noreturn]] void PrintVersion(const QX_BASICO_META& meta) {
  std::printf("%s\nCompany Name: %s\nLegal Copyright: %s\nLegal Trademark: %s\n", g_banner,
              Text(meta.empresa), Text(meta.copyright), Text(meta.marca));
  std::fflush(stdout);
  std::exit(0);
}

// The module's own name, the default of its short name: the part of the description after its
// last " - " ("Mirvak" of "Módulo Kovra - Mirvak"), or null when there is none.
const char* ModuleName(const QX_BASICO_META& meta) {
  const char* d = Text(meta.descricao);
  const char* found = nullptr;
  for (const char* p = std::strstr(d, " - "); p != nullptr; p = std::strstr(p + 1, " - ")) {
    found = p + 3;
  }
  return found != nullptr && *found != '\0' ? found : nullptr;
}

// The crash report: "erro/<short name>.dmp" and the build tag "<arch>_r(<hash>)".
void RegisterCrashReport(const QX_BASICO_META& meta) {
  QX_DirCreate("erro", false);  // an existing folder (or any failure) is not a reason to stop
  char short_name[64];
  char number[16];
  QX_StrPrintf(number, sizeof number, "%03d", meta.numero);
  const char* name = ModuleName(meta);
  BK_LeNomeKovCurto(meta.numero, name != nullptr ? name : number, short_name, sizeof short_name);
  char path[QX_CRASH_PATH_MAX + 1];
  QX_StrPrintf(path, sizeof path, "erro/%s.dmp", short_name);
  char tag[65];
  QX_StrPrintf(tag, sizeof tag, "%s_%c(%s)", Text(meta.arquitetura), 'r', Text(meta.hash));
  QX_CrashReportConfigure(path, 0, tag);
  QX_CrashReportInstall(QX_CRASH_SLOT_REPORT);
}

void OpenAudit(const QX_BASICO_META& meta) {
  char name[16];
  QX_StrPrintf(name, sizeof name, "%03d", meta.numero >= 0 && meta.numero <= 999 ? meta.numero : 999);
  QX_AuditAbre(nullptr, nullptr, name, g_banner, QX_AUDIT_TEXTO_TODO);
}

bool DropFilteredCategory(const QX_TRACEMSG* record, void*) {
  return record->category == nullptr || std::strcmp(record->category, kFilteredCategory) != 0;
}

// The warm-up thread ("WarmUpVoltage"): up to three timed attempts.
std::intptr_t WarmUpVoltage(void*) {
  for (int attempt = 1; attempt <= kWarmUpAttempts; ++attempt) {
    char message[256] = "";
    const std::int64_t start = QX_MonotonicMs();
    const QX_RESULT rc = BK_VoltageWarmUp(message, sizeof message);
    const auto took = static_cast<unsigned long long>(QX_MonotonicMs() - start);
    char text[512];
    if (rc == QX_OK) {
      QX_StrPrintf(text, sizeof text, "BK_VoltageWarmUp levou %llums.", took);
      QX_AuditEntrada(kNotice, text, "", "WarmUpVoltage", __FILE__, __LINE__);
      return 0;
    }
    QX_StrPrintf(text, sizeof text, "BK_VoltageWarmUp tentativa %i levou %llums e retornou %s/'%s'",
                 attempt, took, QX_ErrorName(rc), message);
    QX_AuditEntrada(kError, text, "", "WarmUpVoltage", __FILE__, __LINE__);
  }
  return 0;
}

// Data protection: the protector interface, the start, the warm-up. Failures do not stop the
// module.
void StartDataProtection(const QX_BASICO_META& meta) {
  if (QX_ProtectorInstalled() == nullptr) QX_ProtectorInstall(QX_ProtectorClient());
  char message[101] = "";
  const QX_RESULT rc = BK_VoltageInicializa(Text(meta.descricao),
                                            BK_KovraPath("/kovra/./config/voltage"), message,
                                            sizeof message);
  if (rc != QX_OK) {
    char text[256];
    QX_StrPrintf(text, sizeof text, "Voltage: %s - '%s'", QX_ErrorName(rc), message);
    QX_AuditEntrada(kNotice, text, "", kFunction, __FILE__, __LINE__);
  }
  if (BK_VoltageModo() != 0) QX_ThreadInit(nullptr, WarmUpVoltage, nullptr, 0, nullptr);
}

}  // namespace

namespace basico {

QX_RESULT BuildBanner(const QX_BASICO_META& meta, std::span<char> out) {
  if (out.empty()) return QX_EINVAL;
  const char* date = Text(meta.data);
  const std::size_t n = std::strlen(date);
  const std::string_view year(date, std::min<std::size_t>(n, 4));
  const std::string_view month(n > 4 ? date + 4 : "", n > 4 ? std::min<std::size_t>(n - 4, 2) : 0);
  const std::string_view day(n > 6 ? date + 6 : "", n > 6 ? std::min<std::size_t>(n - 6, 2) : 0);
  const std::size_t room = std::min(out.size(), kBannerMax + 1);
  const int written = QX_StrPrintf(
      out.data(), room, "Description: %s (%s; %s%c%c; %s; ID:%03d)\nVersion: %s - %.*s/%.*s/%.*s",
      Text(meta.descricao), Text(meta.hash), Text(meta.arquitetura), 'r', Text(meta.sabor)[0],
      Text(meta.compilador), meta.numero, Text(meta.versao), static_cast<int>(day.size()),
      day.data(), static_cast<int>(month.size()), month.data(), static_cast<int>(year.size()),
      year.data());
  return written >= 0 && static_cast<std::size_t>(written) < room ? QX_OK : QX_ERANGE;
}

int MajorVersion(const char* version) {
  const char* p = Text(version);
  while (*p == ' ' || *p == '\t') ++p;
  int major = 0;
  for (int i = 0; i < 4 && std::isdigit(static_cast<unsigned char>(p[i])); ++i) {
    major = major * 10 + (p[i] - '0');
  }
  return major;
}

}  // namespace basico

void QX_BasicoInicializaInterno(const QX_BASICO_META* meta, std::size_t size) {
  if (meta == nullptr || size != sizeof(QX_BASICO_META)) {
    Fatal("ERRO: tamanho incorreto QX_BASICO_META");
  }
  basico::BuildBanner(*meta, g_banner);
  if (AsksForVersion(*meta)) PrintVersion(*meta);
  BK_StatusDefineModulo(meta->numero, ModuleName(*meta));

  if (const QX_RESULT rc = BK_KovraPathChdir(nullptr); rc != QX_OK) {
    char text[128];
    QX_StrPrintf(text, sizeof text, "ERRO: BK_KovraPathChdir (%s)", QX_ErrorName(rc));
    const char* origem = nullptr;
    const std::string raiz = BK_KovraRaiz(&origem);
    Fatal(text, BK_KovraRaizFalha(raiz, origem, rc).c_str());
  }
  RegisterCrashReport(*meta);
  OpenAudit(*meta);
  g_kind.store(meta->tipo, std::memory_order_release);
  if (meta->trace_console != nullptr) *meta->trace_console = QX_TraceConsoleLigado() ? 1 : 0;
  QX_TraceSinkInstala(0, 20, 0, DropFilteredCategory, nullptr);
  StartDataProtection(*meta);

  if (meta->numero != 0) {
    const bool key_storage = basico::MajorVersion(meta->versao) >= 8;
    if (QX_CripDadosInicializa(BK_KovraPath("/kovra/."), static_cast<std::uint32_t>(meta->numero),
                               key_storage) != 0) {
      Fatal("ERRO: QXCripDadosInicializa");
    }
  }
}

int QX_BasicoTipoModulo() { return g_kind.load(std::memory_order_acquire); }

const char* QX_BasicoBanner() { return g_banner; }
