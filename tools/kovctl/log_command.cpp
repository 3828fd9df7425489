// `kovctl log`: lists the hub's transactions of one day.
#include "kovctl/log_command.h"

#include <climits>
#include <deque>
#include <optional>
#include <string>

#include "basico/kovra_path.h"
#include "kovctl/audit_command.h"
#include "mirvak/hub_records.h"
#include "nbibllog/hub_definition.h"
#include "nbibllog/log.h"
#include "nbibllog/log_search.h"
#include "qxpr/current_dir.h"
#include "siteconf/config_cache.h"

namespace kovctl {
namespace {

namespace reg = mirvak::reg;
namespace ext = mirvak::ext;

// KOVRA_DEFAULT_ROOT is pasted into the text by string-literal concatenation.
constexpr std::string_view kUsage =
    "usage: kovctl log [--root DIR] [--date MMDD] [--last N]\n"
    "  list the hub's transactions of one day (default: today) from its log files\n"
    "  --root DIR   installation root (default: KOVRA_DIR, else " KOVRA_DEFAULT_ROOT ")\n"
    "  --date MMDD  the day to list\n"
    "  --last N     only the last N records\n";

// An empty root lets BK_KovraPathChdir pick the default. An unset date means today.
struct Options {
  std::string root;
  std::optional<std::string> date;
  std::size_t last = 0;  // 0: every record
};

// False on an empty string, so an empty field is never taken as digits.
bool Digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Reads the command line into `*o`; false (with the reason on `err`) when it is not understood.
bool ParseOptions(std::span<const std::string_view> args, Options* o, std::ostream& err) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view name = args[i];
    if (name != "--root" && name != "--date" && name != "--last") {
      err << "kovctl log: unknown option '" << name << "'\n";
      return false;
    }
    std::string_view value;
    if (!OptionValue(args, &i, "log", err, &value)) return false;
    if (name == "--root") {
      o->root = value;
    } else if (name == "--date") {
      if (value.size() != 4 || !Digits(value)) {
        err << "kovctl log: --date takes four digits MMDD\n";
        return false;
      }
      o->date = std::string(value);
    } else {
      // Since 0 is refused here, last == 0 means only that no limit was given.
      if (!PositiveNumber(value, &o->last)) {
        err << "kovctl log: --last takes a number above 0\n";
        return false;
      }
    }
  }
  return true;
}

// Values outside the five known states print as "unknown"; Describe still prints the raw number
// beside the name.
const char* StateName(std::uint8_t state) {
  switch (state) {
    case reg::kEstadoEmVoo: return "in-flight";
    case reg::kEstadoAprovada: return "approved";
    case reg::kEstadoEncerrada: return "closed";
    case reg::kEstadoDesfeitaTimeout: return "undone-timeout";
    case reg::kEstadoDesfeita: return "undone";
    default: return "unknown";
  }
}

// Reads a fixed-width text field of a record. An empty field becomes "-", and any other text is
// passed through PrintableText before printing.
template <std::size_t N>
std::string Text(const std::array<std::uint8_t, N>& record, std::size_t at, std::size_t width) {
  const std::string_view v = mirvak::CampoTexto(record, at, width);
  return v.empty() ? "-" : PrintableText(v);
}

// One record as one line.
std::string Describe(const mirvak::RegistroPrincipal& m, const mirvak::RegistroExtensao& e) {
  // "103107" becomes "10:31:07". Any other shape is printed as stored.
  std::string time = Text(m, reg::kHora, reg::kTamHora);
  if (time.size() == 6 && Digits(time)) {
    time = time.substr(0, 2) + ":" + time.substr(2, 2) + ":" + time.substr(4, 2);
  }
  std::string line = "nsu=" + Text(m, reg::kNsu, reg::kTamNsu);
  // The state is printed as its number and name, e.g. "2/approved".
  line += " state=" + std::to_string(m[reg::kEstado]) + "/" + StateName(m[reg::kEstado]);
  line += " substate=" + std::to_string(m[reg::kSubEstado]);
  line += " terminal=" + Text(m, reg::kTerminal, reg::kTamTerminal);
  line += " company=" + Text(m, reg::kEmpresa, reg::kTamEmpresa);
  line += " amount=" + Text(m, reg::kValor, reg::kTamValor);
  line += " response=" + Text(m, reg::kCodResposta, reg::kTamCodResposta);
  line += " acqresponse=" + Text(e, ext::kCodRespAdq, ext::kTamCodRespAdq);
  line += " cardqx=" + Text(e, ext::kIdCardQX, ext::kTamId);
  line += " acquirer=" + Text(e, ext::kIdAdquirente, ext::kTamId);
  line += " type=" + std::to_string(m[reg::kTipoTrn]);
  line += " time=" + time;
  return line;
}

