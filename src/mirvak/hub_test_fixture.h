// The fixture of the hub's handler tests: a fresh installation root with two company files
// ("EMPRESA1", "EMPRESA2"), the audit, the company and terminal tables, the hub's log defined,
// the time-out scheduler prepared (expiries ignored) and the handlers' outputs captured
// (g_pdv: answers to terminals, g_kov: messages to the switch). Also builders of terminal
// requests and of the answers the hub composes for them.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/timeout_scheduler.h"
#include "mirvak/compose_pdv.h"
#include "mirvak/compose_test_support.h"
#include "mirvak/pdv_requests.h"
#include "mirvak/pedido_terminal_teste.h"
#include "mirvak/timeout_invariant.h"
#include "mirvak/work_area.h"
#include "nbibllog/hub_definition.h"
#include "siteconf/company_file.h"
#include "siteconf/hub_tables.h"

namespace mirvak::teste {

inline std::vector<std::string> g_pdv;  // answers sent to terminals
inline std::vector<std::string> g_kov;  // requests sent to the switch

// Send-and-clear as the channels do it: the bytes are taken and the buffer zeroed.
inline void CapturaPdv(void* msg, std::size_t n) {
  g_pdv.emplace_back(static_cast<const char*>(msg), n);
  std::memset(msg, 0, n);
}
inline void CapturaKov(void* msg, std::size_t n) {
  g_kov.emplace_back(static_cast<const char*>(msg), n);
  std::memset(msg, 0, n);
}

inline void SemTimeout(void*, void*) {}

// The answer QX_MontaMsgPDV gives `pedido` for `status` and `indice`.
inline std::string Resposta(const std::string& pedido, std::uint8_t status, int indice) {
  std::array<std::uint8_t, area::kPdvSaida> buf{};
  std::size_t total = 0;
  EXPECT_EQ(QX_MontaMsgPDV(status, buf, Bytes(pedido), indice, nullptr, nullptr, &total), QX_OK);
  return std::string(reinterpret_cast<const char*>(buf.data()), total);
}

class HubTeste : public AuditTeste {
 protected:
  void SetUp() override {
    AuditTeste::SetUp();
    std::filesystem::create_directories(At("config"));
    Put(At("config/conflog.ini"), "[Log]\nPathLogsKovra=" + At("log") +
                                      "\n[LogFlex]\nHabilitaModo500K=0\nHabilitaModoTronco=0\n");
    ASSERT_EQ(BK_EmpresaCnfCria(At("config").c_str(), "EMPRESA1", nullptr, false), QX_OK);
    ASSERT_EQ(BK_EmpresaCnfCria(At("config").c_str(), "EMPRESA2", nullptr, false), QX_OK);
    ASSERT_EQ(BK_EmpresaTabCria(kTamEntradaEmpresa), QX_OK);
    ASSERT_EQ(BK_TerminalTabCria(kTamEntradaTerminal), QX_OK);
    ASSERT_EQ(QX_LogInicializa(&log_), QX_OK);
    const QX_LogDefinicao def = nbibllog::HubLogDefinition();
    ASSERT_EQ(QX_LogDefineEstrutura(log_, &def, sizeof def), QX_OK);
    ASSERT_EQ(QX_SchedulerTimeoutPrepare(15, SemTimeout, 0), QX_OK);
    DefineSaidasPdv({CapturaPdv, CapturaKov, log_});
    ZeraContadorEmpresas();
    AtualizaDataCorrente();
    g_pdv.clear();
    g_kov.clear();
  }
  void TearDown() override {
    DefineSaidasPdv({});
    QX_SchedulerTimeoutShutdown();
    EsqueceEmVoo();
    if (log_ != nullptr) QX_LogFinaliza(&log_);
    BK_HubTabsDestroi();
    ReiniciaAreaTrabalho();
    AuditTeste::TearDown();
  }

  void Empresas(const char* tipo) {
    Put(At("config/kovracfg.ini"), std::string("[Config]\nTipoConfKovra=") + tipo + "\n");
  }

  // Hands `m` to the dispatcher as the terminal channel does, then resets the work area.
  void Envia(const std::string& m) {
    AreaTrabalho& a = Area();
    const std::size_t n = std::min(m.size(), a.pdv_entrada.size());
    std::memcpy(a.pdv_entrada.data(), m.data(), n);
    a.tam_pdv_entrada = n;
    trata_msg_pdv();
    ReiniciaAreaTrabalho();
  }

  bool AuditContem(const std::string& texto) const {
    for (const auto& r : Registros()) {
      if (r.data.find(texto) != std::string::npos) return true;
    }
    return false;
  }

  QX_LogContexto* log_ = nullptr;
};

// Transaction identities as CardQX and an acquirer give them (date, NSU, module code).
inline constexpr char kIdCardQX[] = "0102123456ER";
inline constexpr char kIdAdq[] = "0102654321AB";

// Whether `r` is the "Terminal Aberto" answer.
inline bool EhTerminalAberto(const std::string& r) {
  return r.size() == QX_TERMINAL_ABERTO_TAM && r[2] == 0 &&
         r.find("Terminal Aberto") != std::string::npos;
}

}  // namespace mirvak::teste
