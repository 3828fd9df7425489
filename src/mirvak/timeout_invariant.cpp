// The time-out invariant of the transactions in flight.
#include "mirvak/timeout_invariant.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "basico/audit.h"
#include "basico/timeout_scheduler.h"
#include "mirvak/hub_counters.h"
#include "mirvak/identity.h"
#include "mirvak/pdv_requests.h"
#include "mirvak/saidas.h"
#include "mirvak/timeouts.h"
#include "mirvak/work_area.h"
#include "qxpr/byte_order.h"
#include "qxpr/clock.h"
#include "qxpr/format.h"
#include "qxpr/inifile.h"

namespace mirvak {
namespace {

constexpr char kFuncao[] = "VerificaTimeoutsEmVoo";
constexpr int kIntervaloPadrao = 60;

std::atomic<int> g_intervalo{kIntervaloPadrao};
std::atomic<std::int64_t> g_ultima_ms{0};

// A transaction's keys and request number, as its time-out entry holds them.
struct Transacao {
  std::string empresa;
  std::string terminal;
  std::string nsu;
  std::string data;
  std::uint8_t numero = 0;

  // The log keys.
  ChaveLog Chave() const {
    RegistroPrincipal r{};
    GravaTexto(r, reg::kEmpresa, reg::kTamEmpresa, empresa);
    GravaTexto(r, reg::kTerminal, reg::kTamTerminal, terminal);
    GravaTexto(r, reg::kNsu, reg::kTamNsu, nsu);
    GravaTexto(r, reg::kData, reg::kTamData, data);
    return ChaveLog(r);
  }
  // What names the transaction in the log: company, NSU and day.
  std::string Id() const { return empresa + '\n' + nsu + '\n' + data; }
  // What names its time-out entry: company, terminal and request number.
  std::string IdTimeout() const {
    return empresa + '\n' + terminal + '\n' + static_cast<char>(numero);
  }
};

// The transactions this run logged in flight and no check has found ended yet, by Id().
struct EmVoo {
  std::mutex mutex;
  std::map<std::string, Transacao> itens;
};

EmVoo& Registradas() {
  static EmVoo* const r = std::make_unique<EmVoo>().release();  // never destroyed
  return *r;
}

std::vector<Transacao> CopiaRegistradas() {
  EmVoo& r = Registradas();
  const std::lock_guard trava(r.mutex);
  std::vector<Transacao> v;
  v.reserve(r.itens.size());
  for (const auto& [id, t] : r.itens) v.push_back(t);
  return v;
}

void Esquece(const Transacao& t) {
  EmVoo& r = Registradas();
  const std::lock_guard trava(r.mutex);
  r.itens.erase(t.Id());
}

// A fixed text field of the time-out record, read out of the entry's bytes.
template <std::size_t N>
std::string CampoArmado(std::span<const std::uint8_t> bytes, std::size_t ofs) {
  std::array<char, N> campo{};
  std::memcpy(campo.data(), bytes.data() + ofs, N);
  return std::string(CampoTexto(campo));
}

void ColheArmada(const void* dados, std::size_t tamanho, void* user) {
  if (tamanho < offsetof(QX_REG_TIMEOUT, dados)) return;
  const std::span<const std::uint8_t> b(static_cast<const std::uint8_t*>(dados), tamanho);
  Transacao t;
  t.empresa = CampoArmado<9>(b, offsetof(QX_REG_TIMEOUT, empresa));
  t.terminal = CampoArmado<9>(b, offsetof(QX_REG_TIMEOUT, terminal));
  t.nsu = CampoArmado<7>(b, offsetof(QX_REG_TIMEOUT, nsu));
  t.data = CampoArmado<5>(b, offsetof(QX_REG_TIMEOUT, data));
  t.numero = b[offsetof(QX_REG_TIMEOUT, numero)];
  static_cast<std::vector<Transacao>*>(user)->push_back(std::move(t));
}

// Every entry armed now, and the one being delivered (basico/timeout_scheduler.h).
std::vector<Transacao> Armadas() {
  std::vector<Transacao> v;
  QX_SchedulerTimeoutPercorre(ColheArmada, &v);
  return v;
}

// Reads the transaction of `k` into `reg`, `ext`: true for a record of this module.
bool Le(const ChaveLog& k, RegistroPrincipal& reg, RegistroExtensao& ext) {
  return QX_LogLeCache(LogSaidas(), k.empresa.c_str(), k.terminal.c_str(), reg.data(),
                       ext.data(), k.nsu.c_str(), k.data.c_str()) == QX_OK &&
         qxpr::LoadLE16(reg, reg::kModulo) == kModuleNumber;
}

// Seconds left of the time-out of the transaction in `reg`, `ext` counted from when it was
// logged; 0 when that is past or the record's date cannot be read.
int SegundosRestantes(const RegistroPrincipal& reg, const RegistroExtensao& ext) {
  std::string texto(CampoTexto(ext, ext::kAno, ext::kTamAno));
  texto += CampoTexto(reg, reg::kData, reg::kTamData);
  texto += CampoTexto(reg, reg::kHora, reg::kTamHora);
  std::tm tm{};
  if (texto.size() != 14 ||
      QX_TimeParse(texto.c_str(), texto.size(), "%Y%m%d%H%M%S", &tm, 0) <= 0) {
    return 0;
  }
  tm.tm_isdst = -1;
  const std::time_t logada = std::mktime(&tm);
  if (logada == static_cast<std::time_t>(-1)) return 0;
  const std::int64_t resta = static_cast<std::int64_t>(logada) + kTimeoutSegundos -
                             static_cast<std::int64_t>(std::time(nullptr));
  return static_cast<int>(std::clamp<std::int64_t>(resta, 0, kTimeoutSegundos));
}

// A time-out record for the transaction in `reg`, `ext`, as its request would have armed it,
// without the request tail, the `ADM:` text or a saved answer.
void ArmaDoRegistro(const RegistroPrincipal& reg, const RegistroExtensao& ext) {
  auto to = std::make_unique<QX_REG_TIMEOUT>();
  PreencheTimeout(reg, to.get());
  const std::string_view valor = CampoTexto(reg, reg::kValor, to->valor.size() - 1);
  std::memcpy(to->valor.data(), valor.data(), valor.size());
  to->timeout = SegundosRestantes(reg, ext);
  insere_timeout(to.get());
}

void Relata(const char* formato, const std::string& terminal, const std::string& nsu) {
  char texto[160];
  QX_StrPrintf(texto, sizeof texto, formato, terminal.c_str(), nsu.c_str());
  RelataOrfao(texto, kFuncao);
}

// Whether the transaction of `t` is in flight; its records are left in `reg`, `ext`.
bool EmVooNoLog(const Transacao& t, RegistroPrincipal& reg, RegistroExtensao& ext) {
  return Le(t.Chave(), reg, ext) && reg[reg::kEstado] == reg::kEstadoEmVoo;
}

// Forgets the kept transactions that ended. Without the hub lock: a record that left state 1
// never returns to it. One that cannot be read is kept for the check to report.
void EsqueceEncerradas(RegistroPrincipal& reg, RegistroExtensao& ext) {
  for (const Transacao& t : CopiaRegistradas()) {
    if (Le(t.Chave(), reg, ext) && reg[reg::kEstado] != reg::kEstadoEmVoo) Esquece(t);
  }
}

// Entries whose record is not in flight: removed. Returns how many.
int RemoveSemVoo(const std::vector<Transacao>& armadas, RegistroPrincipal& reg,
                 RegistroExtensao& ext) {
  int n = 0;
  for (const Transacao& a : armadas) {
    if (EmVooNoLog(a, reg, ext)) continue;
    // The entry being delivered is in the walk but no longer in the queue: its expiry, waiting
    // for the hub lock, deals with it. Only an entry still holding this transaction goes.
    bool armada = false;
    {
      const TimeoutAchado achado(a.empresa, a.terminal, a.numero);
      armada = achado && CampoTexto(achado.get()->nsu) == a.nsu;
    }
    if (!armada) continue;
    auto fora = std::make_unique_for_overwrite<QX_REG_TIMEOUT>();
    remove_timeout(fora.get(), a.empresa, a.terminal, a.numero);
    Relata("Timeout sem transacao em voo (terminal %s, NSU %s): removido", a.terminal, a.nsu);
    ++n;
  }
  return n;
}

// Kept transactions in flight without their entry: armed again, or undone when their number
// is another transaction's now. The ended ones are forgotten. Returns how many were healed.
int ArmaSemTimeout(const std::vector<Transacao>& armadas, RegistroPrincipal& reg,
                   RegistroExtensao& ext) {
  std::map<std::string, std::string> nsu_armado;  // IdTimeout() -> NSU of its entry
  for (const Transacao& a : armadas) nsu_armado.emplace(a.IdTimeout(), a.nsu);
  int n = 0;
  for (const Transacao& t : CopiaRegistradas()) {
    if (!EmVooNoLog(t, reg, ext)) {
      if (Le(t.Chave(), reg, ext)) Esquece(t);  // ended; an unreadable one is kept
      continue;
    }
    const auto it = nsu_armado.find(t.IdTimeout());
    if (it != nsu_armado.end() && it->second == t.nsu) continue;
    if (it == nsu_armado.end()) {
      ArmaDoRegistro(reg, ext);
      Relata("Transacao em voo sem timeout (terminal %s, NSU %s): timeout rearmado", t.terminal,
             t.nsu);
    } else {
      if (DesfazEmVoo(reg, ext, t.Chave()) != QX_OK) {
        QX_AuditEntrada(QX_AUDIT_ERRO, "Erro regrava desfazimento.", "", kFuncao, __FILE__,
                        __LINE__);
      }
      Contadores().ContaFimDeVoo(reg::kEstadoDesfeitaTimeout);
      Esquece(t);
      Relata("Transacao em voo sem timeout (terminal %s, NSU %s): numero em uso, desfeita",
             t.terminal, t.nsu);
    }
    ++n;
  }
  return n;
}

}  // namespace

void RegistraEmVoo(const RegistroPrincipal& r) {
  const ChaveLog k(r);
  Transacao t{k.empresa, k.terminal, k.nsu, k.data, r[reg::kNumero]};
  EmVoo& em_voo = Registradas();
  const std::lock_guard trava(em_voo.mutex);
  em_voo.itens.insert_or_assign(t.Id(), std::move(t));
}

void EsqueceEmVoo() {
  EmVoo& r = Registradas();
  const std::lock_guard trava(r.mutex);
  r.itens.clear();
}

ResultadoInvariante VerificaTimeoutsEmVoo() {
  auto reg = std::make_unique<RegistroPrincipal>();
  auto ext = std::make_unique<RegistroExtensao>();
  const std::vector<Transacao> armadas = Armadas();
  ResultadoInvariante r;
  r.sem_voo = RemoveSemVoo(armadas, *reg, *ext);
  r.sem_timeout = ArmaSemTimeout(armadas, *reg, *ext);
  return r;
}

void LeConfiguracaoInvariante(const char* arquivo_cfg) {
  g_intervalo.store(QX_InifileGetInt("Mirvak", "VerificaTimeouts", kIntervaloPadrao, arquivo_cfg),
                    std::memory_order_relaxed);
  g_ultima_ms.store(QX_MonotonicMs(), std::memory_order_relaxed);
}

void VerificaTimeoutsPeriodico() {
  const int intervalo = g_intervalo.load(std::memory_order_relaxed);
  if (intervalo <= 0) return;
  const std::int64_t agora = QX_MonotonicMs();
  if (agora - g_ultima_ms.load(std::memory_order_relaxed) < std::int64_t{intervalo} * 1000) return;
  g_ultima_ms.store(agora, std::memory_order_relaxed);
  auto reg = std::make_unique<RegistroPrincipal>();
  auto ext = std::make_unique<RegistroExtensao>();
  EsqueceEncerradas(*reg, *ext);
  TravaOuTermina(kFuncao, true);
  VerificaTimeoutsEmVoo();
  TravaOuTermina(kFuncao, false);
}

void RelataOrfao(const char* texto, const char* funcao) {
  Contadores().ContaOrfao();
  QX_AuditEntrada(QX_AUDIT_AVISO, texto, "", funcao, __FILE__, __LINE__);
}

}  // namespace mirvak
