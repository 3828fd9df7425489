// Time-outs of the transactions in flight, and the undo sequence.
#include "mirvak/timeouts.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "basico/audit.h"
#include "basico/fault_point.h"
#include "basico/timeout_scheduler.h"
#include "mirvak/compose_kov.h"
#include "mirvak/compose_services.h"
#include "mirvak/hub_counters.h"
#include "mirvak/identity.h"
#include "mirvak/saidas.h"
#include "mirvak/timeout_invariant.h"
#include "mirvak/work_area.h"
#include "qxpr/byte_order.h"
#include "qxpr/format.h"

namespace mirvak {
namespace {

// The three key fields of a transaction, NUL-terminated.
struct Chave {
  std::string empresa;
  std::string terminal;
  std::array<char, 8> numero{};

  Chave(std::string_view e, std::string_view t, std::uint8_t n) : empresa(e), terminal(t) {
    QX_StrPrintf(numero.data(), numero.size(), "%03u", static_cast<unsigned>(n));
  }
};

// Sends one undo message composed by `monta` into a buffer of its own (the work area's
// buffers may hold the message being handled).
template <typename Monta>
void EnviaDesfazimento(Monta monta) {
  std::array<std::uint8_t, 64> buf{};
  std::size_t total = 0;
  if (monta(std::span<std::uint8_t>(buf), &total) == QX_OK) {
    EnviaKovAntesDaGravacao(buf.data(), total);
  }
}

void Desfaz(const RegistroPrincipal& reg, const RegistroExtensao& ext, QX_IDENTIDADE qual,
            std::size_t ofs_identidade, long rede) {
  if (ext[ofs_identidade] != 0) {
    EnviaDesfazimento([&](std::span<std::uint8_t> s, std::size_t* t) {
      return MontaMsgKovIdentidade(reg, ext, qual, s, t);
    });
  } else {
    EnviaDesfazimento([&](std::span<std::uint8_t> s, std::size_t* t) {
      return MontaMsgKovDesfazRede(reg, rede, s, t);
    });
  }
}

// Copies an armed record (the scheduler holds only its bytes in use) into `*to`: the fixed
// fields first, which say how many bytes follow.
void CopiaArmado(const void* dados, QX_REG_TIMEOUT* to) {
  constexpr std::size_t kFixo = offsetof(QX_REG_TIMEOUT, dados);
  std::memcpy(to, dados, kFixo);
  const std::size_t resto = to->TamanhoUsado() - kFixo;
  std::memcpy(to->dados.data(), static_cast<const std::uint8_t*>(dados) + kFixo, resto);
}

void AuditErro(const char* texto, const char* funcao) {
  QX_AuditEntrada(QX_AUDIT_ERRO, texto, "", funcao, __FILE__, __LINE__);
}

// Removes the armed entry of key `k` before `to` takes its place; its record is dropped. Debug
// builds check the time-out invariant here: an entry replaced must hold the same transaction,
// or the transaction it held is left in flight without one.
void TiraSubstituida(const Chave& k, const QX_REG_TIMEOUT& to) {
#ifdef NDEBUG
  (void)to;
  QX_SchedulerTimeoutRemove(k.empresa.c_str(), k.terminal.c_str(), k.numero.data(), "", "",
                            nullptr, 0);
#else
  auto antiga = std::make_unique_for_overwrite<QX_REG_TIMEOUT>();
  if (QX_SchedulerTimeoutRemove(k.empresa.c_str(), k.terminal.c_str(), k.numero.data(), "", "",
                                antiga.get(), sizeof *antiga) == QX_OK &&
      CampoTexto(antiga->nsu) != CampoTexto(to.nsu)) {
    char texto[128];
    QX_StrPrintf(texto, sizeof texto, "Timeout do NSU %s substituido pelo do NSU %s (terminal %s)",
                 std::string(CampoTexto(antiga->nsu)).c_str(),
                 std::string(CampoTexto(to.nsu)).c_str(), k.terminal.c_str());
    RelataOrfao(texto, "insere_timeout");
  }
#endif
}

}  // namespace

int insere_timeout(QX_REG_TIMEOUT* to) {
  if (to == nullptr) return 0;
  const Chave k(CampoTexto(to->empresa), CampoTexto(to->terminal), to->numero);
  // Tests make an insert fail here to leave a transaction in flight without its time-out.
  if (basico::PontoDeOmissao("timeout_nao_armado")) return 0;
  TiraSubstituida(k, *to);
  to->desfazer = 0;
  return QX_SchedulerTimeoutInsert(k.empresa.c_str(), k.terminal.c_str(), k.numero.data(), "",
                                   "", to, to->TamanhoUsado(), to->timeout) == QX_OK
             ? 1
             : 0;
}

int remove_timeout(QX_REG_TIMEOUT* to, std::string_view empresa, std::string_view terminal,
                   std::uint8_t numero) {
  const Chave k(empresa, terminal, numero);
  return QX_SchedulerTimeoutRemove(k.empresa.c_str(), k.terminal.c_str(), k.numero.data(), "",
                                   "", to, sizeof *to) == QX_OK
             ? 0
             : 2;
}

TimeoutAchado::TimeoutAchado(std::string_view empresa, std::string_view terminal,
                             std::uint8_t numero) {
  const Chave k(empresa, terminal, numero);
  to_ = static_cast<QX_REG_TIMEOUT*>(
      QX_SchedulerTimeoutFind(k.empresa.c_str(), k.terminal.c_str(), k.numero.data(), "", ""));
}

TimeoutAchado::~TimeoutAchado() { Libera(); }

void TimeoutAchado::Libera() {
  if (to_ != nullptr) QX_SchedulerTimeoutRelease(to_);
  to_ = nullptr;
}

void DesfazTransacao(const RegistroPrincipal& reg, const RegistroExtensao& ext) {
  Desfaz(reg, ext, QX_IDENTIDADE::CardQX, ext::kIdCardQX, ext::kRedeCardQX);
  const std::string_view codrede = CampoTexto(ext, ext::kCodRede, ext::kTamCodRede);
  if (codrede.empty()) return;
  Desfaz(reg, ext, QX_IDENTIDADE::Adquirente, ext::kIdAdquirente, ValorDecimal(codrede));
}

QX_RESULT DesfazEmVoo(RegistroPrincipal& reg, const RegistroExtensao& ext, const ChaveLog& k) {
  DesfazTransacao(reg, ext);
  basico::PontoDeFalha("desfeita_sem_regravar");
  reg[reg::kEstado] = reg::kEstadoDesfeitaTimeout;
  return QX_LogGravaCache(LogSaidas(), k.empresa.c_str(), k.terminal.c_str(), reg.data(),
                          ext.data(), k.nsu.c_str(), k.data.c_str(), 0);
}

}  // namespace mirvak

