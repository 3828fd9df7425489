// Placement of a transaction's LOG and EXT files.
#include "nbibllog/log_placement.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "qxpr/byte_order.h"
#include "qxpr/file.h"
#include "qxpr/file_path.h"
#include "siteconf/config_cache.h"

namespace nbibllog {
namespace {

// Record layout the existing-file search of the log "dat" looks at.
constexpr std::size_t kDatRecord = 214;
constexpr std::size_t kDatTypeByte = 140;
constexpr std::size_t kDatTypeWord = 210;
constexpr std::size_t kDatCompany = 185;
constexpr std::size_t kSearchChunkRecords = 256;

enum class Scope { kGlobal, kCompany, kGroup, kTerminal };

// Placement kinds.
enum : std::uint32_t {
  kGlobalNamed = 0,
  kCompanyNamed = 1,
  kGlobalNumbered = 2,
  kCompanyNumbered = 3,
  kTerminalKind = 7,
  kGroupNamed = 0x101,
  kGroupNumbered = 0x103,
};

// The bit of the placement flags word that asks for files of the terminal.
constexpr std::uint32_t kTerminalFiles = 0x4;

// The transaction's side of the paths: its date, company, group and terminal.
struct Where {
  const LogDefinition& def;
  const LogKey& key;
  std::optional<std::array<char, 7>> group;  // looked up on first need

  const char* Mmdd() const { return key.date.data() + 4; }
  bool HasCompany() const { return key.company[0] != '\0'; }

