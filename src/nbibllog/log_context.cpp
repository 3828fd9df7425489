// Log contexts and the definition of their records.
#include "nbibllog/log_context.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "basico/kovra_path.h"
#include "biblkovra/init_once.h"
#include "biblkovra/shared_file.h"
#include "nbibllog/log_files.h"
#include "nbibllog/log_nsu.h"
#include "nbibllog/mirror.h"
#include "qxpr/inifile.h"
#include "qxpr/text.h"
#include "qxpr/trace.h"

// CreateContext can return early after creating only some of these handles, leaving the rest null,
// so the checks let a half-built context be destroyed as well as a complete one.
QX_LogContexto::~QX_LogContexto() {
  if (states != nullptr) BK_RadixDestroy(states);
  if (alerts != nullptr) BK_TimedQueueDestroy(alerts);
}

namespace nbibllog {
namespace {

// Bounds [minimum, maximum] of the descriptors D1..D18.
struct Bounds {
  int minimum;
  int maximum;
};
// Each entry is the [minimum, maximum] that ResolveField clamps the given length of one descriptor
// into, in the order of `campos`; for example, a length of 40 given for the fourth descriptor
// becomes 33.
constexpr std::array<Bounds, QX_LOG_CAMPOS> kFieldBounds{{
    {8, 9}, {1, 2}, {8, 9}, {6, 33}, {1, 1}, {8, 65}, {1, 1}, {1, 2}, {1, 21},
    {1, 1}, {2, 5}, {4, 5}, {6, 7}, {4, 5}, {6, 7}, {1, 33}, {1, 33}, {10, 10},
}};

// Longest scrambled digit field.
constexpr int kScrambledMax = 20;

// Linger bounds of TempoLingerHandlesMs.
constexpr std::int32_t kLingerDefault = 3600000;
// LingerMs clamps the configured value into these bounds, so 1000 becomes 300000 and 100000000
// becomes 57600000.
constexpr std::int32_t kLingerMinimum = 300000;
constexpr std::int32_t kLingerMaximum = 57600000;

// This hook is process-wide, not per context: QX_LogDefineEspelho swaps it and MirrorHook reads
// it.
std::atomic<QX_LOG_ESPELHO> g_mirror{nullptr};

// The default context is built at most once through BK_InitOnce, and g_default stays null if that
// creation fails.
std::atomic<int> g_default_once{BK_ONCE_PENDENTE};
std::unique_ptr<QX_LogContexto> g_default;

// The context is built in a local and moved into `out` only when all three steps succeed; on any
// failure `out` is untouched and the partial context is destroyed here.
QX_RESULT CreateContext(std::unique_ptr<QX_LogContexto>* out) {
  auto ctx = std::make_unique<QX_LogContexto>();
  QX_RESULT rc = BK_RadixCreate(&ctx->states, sizeof(FileStateRecord), nullptr);
  if (rc != QX_OK) return rc;
  const BK_RADIX_OPTIONS options{0, 0, 0, nullptr};
  rc = BK_RadixConfigure(ctx->states, &options, sizeof options);
  if (rc != QX_OK) return rc;
  rc = BK_TimedQueueCreate(&ctx->alerts);
  if (rc != QX_OK) return rc;
  *out = std::move(ctx);
  return QX_OK;
}

// The shared file handles are started before the context, in the same order QX_LogInicializa uses.
QX_RESULT CreateDefault(void*) {
  QX_RESULT rc = BK_SharedFileStart(0);
  if (rc != QX_OK) return rc;
  return CreateContext(&g_default);
}

// A key of `primary`, or of `fallback` when `primary` lacks it (or holds no number).
std::int32_t IniIntEither(const char* primary, const char* fallback, const char* key,
                          std::int32_t def, const char* file) {
  // INT_MIN serves as the "absent" mark, so a key missing or not numeric in `primary` falls
  // through to `fallback` and then to `def`; a primary that really holds INT_MIN is treated as
  // absent.
  const std::int32_t v = QX_InifileGetInt(primary, key, INT_MIN, file);
  return v != INT_MIN ? v : QX_InifileGetInt(fallback, key, def, file);
}

bool IsThreeChars(const char* text) { return text != nullptr && std::strlen(text) == 3; }

// Placement mode from the definition flags, else from TipoLog.
int PlacementMode(std::uint32_t flags, int type, const char* conflog) {
  // The order of the checks decides ties: the mode-5 flag wins over everything, and both bits of
  // 0x11 together give 3 before the single-bit checks for 1 and 2 are tried.
  if (flags & QX_LOG_FLAG_MODO_5) return 5;
  if ((flags & 0x11) == 0x11) return 3;
  if (flags & QX_LOG_FLAG_MODO_1) return 1;
  if (flags & QX_LOG_FLAG_MODO_2) return 2;
  char section[32];
  std::snprintf(section, sizeof section, "LogRede_%03d", type);
  // TipoLog comes from LogRede_NNN, else from Log, with a default of 1; for example, 3 maps to
  // mode 1, while the default of 1 and any unlisted value give mode 0.
  switch (IniIntEither(section, "Log", "TipoLog", 1, conflog)) {
    case 2: return 2;
    case 3: return 1;
    case 4: return 3;
    case 5: return 5;
    default: return 0;
  }
}

std::uint32_t LingerMs(const char* section, const char* conflog) {
  const std::int32_t v =
      IniIntEither(section, "LogFlex", "TempoLingerHandlesMs", kLingerDefault, conflog);
  return static_cast<std::uint32_t>(std::clamp(v, kLingerMinimum, kLingerMaximum));
}

std::string LogDirectory(const char* conflog) {
  char dir[260];
  QX_InifileGetString("Log", "PathLogsKovra", "/kovra/./log", dir, sizeof dir, conflog);
  return BK_KovraPath(dir);
}

void FoldLower(std::span<char> text) {
  // The whole span is folded byte by byte, including the trailing NUL of the arrays, which folds
  // to itself.
  for (char& c : text) c = static_cast<char>(qxpr::FoldCase(static_cast<unsigned char>(c)));
}

// The extension data of the definition into `def`; false when a rule is violated.
bool TakeExtension(const QX_LogDefinicao& d, LogDefinition* def) {
  // Without an extension marker the definition has no extension record: ext_size stays 0, so
  // HasExtension is false.
  if (d.marca_extensao == nullptr) return true;
  if (!IsThreeChars(d.marca_extensao) || d.tamanho_extensao <= 0 || d.tem_extensao == nullptr)
    return false;
  // The index offset must leave 4 bytes inside the main record; with a main size of 214, offsets 0
  // through 210 are accepted.
  if (d.offset_indice_extensao < 0 || d.offset_indice_extensao > d.tamanho_principal - 4)
    return false;
  def->ext_size = static_cast<std::uint32_t>(d.tamanho_extensao);
  def->ext_index_offset = static_cast<std::uint32_t>(d.offset_indice_extensao);
  def->has_extension = d.tem_extensao;
  return true;
}

// This relies on main_size and ext_size already being set, which is why TakeExtension runs first.
void TakeFields(const QX_LogDefinicao& d, LogDefinition* def) {
  for (std::size_t i = 0; i < kFieldBounds.size(); ++i)
    def->fields[i] = ResolveField(d.campos[i], kFieldBounds[i].minimum, kFieldBounds[i].maximum,
                                  def->main_size, def->ext_size);
  // Scrambled fields: one in each record; the second's offset is relative to the extension.
  QX_LogCampo main = ResolveField(d.embaralhado_principal, 0, kScrambledMax, def->main_size, 0);
  // A scrambled field that resolved into the extension record is dropped, because this slot is for
  // the main record only.
  def->scrambled[0] = main.principal ? main : QX_LogCampo{};
  QX_LogPosicao ext = d.embaralhado_extensao;
  // The offset is shifted past the main record so that ResolveField places it in the extension;
  // with a main size of 214, offset 5 becomes 219 and resolves back to extension offset 5.
  if (ext.offset >= 0) ext.offset += static_cast<int>(def->main_size);
  const QX_LogCampo in_ext = ResolveField(ext, 0, kScrambledMax, def->main_size, def->ext_size);
  def->scrambled[1] = in_ext.principal ? QX_LogCampo{} : in_ext;
}

// A side of a protected pair: placed in its record, the length left to the seal's rules.
QX_LogCampo PairSide(QX_LogPosicao pos, const LogDefinition& def) {
  // Unlike ResolveField, the length is neither clamped nor cut at the record's end; only an offset
  // beyond the extension makes the side absent. With sizes 214 and 521, offset 300 maps to
  // extension offset 86, while 800 maps to 586 and is dropped.
  if (pos.offset < 0 || pos.length <= 0) return {};
  const bool in_main = static_cast<std::uint32_t>(pos.offset) < def.main_size;
  const std::uint32_t offset = in_main ? pos.offset : pos.offset - def.main_size;
  if (!in_main && offset >= def.ext_size) return {};
  return {static_cast<int>(offset), pos.length, in_main ? 1 : 0};
}

void TakePairs(const QX_LogDefinicao& d, LogDefinition* def) {
  def->pairs.clear();
  // Pairs are kept only when the company, terminal and key descriptors all resolved to a non-zero
  // length.
  const bool sealable = def->Field(QX_LOG_CAMPO_EMPRESA).length > 0 &&
                        def->Field(QX_LOG_CAMPO_TERMINAL).length > 0 &&
                        def->Field(QX_LOG_CAMPO_CHAVE).length > 0;
  if (!sealable) return;
  for (const QX_LogPar& p : d.pares) {
    const ProtectedPair pair{PairSide(p.plain, *def), PairSide(p.protected_copy, *def)};
    // A pair needs its plain side; the protected side may be absent.
    if (pair.plain.length > 0) def->pairs.push_back(pair);
  }
}

}  // namespace

QX_LogContexto* ContextOrDefault(QX_LogContexto* given) {
  if (given != nullptr) return given;
  if (BK_InitOnce(&g_default_once, CreateDefault, nullptr) != QX_OK) return nullptr;
  return g_default.get();
}

QX_LogCampo ResolveField(QX_LogPosicao pos, int minimum, int maximum, std::uint32_t main_size,
                         std::uint32_t ext_size) {
  if (pos.offset < 0 || pos.length <= 0) return {};
  const bool in_main = static_cast<std::uint32_t>(pos.offset) < main_size;
  // The arithmetic is done in 64 bits so that subtracting main_size cannot wrap as unsigned values
  // would.
  const std::int64_t offset = in_main ? pos.offset : std::int64_t{pos.offset} - main_size;
  const std::int64_t record = in_main ? main_size : ext_size;
  std::int64_t length = std::clamp(pos.length, minimum, maximum);
  // The length is cut at the end of the record: with a main size of 214, offset 210 and a length
  // clamped to 9, the result is 4.
  length = std::min(length, record - offset);
  // An offset past the end of its record leaves a length of 0 or less, so the field is absent.
  if (length <= 0) return {};
  return {static_cast<int>(offset), static_cast<int>(length), in_main ? 1 : 0};
}

std::uint64_t CountInsert(QX_LogContexto* ctx) {
  std::lock_guard lock(ctx->counter_lock);
  // The post-increment returns the previous value, so the first insert after a (re)definition gets
  // 0.
  return ctx->inserts++;
}

QX_LOG_ESPELHO MirrorHook() { return g_mirror.load(); }

}  // namespace nbibllog

