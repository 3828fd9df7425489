#include "siteconf/config_cache.h"

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "basico/audit.h"
#include "basico/kovra_path.h"
#include "biblkovra/init_once.h"
#include "biblkovra/radix.h"
#include "qxpr/file_path.h"
#include "qxpr/format.h"
#include "qxpr/text.h"
#include "qxpr/trace.h"
#include "siteconf/company_file.h"
#include "siteconf/establishment_registry.h"
#include "siteconf/group_statements.h"

namespace {

constexpr char kProdsDb[] = "/kovra/./config/prods/prods.db";

constexpr char kCategory[] = "biblkovra";
constexpr char kConfigDir[] = "/kovra/./config";
constexpr int kMaxNetwork = 99999;  // five digits in the key
constexpr int kGroupNetworks = 1000;  // networks 1..999 may have groups

// Groups-enabled states of a network.
enum : int { kUnknown = 0, kChecking = 1, kEnabled = 2, kNotEnabled = 3 };

struct Cache {
  std::atomic<int> once{0};
  std::atomic<BK_RADIX*> table{nullptr};
  BK_GRUPO* groups = nullptr;  // the group statement set, or absent
  BK_EMPRSD* soft = nullptr;   // the merchant-description statement set, or absent
  std::mutex load;             // loads use the two sets above
  std::array<std::atomic<int>, kGroupNetworks> enabled{};
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

// The report of a merchant-description failure: an error entry of the module's audit.
void ReportSoftDesc(const char* text) {
  QX_AuditEntrada(QX_AUDIT_ERRO, text, "", "CarregaSD", __FILE__, __LINE__);
}

QX_RESULT SetUp(void* data) {
  Cache& c = *static_cast<Cache*>(data);
  if (c.groups == nullptr) BK_GrupoInit(&c.groups);  // absent on failure, without a message
  if (c.soft == nullptr) BK_EmprSdInit(&c.soft);
  BK_RADIX* table = nullptr;
  if (const QX_RESULT rc = BK_RadixCreate(&table, sizeof(BK_CNFEMPRESA), nullptr); rc != QX_OK) {
    return rc;
  }
  c.table.store(table, std::memory_order_release);
  return QX_OK;
}

// Whether groups are enabled for network `n`: asked of the database once per process; while
// another thread asks, wait for its answer.
bool GroupsEnabled(Cache& c, int n) {
  if (n < 1 || n >= kGroupNetworks) return false;
  std::atomic<int>& state = c.enabled[static_cast<std::size_t>(n)];
  for (;;) {
    int seen = kUnknown;
    if (state.compare_exchange_strong(seen, kChecking, std::memory_order_acq_rel)) break;
    if (seen != kChecking) return seen == kEnabled;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  BK_GRUPO* own = nullptr;
  if (BK_GrupoInit(&own) != QX_OK) {
    state.store(kUnknown, std::memory_order_release);  // asked again next time
    return false;
  }
  int hab = 0;
  const bool enabled = BK_GrupoHabilitado(own, n, &hab) == QX_OK && hab != 0;
  BK_GrupoFim(own);
  state.store(enabled ? kEnabled : kNotEnabled, std::memory_order_release);
  return enabled;
}

// The company's part of the key (the text after the five digits).
const char* CompanyOf(const BK_CNFEMPRESA& e) { return e.chave + 5; }

int NetworkOf(const BK_CNFEMPRESA& e) {
  int n = 0;
  for (int i = 0; i < 5; ++i) n = n * 10 + (e.chave[i] - '0');
  return n;
}

void FetchGroupEstablishment(Cache& c, BK_CNFEMPRESA& e) {
  if (c.groups == nullptr || e.grupo_conhecido != 1) return;
  BK_GrupoCodigoEstab(NetworkOf(e), e.grupo, e.codigo_estab_grupo, sizeof e.codigo_estab_grupo,
                      nullptr, 0);
}

void FetchEstablishment(BK_CNFEMPRESA& e) {
  BK_LeCodigoEstabelecimento(NetworkOf(e), CompanyOf(e), e.codigo_estab, sizeof e.codigo_estab);
}

// Steps c to f: the group, its establishment code and its document.
void LoadGroup(Cache& c, BK_CNFEMPRESA& e) {
  if (!GroupsEnabled(c, NetworkOf(e))) return;
  if (c.groups == nullptr) BK_GrupoInit(&c.groups);
  if (c.groups == nullptr) return;
  if (BK_GrupoDaEmpresa(c.groups, CompanyOf(e), e.grupo, sizeof e.grupo) == QX_OK) {
    e.grupo_conhecido = 1;
  }
  FetchGroupEstablishment(c, e);
  char group[7] = "";
  if (BK_GrupoDaEmpresa(c.groups, CompanyOf(e), group, sizeof group) == QX_OK) {
    BK_GrupoDocumento(c.groups, group, e.documento_grupo, sizeof e.documento_grupo);
  }
}

// The merchant description ("CarregaSD"): a company without a row is loaded all the same.
QX_RESULT CarregaSD(Cache& c, BK_CNFEMPRESA& e) {
  QX_TRACE_FRAME(kCategory);
  if (c.soft == nullptr) {
    const QX_RESULT rc = BK_EmprSdInit(&c.soft);
    if (rc != QX_OK) {
      char text[64];
      QX_StrPrintf(text, sizeof text, "Erro BK_EmprSdInit %d", rc);
      ReportSoftDesc(text);
      // The result does not tell a missing database from a damaged one; the operator is told
      // which it is when the file is not there.
      if (!QX_PathExists(BK_KovraPath(kProdsDb))) {
        ReportSoftDesc("Erro BK_EmprSdInit: config/prods/prods.db nao existe "
                       "(crie com: kovctl prods criar <raiz>)");
      }
      if (c.soft == nullptr) return rc;
    }
  }
  std::memset(&e.soft_desc, 0, sizeof e.soft_desc);
  const QX_RESULT rc = BK_EmprSdLe(c.soft, CompanyOf(e), &e.soft_desc);
  if (rc == QX_OK || rc == QX_ENODATA) return QX_OK;
  char text[96];
  QX_StrPrintf(text, sizeof text, "Erro BK_EmprSdInit %d na empresa %.8s",
               BK_EmprSdUltimoPasso(c.soft), CompanyOf(e));
  ReportSoftDesc(text);
  return rc;
}

QX_RESULT Load(Cache& c, BK_CNFEMPRESA& e) {
  BK_InfoEmpresa info{};
  if (BK_EmpresaCnfLer(BK_KovraPath(kConfigDir), CompanyOf(e), &info) != 0) return QX_ENOENT;
  const int kind = BK_InfoEmpresaTipoDocumento(&info);
  e.tipo_documento = static_cast<char>(kind);
  if (kind == 0 || kind == 1) {
    BK_InfoEmpresaDocumento(&info, kind, e.documento_estab, sizeof e.documento_estab);
  }
  LoadGroup(c, e);
  if (const QX_RESULT rc = CarregaSD(c, e); rc != QX_OK) return rc;
  FetchEstablishment(e);
  return QX_OK;
}

// "%05d%.8s" of `rede` and `empresa`, upper-cased.
void MakeKey(int rede, const char* empresa, char (&key)[14]) {
  QX_StrPrintf(key, sizeof key, "%05d%.8s", rede, empresa);
  for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
}

}  // namespace

namespace {

// The entry get; `refresh`: fetch the empty establishment codes of a loaded entry again.
QX_RESULT Obtain(int rede, const char* empresa, bool refresh, BK_CNFEMPRESA** entry) {
  if (entry == nullptr) return QX_EINVAL;
  *entry = nullptr;
  if (empresa == nullptr || rede < 0 || rede > kMaxNetwork) return QX_EINVAL;
  Cache& c = TheCache();
  if (const QX_RESULT rc = BK_InitOnce(&c.once, SetUp, &c); rc != QX_OK) return rc;
  BK_RADIX* table = c.table.load(std::memory_order_acquire);
  char key[14];
  MakeKey(rede, empresa, key);
  auto* e = static_cast<BK_CNFEMPRESA*>(BK_RadixGet(table, key));
  if (e == nullptr) return QX_ENOENT;
  if (e->carregada == 1) {
    const bool group_code_missing = e->grupo_conhecido == 1 && e->codigo_estab_grupo[0] == '\0';
    if (refresh && (group_code_missing || e->codigo_estab[0] == '\0')) {
      const std::lock_guard<std::mutex> one(c.load);
      if (e->codigo_estab_grupo[0] == '\0') FetchGroupEstablishment(c, *e);
      if (e->codigo_estab[0] == '\0') FetchEstablishment(*e);
    }
    *entry = e;
    return QX_OK;
  }
  QX_RESULT rc;
  {
    const std::lock_guard<std::mutex> one(c.load);
    rc = Load(c, *e);
  }
  if (rc != QX_OK) {
    BK_RadixRemove(table, key);  // goes with the release below
    BK_RadixDecreaseCounter(e);
    return QX_ENOENT;
  }
  e->carregada = 1;
  *entry = e;
  return QX_OK;
}

}  // namespace

QX_RESULT BK_CnfEmpresaObtem(int rede, const char* empresa, BK_CNFEMPRESA** entry) {
  return Obtain(rede, empresa, true, entry);
}

QX_RESULT BK_CnfEmpresaLibera(BK_CNFEMPRESA* entry) {
  if (entry == nullptr) return QX_EINVAL;
  return BK_RadixDecreaseCounter(entry);
}

QX_RESULT BK_CnfEmpresaGrupo(int rede, const char* empresa, char* grupo) {
  if (grupo == nullptr) return QX_EINVAL;
  grupo[0] = '\0';
  BK_CNFEMPRESA* e = nullptr;
  // The group code never changes once loaded, and the establishment codes are not asked for
  // here: a loaded entry is answered without going back to the database.
  if (const QX_RESULT rc = Obtain(rede, empresa, false, &e); rc != QX_OK) return rc;
  const bool known = e->grupo_conhecido == 1;
  if (known) QX_StrCopy(grupo, 7, e->grupo);
  BK_CnfEmpresaLibera(e);
  return known ? QX_OK : QX_ENODATA;
}

namespace siteconf {

void ConfigCacheReset() {
  Cache& c = TheCache();
  if (BK_RADIX* table = c.table.exchange(nullptr, std::memory_order_acq_rel)) {
    BK_RadixDestroy(table);
  }
  BK_GrupoFim(c.groups);
  c.groups = nullptr;
  BK_EmprSdFim(c.soft);
  c.soft = nullptr;
  for (auto& s : c.enabled) s.store(kUnknown, std::memory_order_relaxed);
  c.once.store(0, std::memory_order_release);
}

}  // namespace siteconf
