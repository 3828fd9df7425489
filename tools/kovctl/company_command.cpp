// `kovctl company`: creates and shows per-company files.
#include "kovctl/company_command.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "kovctl/keystore_command.h"  // the exit statuses of every command
#include "qxpr/result.h"
#include "qxpr/trace.h"
#include "siteconf/company_file.h"

namespace kovctl {
namespace {

// Printed on `err` after every usage mistake and on `out` for help through AnswerHelp.
constexpr std::string_view kUsage =
    "usage: kovctl company create <config dir> <company code> [--slot N=<code>]...\n"
    "                             [--document <digits> --kind 0|1] [--phone <digits>]\n"
    "       kovctl company show <config dir> <company code>\n"
    "Slots are 0..9 (slot 5 holds network 5's code); codes have at most 15 characters,\n"
    "documents at most 14 digits, telephones at most 11 digits.\n";

// Keeps the texts the company-file calls trace (why a code or a file was refused), so that
// the operator sees them.
class Reasons : public QX_TRACESINK {
 public:
  // Collection lasts as long as the object: construction passes `this` with kAddOrReplace under
  // kName, the destructor kRemove under the same name, so a Reasons made around one library call
  // gathers that call's texts; copying is deleted since `this` is what was registered.
  Reasons() : QX_TRACESINK{&Collect} { QX_TraceSinks(this, kName, kAddOrReplace); }
  ~Reasons() { QX_TraceSinks(nullptr, kName, kRemove); }
  Reasons(const Reasons&) = delete;
  Reasons& operator=(const Reasons&) = delete;

  // "" when nothing was traced, else ": " and the texts joined by "; ".
  std::string Text() const {
    // E.g. the texts "bad code" and "too long" give ": bad code; too long".
    std::string text;
    for (const std::string& t : texts_) text += (text.empty() ? ": " : "; ") + t;
    return text;
  }

 private:
  static constexpr const char* kName = "kovctl company";
  static constexpr std::uint32_t kAddOrReplace = 3;
  static constexpr std::uint32_t kRemove = 6;

  // Keeps only non-empty messages of category "biblkovra"; the cast back to Reasons relies on the
  // sink being the object registered in the constructor. Returns QX_OK for every record, kept or
  // not.
  static QX_RESULT Collect(const QX_TRACEMSG* record, QX_TRACESINK* sink) {
    if (std::string_view(record->category) == "biblkovra" && *record->message != '\0') {
      static_cast<Reasons*>(sink)->texts_.emplace_back(record->message);
    }
    return QX_OK;
  }

