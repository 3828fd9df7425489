// A root laid out by `kovctl instalacao criar` is one the hub starts on and serves terminals
// from, with its data key wrapped by the key store's key.
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/hub_e2e.h"
#include "kovctl/instalacao_command.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

using Instalacao = HubE2E;

TEST_F(Instalacao, TheHubStartsOnARootTheToolLaidOut) {
  // Only the companies come from elsewhere: the fixture's own layout is taken away first.
  for (const char* d : {"config", "etc", "log", "tmp", "audit"}) fs::remove_all(At(d));
  std::ostringstream out, err;
  const std::vector<std::string_view> args = {"criar", raiz_, "--chave-cofre"};
  ASSERT_EQ(kovctl::RunInstalacaoCommand(args, out, err), kovctl::kExitOk) << err.str();
  CriaEmpresa("LOJA0001");

  IniciaKovsim();
  IniciaHub();
  AbreTerminais();
  pdv::Bytes abre;
  ASSERT_EQ(pdv::MontaTerminal(Terminal(), 1, 1, {}, &abre), QX_OK);
  const pdv::Recebida aberto = Pergunta(abre);
  EXPECT_EQ(aberto.resposta.status, 0) << Le("kovmirvak.out");
  EXPECT_TRUE(AguardaAudit("Versao 8.0.0.1 ativado corretamente..."));
  EXPECT_TRUE(fs::exists(At("srv/K3.329.bin"))) << Le("kovmirvak.out");
}

}  // namespace
}  // namespace e2e