  // The company's group code for the log type, when it has one.
  const char* Group() {
    if (!group) {
      group.emplace();
      (*group)[0] = '\0';
      if (HasCompany() && BK_CnfEmpresaGrupo(def.type, key.company.data(), group->data()) != QX_OK)
        (*group)[0] = '\0';
    }
    return (*group)[0] != '\0' ? group->data() : nullptr;
  }
};

// Fills the two paths of `scope` (owner: company, group or company/terminal) for a named or
// numbered LOG file. QX_ENAMETOOLONG when they do not fit.
QX_RESULT MakePaths(Where& w, Scope scope, bool numbered, Placement* out) {
  const char* dir = w.def.directory.c_str();
  const char* log_ext = numbered ? w.def.type_text.data() : w.def.name.data();
  const char* type = w.def.type_text.data();
  char owner[32] = "";
  switch (scope) {
    case Scope::kGlobal: break;
    case Scope::kCompany:
      std::snprintf(owner, sizeof owner, "/empresas/%.8s", w.key.company.data());
      break;
    case Scope::kGroup: std::snprintf(owner, sizeof owner, "/grupos/%.6s", w.Group()); break;
    case Scope::kTerminal:
      std::snprintf(owner, sizeof owner, "/empresas/%.8s/%.8s", w.key.company.data(),
                    w.key.terminal.data());
      break;
  }
  const int a = std::snprintf(out->log_path.data(), out->log_path.size(), "%s%s/LOG_%.4s.%s",
                              dir, owner, w.Mmdd(), log_ext);
  const int b = std::snprintf(out->ext_path.data(), out->ext_path.size(), "%s%s/EXT_%.4s.%s",
                              dir, owner, w.Mmdd(), type);
  if (a < 0 || b < 0 || static_cast<std::size_t>(a) >= out->log_path.size() ||
      static_cast<std::size_t>(b) >= out->ext_path.size())
    return QX_ENAMETOOLONG;
  return QX_OK;
}

// Tries `scope`: when its paths can be made and `accept` likes its LOG file, the placement is
// found with `kind`.
template <typename Accept>
bool TryExisting(Where& w, Scope scope, bool numbered, std::uint32_t kind, Accept accept,
                 Placement* out) {
  if (scope != Scope::kGlobal && !w.HasCompany()) return false;
  if (scope == Scope::kGroup && w.Group() == nullptr) return false;
  Placement p;
  if (MakePaths(w, scope, numbered, &p) != QX_OK || !accept(p.log_path.data())) return false;
  p.kind = kind;
  p.found = true;
  *out = p;
  return true;
}

bool FindExisting(Where& w, Placement* out) {
  const char* company = w.key.company.data();
  const int type = w.def.type;
  auto exists = [](const char* path) { return QX_PathExists(path); };
  if (std::string_view(w.def.name.data()) == "dat") {
    return TryExisting(w, Scope::kGlobal, false, kGlobalNamed,
                       [&](const char* p) { return HoldsRecord(p, type, company); }, out) ||
           TryExisting(w, Scope::kGlobal, true, kGlobalNumbered,
                       [&](const char* p) { return HoldsRecord(p, -1, company); }, out) ||
           TryExisting(w, Scope::kCompany, false, kCompanyNamed,
                       [&](const char* p) { return HoldsRecord(p, type, nullptr); }, out) ||
           TryExisting(w, Scope::kCompany, true, kCompanyNumbered, exists, out) ||
           TryExisting(w, Scope::kGroup, true, kGroupNumbered, exists, out);
  }
  return TryExisting(w, Scope::kGlobal, false, kGlobalNamed, exists, out) ||
         TryExisting(w, Scope::kCompany, false, kCompanyNamed, exists, out) ||
         TryExisting(w, Scope::kGroup, false, kGroupNamed, exists, out);
}

// One rule of the new-file table: when the flags have `bits` (all of them) and its scope can be
// had, the placement is `scope`/`numbered` with `kind`. `dat` rules and others differ.
struct NewFileRule {
  std::uint32_t bits;
  Scope scope;
  bool numbered;
  std::uint32_t kind;
};

// Chooses the new-file placement of the first rule that applies.
QX_RESULT PlaceNew(Where& w, std::uint32_t f, Placement* out) {
  const bool dat = std::string_view(w.def.name.data()) == "dat";
  const std::uint32_t inverted = f & kFlagInverted;
  const std::vector<NewFileRule> rules =
      dat ? std::vector<NewFileRule>{
                {0x110, Scope::kGroup, true, 0x113 | inverted},
                {0x100, Scope::kGroup, true, kGroupNumbered},
                {0x20, Scope::kCompany, true, 0x23},
                {0x400, Scope::kCompany, true, 0x413},
                {0x200, Scope::kCompany, true, 0x213},
                {0x10, Scope::kCompany, true, 0x13},
                {0x3, Scope::kCompany, true, kCompanyNumbered},
                {0x1, Scope::kCompany, false, kCompanyNamed},
                {0x2, Scope::kGlobal, true, kGlobalNumbered},
            }
          : std::vector<NewFileRule>{
                {0x110, Scope::kGroup, true, 0x111 | inverted},
                {0x100, Scope::kGroup, false, kGroupNamed},
                {0x20, Scope::kCompany, false, 0x21},
                {0x400, Scope::kCompany, true, 0x411},
                {0x200, Scope::kCompany, true, 0x211},
                {0x10, Scope::kCompany, false, 0x11},
                {0x1, Scope::kCompany, false, kCompanyNamed},
            };
  for (const NewFileRule& r : rules) {
    if ((f & r.bits) != r.bits) continue;
    if (r.scope != Scope::kGlobal && !w.HasCompany()) continue;
    if (r.scope == Scope::kGroup && w.Group() == nullptr) continue;
    out->kind = r.kind;
    return MakePaths(w, r.scope, r.numbered, out);
  }
  out->kind = kGlobalNamed;
  return MakePaths(w, Scope::kGlobal, false, out);
}

bool RecordMatches(std::span<const std::uint8_t> r, int type, const char* company) {
  if (type >= 0) {
    const std::uint8_t b = r[kDatTypeByte];
    const bool match = b != 0 ? b == type : qxpr::LoadLE16(r, kDatTypeWord) == type;
    if (!match) return false;
  }
  if (company != nullptr) {
    const auto* text = reinterpret_cast<const char*>(r.data() + kDatCompany);
    const std::size_t room = kDatRecord - kDatCompany;
    if (std::string_view(text, strnlen(text, room)) != company) return false;
  }
  return true;
}

}  // namespace

bool HoldsRecord(const char* path, int type, const char* company) {
  qxpr::File file;
  if (file.Open(path, QX_FILE_READ | QX_FILE_OPEN_EXISTING) != QX_OK) return false;
  std::vector<std::uint8_t> chunk(kDatRecord * kSearchChunkRecords);
  for (std::int64_t offset = 0, index = 0;; offset += static_cast<std::int64_t>(chunk.size())) {
    std::int64_t done = 0;
    if (QX_FileReadAt(file.get(), offset, chunk.data(), static_cast<std::int64_t>(chunk.size()),
                      &done) != QX_OK)
      return false;
    const std::size_t whole = static_cast<std::size_t>(done) / kDatRecord;
    for (std::size_t i = 0; i < whole; ++i, ++index) {
      if (index == 0) continue;  // the header
      if (RecordMatches(std::span(chunk).subspan(i * kDatRecord, kDatRecord), type, company))
        return true;
    }
    if (static_cast<std::size_t>(done) < chunk.size()) return false;
  }
}

std::uint32_t NewFileNumbering(const LogDefinition& def, const LogKey& key, std::uint32_t f) {
  if (f & kTerminalFiles) return 0;  // terminal files are numbered by day
  Where w{def, key, std::nullopt};
  Placement p;
  PlaceNew(w, f, &p);  // only the kind is wanted: a path too long to make changes nothing
  return p.kind & kNumberingFlags;
}

QX_RESULT PlaceFiles(const LogDefinition& def, const LogKey& key, std::uint32_t f,
                     Placement* out) {
  *out = {};
  Where w{def, key, std::nullopt};
  if (f & kTerminalFiles) {
    if (!w.HasCompany() || key.terminal[0] == '\0') return QX_ENOENT;
    out->kind = kTerminalKind;
    const QX_RESULT rc = MakePaths(w, Scope::kTerminal, false, out);
    if (rc != QX_OK) return rc;
    out->found = QX_PathExists(out->log_path.data());
    return QX_OK;
  }
  if (FindExisting(w, out)) return QX_OK;
  if (key.read) return QX_ENOENT;
  return PlaceNew(w, f, out);
}

}  // namespace nbibllog