  std::vector<std::string> texts_;
};

// What `create` puts into the new file beyond the defaults (an empty slot keeps its default).
struct CreateOptions {
  // Indexed by the slot digit of --slot; an empty string marks a slot not given.
  std::array<std::string, BK_EMPRESACNF_SLOTS> slots;
  std::optional<std::string> document;
  std::optional<int> kind;
  std::optional<std::string> phone;
};

// Empty text is refused, so "--document=" or "--phone=" fails.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

// A code of 1 to BK_EMPRESACNF_TAM_ESTAB characters, each printable and none a blank.
bool PrintableCode(std::string_view text) {
  return !text.empty() && text.size() <= BK_EMPRESACNF_TAM_ESTAB &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Reads "--name value" or "--name=value" at args[*i]; advances *i past what it used.
std::optional<std::string_view> OptionValue(std::span<const std::string_view> args,
                                            std::size_t* i, std::string_view name) {
  // As the last argument, "--slot" matches nothing and *i stays put, so the caller reports it as
  // malformed; "--slotx" never matches since the character after the name must be '='. E.g.
  // {"--slot", "5=AB"} at *i 0 returns "5=AB" with *i 1.
  const std::string_view arg = args[*i];
  if (arg == name && *i + 1 < args.size()) return args[++*i];
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
    return arg.substr(name.size() + 1);
  }
  return std::nullopt;
}

// "N=<code>" of --slot into the options; false when malformed or the slot was given before.
bool ParseSlot(std::string_view value, CreateOptions& options) {
  const std::size_t eq = value.find('=');
  // The '=' must be the second character, so one digit names the slot: "5=AB" fills slot 5 with
  // "AB", while "12=AB", an empty code or a second --slot for the same digit is refused.
  if (eq != 1 || value[0] < '0' || value[0] > '9') return false;
  std::string& slot = options.slots[static_cast<std::size_t>(value[0] - '0')];
  const std::string_view code = value.substr(2);
  if (!slot.empty() || !PrintableCode(code)) return false;
  slot = code;
  return true;
}

std::optional<CreateOptions> ParseCreateOptions(std::span<const std::string_view> args,
                                                std::ostream& err) {
  CreateOptions options;
  // Each argument must start one of the four options, each accepted at most once; anything else
  // leaves `ok` false and stops parsing, naming the argument.
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool ok = false;
    if (const auto slot = OptionValue(args, &i, "--slot")) {
      ok = ParseSlot(*slot, options);
    } else if (const auto doc = OptionValue(args, &i, "--document")) {
      ok = !options.document && AllDigits(*doc) && doc->size() <= BK_EMPRESACNF_TAM_DOCUMENTO;
      if (ok) options.document = *doc;
    } else if (const auto kind = OptionValue(args, &i, "--kind")) {
      ok = !options.kind && (*kind == "0" || *kind == "1");
      if (ok) options.kind = *kind == "1" ? 1 : 0;
    } else if (const auto phone = OptionValue(args, &i, "--phone")) {
      ok = !options.phone && AllDigits(*phone) && phone->size() <= BK_EMPRESACNF_TAM_TELEFONE;
      if (ok) options.phone = *phone;
    }
    if (!ok) {
      err << "kovctl company: unexpected or malformed argument '" << args[i] << "'\n" << kUsage;
      return std::nullopt;
    }
  }
  // Both or neither must be given.
  if (options.document.has_value() != options.kind.has_value()) {
    err << "kovctl company: --document and --kind go together\n" << kUsage;
    return std::nullopt;
  }
  return options;
}

std::string FilePath(std::string_view dir, std::string_view code) {
  // The code is cut to BK_EMPRESA_TAM_CODIGO characters; this path is only printed, while the
  // library calls get the folder and the full code.
  return std::string(dir) + "/" + std::string(code.substr(0, BK_EMPRESA_TAM_CODIGO)) + ".cnf";
}

// Prints what the hub uses of the file read into `info`.
void Describe(const BK_InfoEmpresa& info, std::ostream& out) {
  // One zeroed 32-byte buffer is reused for every text the BK_InfoEmpresa calls fill, each given
  // its size; the version is the two bytes of arquivo read little-endian, e.g. 0x02, 0x01 give
  // 258.
  std::array<char, 32> text{};
  out << "company:     " << info.codigo.data() << "\n"
      << "version:     " << (info.arquivo[0] | info.arquivo[1] << 8) << "\n";
  // The kind is read first because the document call takes it.
  const int kind = BK_InfoEmpresaTipoDocumento(&info);
  BK_InfoEmpresaDocumento(&info, kind, text.data(), text.size());
  out << "document:    " << (text[0] != '\0' ? text.data() : "(none)") << " (kind " << kind
      << ")\n";
  BK_InfoEmpresaTelefone(&info, text.data(), text.size());
  out << "telephone:   " << (text[0] != '\0' ? text.data() : "(none)") << "\n";
  for (int slot = 0; slot < BK_EMPRESACNF_SLOTS; ++slot) {
    BK_InfoEmpresaCodigoEstab(&info, slot, text.data(), text.size());
    out << "slot " << slot << ":      " << text.data()
        << (slot == BK_EMPRESACNF_SLOT_REDE ? "   (network 5)" : "") << "\n";
  }
}

// Reads the file of `code` from `dir` and prints it; false (with the reason on `err`) when
// the hub could not read it either.
bool ReadAndDescribe(std::string_view dir, std::string_view code, std::ostream& out,
                     std::ostream& err) {
  // The copies give zero-terminated strings for the C call; `reasons` lives across the read so its
  // texts follow the failure message.
  const std::string dir_text(dir), code_text(code);
  BK_InfoEmpresa info{};
  Reasons reasons;
  const int rc = BK_EmpresaCnfLer(dir_text.c_str(), code_text.c_str(), &info);
  if (rc != BK_EMPRESACNF_OK) {
    err << "kovctl company: cannot read the file of '" << code << "' in '" << dir << "'"
        << reasons.Text() << "\n";
    return false;
  }
  Describe(info, out);
  return true;
}

int Create(std::string_view dir, std::string_view code, std::span<const std::string_view> rest,
           std::ostream& out, std::ostream& err) {
  const std::optional<CreateOptions> options = ParseCreateOptions(rest, err);
  if (!options) return kExitUsage;
  // `dados` points into the strings of `options`, which outlive the create call; slots, document
  // and telephone not given are left unset, and the kind is 0 without --kind.
  BK_EmpresaCnfNova dados;
  for (std::size_t slot = 0; slot < options->slots.size(); ++slot) {
    if (!options->slots[slot].empty()) dados.estabelecimentos[slot] = options->slots[slot].c_str();
  }
  if (options->document) dados.documento = options->document->c_str();
  dados.tipo_documento = options->kind.value_or(0);
  if (options->phone) dados.telefone = options->phone->c_str();

  const std::string dir_text(dir), code_text(code);
  const std::string path = FilePath(dir, code);
  QX_RESULT rc = QX_OK;
  std::string reasons;
  {
    Reasons traced;
    rc = BK_EmpresaCnfCria(dir_text.c_str(), code_text.c_str(), &dados, false);
    reasons = traced.Text();
  }
  // An existing file gets its own message, without the traced reasons.
  if (rc == QX_EEXIST) {
    err << "kovctl company: '" << path << "' exists; it is never replaced\n";
    return kExitFailure;
  }
  if (rc != QX_OK) {
    err << "kovctl company: cannot create '" << path << "': " << QX_ErrorName(rc) << reasons
        << "\n";
    return kExitFailure;
  }
  out << "created:     " << path << "\n";
  // The new file is read back and printed as show prints it; a failing read makes the command fail
  // though the file stays created.
  return ReadAndDescribe(dir, code, out, err) ? kExitOk : kExitFailure;
}

int Show(std::string_view dir, std::string_view code, std::span<const std::string_view> rest,
         std::ostream& out, std::ostream& err) {
  if (!rest.empty()) {
    err << "kovctl company: unexpected argument '" << rest.front() << "'\n" << kUsage;
    return kExitUsage;
  }
  out << "file:        " << FilePath(dir, code) << "\n";
  return ReadAndDescribe(dir, code, out, err) ? kExitOk : kExitFailure;
}

}  // namespace

int RunCompanyCommand(std::span<const std::string_view> args, std::ostream& out,
                      std::ostream& err) {
  // AnswerHelp has already answered an empty or help command line, so args.front() exists here.
  if (const std::optional<int> answered = AnswerHelp(args, kUsage, out, err)) return *answered;
  const std::string_view sub = args.front();
  using Run = int (*)(std::string_view, std::string_view, std::span<const std::string_view>,
                      std::ostream&, std::ostream&);
  const Run run = sub == "create" ? Create : sub == "show" ? Show : nullptr;
  if (run == nullptr) {
    err << "kovctl company: unknown sub-command '" << sub << "'\n" << kUsage;
    return kExitUsage;
  }
  // E.g. "create cfg 001 --phone 1199" runs Create with folder "cfg", code "001" and rest
  // {"--phone", "1199"}; an empty folder or code is a usage mistake.
  if (args.size() < 3 || args[1].empty() || args[2].empty()) {
    err << "kovctl company " << sub << ": a config folder and a company code are needed\n"
        << kUsage;
    return kExitUsage;
  }
  return run(args[1], args[2], args.subspan(3), out, err);
}

}  // namespace kovctl
