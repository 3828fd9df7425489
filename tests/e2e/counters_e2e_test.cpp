// The hub's live counters against what a load run saw: every transaction the terminals sent,
// and how each ended, is in the stats file and in the metrics file the hub writes.
#include <cstdint>
#include <string>

#include "e2e/hub_e2e.h"
#include "pdv/pdv_load.h"

namespace e2e {
namespace {

// The switch approves everything but the acquirer's answer to 2.00 ("deny" transactions).
constexpr char kCenario[] = "[valor 2.00 229]\nacao = nega\n";

using Contadores = HubE2E;

TEST_F(Contadores, StatsFileCountsWhatALoadRunSaw) {
  // The collector's folder exists before the hub writes into it.
  Grava("metricas/LEIAME", "");
  Grava("config/kovracfg.ini",
        "[Config]\nTipoConfKovra=monoempresa\n[Mirvak]\nPastaMetricas=" + At("metricas") + "\n");
  IniciaKovsim(kCenario);
  IniciaHub();

  pdv::ResultadoCarga r;
  ASSERT_NO_FATAL_FAILURE(Carga(4, 200, 0, &r));
  const pdv::Contagem& c = r.contagem;

  // Confirmations and non-confirmations have no answer: the file is complete once the hub
  // has counted the last of them.
  const long confirmacoes = c.aprovadas;
  ASSERT_TRUE(Aguarda(30000, [&] {
    return Figura("requests.confirmation") == confirmacoes &&
           Figura("requests.non_confirmation") == c.desfeitas;
  })) << Le("tmp/kovmirvak.stats");

  // Every transaction was approved by the hub before its terminal confirmed, reversed or
  // did not confirm it.
  EXPECT_EQ(Figura("requests.transaction"), r.transacoes);
  EXPECT_EQ(Figura("requests.reversal"), c.estornadas);
  EXPECT_EQ(Figura("requests.open_close"), r.terminais);
  EXPECT_EQ(Figura("transactions.approved"), c.aprovadas + c.estornadas + c.desfeitas);
  EXPECT_EQ(Figura("transactions.refused"), c.negadas);
  EXPECT_EQ(Figura("transactions.reversed"), c.estornadas);
  EXPECT_EQ(Figura("transactions.undone"), c.desfeitas);
  EXPECT_EQ(Figura("transactions.timed_out"), 0);
  EXPECT_EQ(Figura("in_flight"), 0);
  EXPECT_EQ(Figura("timeouts_armed"), 0);
  EXPECT_GT(Figura("handling_latency_us.p99"), 0);

  // The metrics file is written just after the stats file: wait for the same snapshot there.
  const std::string recusadas = "kovmirvak_transactions_total{outcome=\"refused\"} " +
                                std::to_string(c.negadas) + "\n";
  std::string metricas;
  EXPECT_TRUE(Aguarda(30000, [&] {
    metricas = Le("metricas/kovmirvak.prom");
    return metricas.find(recusadas) != std::string::npos;
  })) << metricas;
  EXPECT_NE(metricas.find("# TYPE kovmirvak_transactions_total counter"), std::string::npos)
      << metricas;
}

// A metrics folder the hub cannot write to is reported once; the hub goes on and its own
// stats file is still written.
TEST_F(Contadores, UnwritableMetricsFolderIsReportedOnce) {
  Grava("naopasta", "a file where a folder should be");
  Grava("config/kovracfg.ini",
        "[Config]\nTipoConfKovra=monoempresa\n[Mirvak]\nPastaMetricas=" + At("naopasta") + "\n");
  IniciaKovsim();
  IniciaHub();
  AbreTerminais();
  constexpr char kFalha[] = "ao gravar os contadores";
  ASSERT_TRUE(AguardaAudit(kFalha)) << Audit();
  // Three more rounds of the writer, each failing again on the metrics file.
  long desde = -1;
  ASSERT_TRUE(Aguarda(10000, [&] { return (desde = Figura("time_seconds")) > 0; }));
  ASSERT_TRUE(Aguarda(20000, [&] { return Figura("time_seconds") >= desde + 3; }));
  const std::string audit = Audit();
  std::size_t vezes = 0;
  for (auto p = audit.find(kFalha); p != std::string::npos; p = audit.find(kFalha, p + 1)) {
    ++vezes;
  }
  EXPECT_EQ(vezes, 1u) << audit;
}

}  // namespace
}  // namespace e2e
