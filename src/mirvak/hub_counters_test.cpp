/*
 * Tests the hub's counters in four parts: the latency window's bucket accuracy and one-minute
 * expiry; the stats and metrics texts built from one fixed snapshot, Exemplo; the two file writes
 * in a temporary folder; and a live ContadoresHub read through Retrato before and after counting
 * is turned off.
 */
#include "mirvak/hub_counters.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

namespace mirvak {
namespace {

TEST(JanelaLatencia, BucketsKeepEveryValueWithinAnEighth) {
  // The values include a bucket edge (15, 16, 17) and 2^39, near the top of the range; for 0 the
  // tolerance is 0, so 0 must come back exactly.
  for (std::uint64_t v : {0ull, 1ull, 15ull, 16ull, 17ull, 100ull, 999ull, 1000ull, 65535ull,
                          123456789ull, 1ull << 39}) {
    const std::uint64_t meio = JanelaLatencia::MeioDoBalde(JanelaLatencia::Balde(v));
    EXPECT_LE(meio > v ? meio - v : v - meio, v / 8) << v;
  }
  int anterior = -1;  // buckets grow with the value
  for (std::uint64_t v = 0; v < 5000; ++v) {
    const int b = JanelaLatencia::Balde(v);
    EXPECT_GE(b, anterior) << v;
    anterior = b;
  }
  // The largest 64-bit value must land in the last bucket, so a value past 2^40 cannot index past
  // the array.
  EXPECT_EQ(JanelaLatencia::Balde(~std::uint64_t{0}), JanelaLatencia::kBaldes - 1);
}

TEST(JanelaLatencia, QuantilesCoverTheLastMinuteOnly) {
  JanelaLatencia j;
  // 98 events at second 1000, then one at 1010 and one at 1059: at second 1059 all 100 lie within
  // the 60 seconds ending there.
  for (int i = 0; i < 98; ++i) j.Registra(100, 1000);
  j.Registra(5000, 1010);
  j.Registra(5000, 1059);
  std::uint64_t n = 0;
  // The median is one of the 98 events of 100 us; the tolerance of 12 is an eighth of 100.
  EXPECT_NEAR(static_cast<double>(j.Quantil(0.5, 1059, &n)), 100, 12);
  EXPECT_EQ(n, 100u);
  // Sorted, ranks 1 to 98 are 100 us and rank 99 is a 5000 us event; 625 is an eighth of 5000.
  EXPECT_NEAR(static_cast<double>(j.Quantil(0.99, 1059, nullptr)), 5000, 625);
  // A minute on, the first second's events have left the window.
  EXPECT_NEAR(static_cast<double>(j.Quantil(0.5, 1060, &n)), 5000, 625);
  EXPECT_EQ(n, 2u);
  // A slot reused by a later second starts empty.
  j.Registra(10, 1120);
  EXPECT_EQ(j.Quantil(0.5, 1120, &n), 10u);
  EXPECT_EQ(n, 1u);
  // An empty window gives 0 and sets the count to 0.
  EXPECT_EQ(JanelaLatencia().Quantil(0.5, 5, &n), 0u);
  EXPECT_EQ(n, 0u);
}

RetratoContadores Exemplo() {
  RetratoContadores r;
  r.inicio = 1'800'000'000;
  r.agora = 1'800'000'060;
  // The six request kinds and the six outcomes, in enum order.
  r.pedidos = {40, 6, 10, 10, 10, 4};
  r.desfechos = {30, 10, 3, 2, 10, 1};
  r.em_voo = 2;
  r.timeouts_armados = 2;
  r.alarmes_fila = 1;
  r.respostas_descartadas = 5;
  r.remetentes_recusados = 3;
  r.pedidos_repetidos = 6;
  r.orfaos = 1;
  r.latencia_p50_us = 1500;
  r.latencia_p99_us = 250000;
  r.eventos_minuto = 74;
  return r;
}

TEST(ContadoresHub, StatsTextNamesEveryFigure) {
  const auto p = LeEstatisticas(TextoEstatisticas(Exemplo()));
  EXPECT_EQ(p.at("start_time_seconds"), "1800000000");
  EXPECT_EQ(p.at("requests.transaction"), "40");
  EXPECT_EQ(p.at("requests.non_confirmation"), "10");
  EXPECT_EQ(p.at("transactions.approved"), "30");
  EXPECT_EQ(p.at("transactions.timed_out"), "2");
  EXPECT_EQ(p.at("transactions.recovered"), "1");
  EXPECT_EQ(p.at("in_flight"), "2");
  EXPECT_EQ(p.at("switch_answers_discarded"), "5");
  EXPECT_EQ(p.at("senders_refused"), "3");
  EXPECT_EQ(p.at("requests_repeated"), "6");
  EXPECT_EQ(p.at("orphaned"), "1");
  EXPECT_EQ(p.at("handling_latency_us.p99"), "250000");
  // 24 lines: the two times, six request kinds, six outcomes and the ten other figures.
  EXPECT_EQ(p.size(), 24u);
}

// A small reader of the text exposition format: every sample's metric has HELP and TYPE
// lines before it, counters end in "_total", values are numbers, no name repeats a label set.
TEST(ContadoresHub, MetricsTextParsesAsTheExpositionFormat) {
  const std::string texto = TextoMetricas(Exemplo());
  const std::regex help(R"(# HELP (kovmirvak_[a-z_]+) \S.*)");
  const std::regex type(R"(# TYPE (kovmirvak_[a-z_]+) (counter|gauge))");
  // A sample has at most one label, and its value is an integer or a decimal.
  const std::regex sample(R"((kovmirvak_[a-z_]+)(\{[a-z]+="[a-z0-9_.]+"\})? (-?[0-9]+(\.[0-9]+)?))");
  std::map<std::string, std::string> tipos;
  std::map<std::string, int> ajudas;
  std::map<std::string, double> amostras;
  std::istringstream in(texto);
  for (std::string linha; std::getline(in, linha);) {
    std::smatch m;
    if (std::regex_match(linha, m, help)) {
      ++ajudas[m[1]];
    } else if (std::regex_match(linha, m, type)) {
      // A second TYPE line for one name fails the test.
      EXPECT_EQ(tipos.count(m[1]), 0u) << linha;
      tipos[m[1]] = m[2];
    } else {
      ASSERT_TRUE(std::regex_match(linha, m, sample)) << "not a sample: " << linha;
      const std::string nome = m[1];
      ASSERT_EQ(tipos.count(nome), 1u) << "no TYPE before " << linha;
      EXPECT_EQ(ajudas[nome], 1) << nome;
      EXPECT_EQ(tipos[nome] == "counter", nome.ends_with("_total")) << nome;
      // A name with the same label set appearing twice fails the test.
      EXPECT_EQ(amostras.count(nome + std::string(m[2])), 0u) << linha;
      amostras[nome + std::string(m[2])] = std::stod(m[3]);
    }
  }
  EXPECT_EQ(texto.back(), '\n');
  EXPECT_EQ(amostras.at("kovmirvak_transactions_total{outcome=\"reversed\"}"), 10);
  EXPECT_EQ(amostras.at("kovmirvak_requests_total{kind=\"other\"}"), 4);
  EXPECT_EQ(amostras.at("kovmirvak_queue_wait_alarms_total"), 1);
  EXPECT_EQ(amostras.at("kovmirvak_senders_refused_total"), 3);
  // The 250000 us p99 appears in seconds as 0.25.
  EXPECT_DOUBLE_EQ(amostras.at("kovmirvak_handling_latency_seconds{quantile=\"0.99\"}"), 0.25);
}

class GravaContadoresTest : public qxpr::testing::TempDirTest {};

TEST_F(GravaContadoresTest, WritesTheStatsFileAndTheMetricsFileWhenAFolderIsGiven) {
  const std::string stats = At("kovmirvak.stats");
  // An empty folder writes the stats file only, so no .prom may appear.
  ASSERT_EQ(GravaContadores(Exemplo(), stats.c_str(), ""), QX_OK);
  EXPECT_FALSE(std::filesystem::exists(At("kovmirvak.prom")));
  ASSERT_EQ(GravaContadores(Exemplo(), stats.c_str(), dir_.c_str()), QX_OK);
  std::ifstream prom(At("kovmirvak.prom"));
  std::ostringstream lido;
  lido << prom.rdbuf();
  EXPECT_EQ(lido.str(), TextoMetricas(Exemplo()));
  // A folder that does not exist and a stats path inside one must both return a failure.
  EXPECT_NE(GravaContadores(Exemplo(), stats.c_str(), At("missing").c_str()), QX_OK);
  EXPECT_NE(GravaContadores(Exemplo(), At("missing/x.stats").c_str(), ""), QX_OK);
}

TEST(ContadoresHub, SnapshotReadsTheLiveCounters) {
  ContadoresHub c;
  c.ContaPedido(TipoPedido::kTransacao);
  c.ContaPedido(TipoPedido::kTransacao);
  c.ContaDesfecho(Desfecho::kExpirada);
  c.EntraEmVoo();
  c.EntraEmVoo();
  c.SaiDeVoo();
  c.ContaRespostaDescartada();
  c.RegistraLatencia(200);
  // Captureless lambdas convert to the plain function pointers the setters take.
  c.DefineLeitorTimeouts([]() -> std::int64_t { return 7; });
  c.DefineLeitorAlarmes([]() -> std::uint64_t { return 3; });
  const RetratoContadores r = c.Retrato();
  EXPECT_EQ(r.pedidos[0], 2u);
  EXPECT_EQ(r.desfechos[static_cast<int>(Desfecho::kExpirada)], 1u);
  // Two entries and one exit leave one transaction in flight.
  EXPECT_EQ(r.em_voo, 1);
  EXPECT_EQ(r.timeouts_armados, 7);
  EXPECT_EQ(r.alarmes_fila, 3u);
  EXPECT_EQ(r.respostas_descartadas, 1u);
  EXPECT_EQ(r.eventos_minuto, 1u);
  EXPECT_NEAR(static_cast<double>(r.latencia_p50_us), 200, 25);
  EXPECT_LE(r.inicio, r.agora);

  // Switching off does not reset anything: the snapshot below must still show the figures counted
  // before.
  c.Liga(false);  // off: nothing more is counted or measured
  c.ContaPedido(TipoPedido::kTransacao);
  c.EntraEmVoo();
  c.RegistraLatencia(200);
  const RetratoContadores depois = c.Retrato();
  EXPECT_EQ(depois.pedidos[0], 2u);
  EXPECT_EQ(depois.em_voo, 1);
  EXPECT_EQ(depois.eventos_minuto, 1u);
}

}  // namespace
}  // namespace mirvak