using namespace nbibllog;

QX_RESULT QX_LogInicializa(QX_LogContexto** contexto) {
  QX_TRACE_TEXT(QX_TRACE_PASSO, kTraceCategory, "QX_LogInicializa");
  if (contexto == nullptr) return QX_EINVAL;
  *contexto = nullptr;
  QX_RESULT rc = BK_SharedFileStart(0);
  if (rc != QX_OK) return rc;
  std::unique_ptr<QX_LogContexto> ctx;
  rc = CreateContext(&ctx);
  if (rc != QX_OK) return rc;
  *contexto = ctx.release();
  return QX_OK;
}

QX_RESULT QX_LogFinaliza(QX_LogContexto** contexto) {
  QX_TRACE_TEXT(QX_TRACE_PASSO, kTraceCategory, "QX_LogFinaliza");
  if (contexto == nullptr || *contexto == nullptr) return QX_EINVAL;
  // The context is destroyed when `owned` leaves scope; nulling the caller's pointer makes a
  // second finalize return QX_EINVAL.
  std::unique_ptr<QX_LogContexto> owned(*contexto);
  *contexto = nullptr;
  return QX_OK;
}

QX_RESULT QX_LogDefineEstrutura(QX_LogContexto* contexto, const QX_LogDefinicao* definicao,
                                std::size_t tamanho) {
  QX_LogContexto* ctx = ContextOrDefault(contexto);
  if (ctx == nullptr) return QX_ENOMEM;
  if (definicao == nullptr || tamanho != sizeof(QX_LogDefinicao)) return QX_EINVAL;
  const QX_LogDefinicao& d = *definicao;
  // `tipo` is limited to 0..999 because it is printed with "%03d" into the 4-byte type_text and
  // into the section name.
  if (!IsThreeChars(d.nome) || d.tamanho_principal <= 0 || d.tipo < 0 || d.tipo > 999)
    return QX_EINVAL;
  // The mirror takes its instance number from the first definition of the process.
  if (const QX_RESULT started = MirrorStart(d.tipo); started != QX_OK) return started;

  const char* conflog = BK_KovraPath(kConflogPath);
  LogDefinition def;
  def.type = d.tipo;
  std::snprintf(def.type_text.data(), def.type_text.size(), "%03d", d.tipo);
  std::snprintf(def.section.data(), def.section.size(), "LogFlex_%03d", d.tipo);
  // Configuration is read into the local `def` before any lock is taken; the context itself stays
  // unchanged until the exclusive lock below.
  def.placement_mode = PlacementMode(d.flags, d.tipo, conflog);
  def.directory = LogDirectory(conflog);
  def.linger_ms = LingerMs(def.section.data(), conflog);

  if (d.flags & QX_LOG_FLAGS_INVALIDAS) {
    QX_TRACE_TEXT(QX_TRACE_FAILURE, kTraceCategory,
                  "Flags invalidas para tipo de Log. Encontrou 0x%08lx",
                  static_cast<unsigned long>(d.flags));
    return QX_EINVAL;
  }
  def.flags = d.flags;
  // Only 3 bytes are copied, and the zero-initialised fourth byte of `name` stays as its NUL.
  std::memcpy(def.name.data(), d.nome, 3);
  def.main_size = static_cast<std::uint32_t>(d.tamanho_principal);
  if (!TakeExtension(d, &def)) return QX_EINVAL;
  TakeFields(d, &def);
  TakePairs(d, &def);
  def.read_only = d.somente_leitura != 0;
  def.company_nocase = (d.flags & QX_LOG_FLAG_EMPRESA_SEM_CAIXA) != 0;
  // The single export region spans the whole extension record.
  if (def.HasExtension())
    def.export_regions.push_back({0, static_cast<int>(def.ext_size)});
  FoldLower(def.name);
  FoldLower(def.type_text);
  def.defined = true;

  // This lock is exclusive, while operations hold it shared, so none of them sees a definition
  // half replaced.
  std::unique_lock lock(ctx->definition_lock);
  // HabilitaModo500K's default is computed only at the first definition; later definitions of any
  // type inherit it.
  if (!ctx->defined_once) {
    ctx->def.default_500k = Default500K(d.tipo);
    ctx->defined_once = true;
  }
  def.default_500k = ctx->def.default_500k;
  NsuSettingsFromConfig(&ctx->nsu, d.tipo, conflog);
  ctx->nsu.log_type = d.tipo;
  ctx->def = std::move(def);
  {
    // The counter has its own lock because CountInsert takes only counter_lock, not the definition
    // lock.
    std::lock_guard counter(ctx->counter_lock);
    ctx->inserts = 0;
  }
  // The file-state table is swept while the exclusive lock is still held.
  BK_RadixSweep(ctx->states, 0);
  return QX_OK;
}

// The previous hook is returned, so the caller can restore it later.
QX_LOG_ESPELHO QX_LogDefineEspelho(QX_LOG_ESPELHO hook) { return g_mirror.exchange(hook); }

QX_RESULT QX_LogDefineDuravel(QX_LogContexto* contexto, bool duravel) {
  QX_LogContexto* ctx = nbibllog::ContextOrDefault(contexto);
  if (ctx == nullptr) return QX_EINVAL;
  ctx->durable.store(duravel);
  return QX_OK;
}

bool QX_LogDuravel(QX_LogContexto* contexto) {
  QX_LogContexto* ctx = nbibllog::ContextOrDefault(contexto);
  // This is false when no context can be had.
  return ctx != nullptr && ctx->durable.load();
}

QX_RESULT QX_LogDefineGrupoSync(QX_LogContexto* contexto, nbibllog::SyncGroup* grupo) {
  QX_LogContexto* ctx = nbibllog::ContextOrDefault(contexto);
  if (ctx == nullptr) return QX_EINVAL;
  // The group is not owned, so the caller must keep it alive while it is set; null goes back to
  // each operation syncing its own files.
  ctx->group.store(grupo);
  return QX_OK;
}