// A read-only context with the hub's definition, ended with the object.
class HubLog {
 public:
  ~HubLog() {
    if (busca_ != nullptr) QX_LogFinalizaBusca(&busca_);
    if (ctx_ != nullptr) QX_LogFinaliza(&ctx_);
  }
  QX_RESULT Define() {
    QX_RESULT rc = QX_LogInicializa(&ctx_);
    if (rc != QX_OK) return rc;
    QX_LogDefinicao d = nbibllog::HubLogDefinition();
    // Read-only, so the walk takes no locks on the hub's files.
    d.somente_leitura = 1;
    return QX_LogDefineEstrutura(ctx_, &d, sizeof d);
  }
  // Starts the walk of every company's day `date` (null: today).
  QX_RESULT Start(const char* date) {
    return QX_LogIniciaBusca(ctx_, &busca_, nullptr, nullptr, date, nullptr,
                             QX_LOG_BUSCA_FRENTE, 0);
  }
  QX_RESULT Next(mirvak::RegistroPrincipal* m, mirvak::RegistroExtensao* e) {
    return QX_LogLeBusca(ctx_, busca_, m->data(), e->data());
  }

 private:
  QX_LogContexto* ctx_ = nullptr;
  QX_LogBusca* busca_ = nullptr;
};

// Walks the day and prints the kept lines. The caller is in the root.
int ListDay(const Options& o, std::ostream& out, std::ostream& err) {
  HubLog log;
  QX_RESULT rc = log.Define();
  if (rc != QX_OK) {
    err << "kovctl log: cannot define the hub's log (" << QX_ErrorName(rc) << ")\n";
    return kExitFailure;
  }
  const std::string day = o.date.value_or("today");
  rc = log.Start(o.date ? o.date->c_str() : nullptr);
  // A day with no records is still a success, counted as zero.
  if (rc == QX_FINISHED || rc == QX_ENODATA) {
    out << "0 of 0 records (" << day << ")\n";
    return kExitOk;
  }
  if (rc != QX_OK) {
    err << "kovctl log: cannot search the log of " << day << " (" << QX_ErrorName(rc) << ")\n";
    return kExitFailure;
  }
  // Holds at most N lines when --last N is given. With N=2 and five records, each push past two
  // drops the oldest. Records 4 and 5 remain, and the count reads "2 of 5 records".
  std::deque<std::string> lines;
  std::size_t total = 0;
  mirvak::RegistroPrincipal m{};
  mirvak::RegistroExtensao e{};
  while ((rc = log.Next(&m, &e)) == QX_OK) {
    ++total;
    lines.push_back(Describe(m, e));
    if (o.last != 0 && lines.size() > o.last) lines.pop_front();
    // The extension buffer is cleared between reads, so a read that does not fill it cannot show
    // the previous record's fields.
    e.fill(0);
  }
  // The lines are printed before the stop reason is checked, so the records read before a failed
  // read are still listed.
  for (const std::string& line : lines) out << line << "\n";
  out << lines.size() << " of " << total << " records (" << day << ")\n";
  // A later company's empty file ends the walk the same way as its end.
  if (rc != QX_FINISHED && rc != QX_ENODATA) {
    err << "kovctl log: reading stopped after " << total << " records (" << QX_ErrorName(rc)
        << ")\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

int RunLogCommand(std::span<const std::string_view> args, std::ostream& out,
                  std::ostream& err) {
  // Help is recognised only as the first argument.
  if (!args.empty() && (args.front() == "--help" || args.front() == "-h" ||
                        args.front() == "help")) {
    out << kUsage;
    return kExitOk;
  }
  Options o;
  if (!ParseOptions(args, &o, err)) {
    err << kUsage;
    return kExitUsage;
  }
  // The current directory is saved so it can be restored after the listing.
  char cwd[PATH_MAX] = {};
  if (QX_DirGetCurrent(cwd, sizeof cwd) != QX_OK) {
    err << "kovctl log: cannot read the working directory\n";
    return kExitFailure;
  }
  // ListDay works relative to the root, so the root becomes the working directory first.
  const QX_RESULT rc = BK_KovraPathChdir(o.root.c_str());
  if (rc != QX_OK) {
    const char* origem = "--root";
    // origem says where the root came from. It is "--root" when one was given; otherwise
    // BK_KovraRaiz supplies the default root and sets it.
    const std::string raiz = !o.root.empty() ? o.root : BK_KovraRaiz(&origem);
    err << "kovctl log: " << BK_KovraRaizFalha(raiz, origem, rc) << "\n";
    return kExitFailure;
  }
  const int status = ListDay(o, out, err);
  // Company files read on the way stay cached per root; this root is left now.
  siteconf::ConfigCacheReset();
  // The previous directory is restored whatever ListDay returned.
  QX_DirSetCurrent(cwd);
  return status;
}

}  // namespace kovctl
