// The hub with the durable log ([Mirvak] LogDuravel=1): its writes are synced in groups by one
// thread and every message waits for the writes before it. Under a load with confirmations,
// non-confirmations and reversals, every terminal gets its answers, every transaction ends as
// without the durable log, no message is held back for good, and the hub stops in order.
#include <string>

#include "e2e/hub_e2e.h"
#include "pdv/pdv_load.h"

namespace e2e {
namespace {

// The switch approves everything but the acquirer's answer to 2.00.
constexpr char kCenario[] = "[valor 2.00 229]\nacao = nega\n";

using Duravel = HubE2E;

TEST_F(Duravel, LoadEndsAsWithoutTheDurableLog) {
  Grava("config/kovracfg.ini", "[Config]\nTipoConfKovra=monoempresa\n[Mirvak]\nLogDuravel=1\n");
  IniciaKovsim(kCenario);
  IniciaHub();

  pdv::ResultadoCarga r;
  ASSERT_NO_FATAL_FAILURE(Carga(8, 200, 0, &r));
  const pdv::Contagem& c = r.contagem;
  ASSERT_TRUE(Aguarda(30000, [&] {
    return Figura("requests.confirmation") == c.aprovadas &&
           Figura("requests.non_confirmation") == c.desfeitas && Figura("in_flight") == 0;
  })) << Le("tmp/kovmirvak.stats");
  EXPECT_EQ(Figura("transactions.approved"), c.aprovadas + c.estornadas + c.desfeitas);
  EXPECT_EQ(Figura("transactions.refused"), c.negadas);
  EXPECT_EQ(Figura("transactions.reversed"), c.estornadas);
  EXPECT_EQ(Figura("transactions.undone"), c.desfeitas);
  EXPECT_EQ(Figura("transactions.timed_out"), 0);

  // The orderly stop sends what is still held and ends with status 0.
  const int status = hub_.Termina(30000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "hub wait status " << status;
  const std::string audit = Audit();
  EXPECT_EQ(audit.find("Mensagem retida nao enviada"), std::string::npos);
  EXPECT_NE(audit.find("Grupo de sincronizacao: "), std::string::npos);
  EXPECT_NE(audit.find(", 0 rodadas com falha"), std::string::npos);
}

}  // namespace
}  // namespace e2e