using namespace mirvak;

namespace {

// The expiry of the entry `dados`, under the hub lock and measured as one handled event.
void TrataExpiracao(void* dados) {
  const MedeTratamento medida;
  auto copia = std::make_unique<QX_REG_TIMEOUT>();
  QX_REG_TIMEOUT& to = *copia;
  CopiaArmado(dados, &to);
  AreaTrabalho& a = Area();
  const ChaveLog k(to);
  const QX_RESULT rc = QX_LogLeCache(LogSaidas(), k.empresa.c_str(), k.terminal.c_str(),
                                     a.reg.data(), a.ext.data(), k.nsu.c_str(), k.data.c_str());
  if (rc != QX_OK || qxpr::LoadLE16(a.reg, reg::kModulo) != kModuleNumber) {
    AuditErro("verifica_timeout: Falha na leitura do log.", "verifica_timeout");
  } else if (a.reg[reg::kEstado] == reg::kEstadoEmVoo) {
    // The entry left the queue before this thread got the lock: a handler may have ended the
    // transaction meanwhile (a reversal undoes it itself), and only one still in flight is ours.
    if (DesfazEmVoo(a.reg, a.ext, k) != QX_OK) {
      AuditErro("verifica_timeout: Erro regrava desfazimento.", "verifica_timeout");
    }
    Contadores().ContaFimDeVoo(reg::kEstadoDesfeitaTimeout);
  }
  ReiniciaAreaTrabalho();
}

}  // namespace

void verifica_timeout(void* dados, void*) {
  TravaOuTermina("verifica_timeout", true, ".");
  TrataExpiracao(dados);
  TravaOuTermina("verifica_timeout", false, ".");
}
