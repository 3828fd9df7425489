// The hub's start-up seen from outside: the statuses it ends with, what it says, and its first
// answers to terminals.
#include <sys/wait.h>

#include <filesystem>

#include "e2e/hub_e2e.h"
#include "mirvak/answer_table.h"

namespace e2e {
namespace {

using StartUp = HubE2E;

std::string TextoResposta(const pdv::Recebida& r) { return std::string(r.resposta.Texto()); }

TEST_F(StartUp, AnswersOpensAndClosesOfItsTerminals) {
  IniciaKovsim();
  IniciaHub();
  AbreTerminais();
  const pdv::Terminal t = Terminal();
  pdv::Bytes abre, fecha, abre_mudo, fecha_mudo;
  ASSERT_EQ(pdv::MontaTerminal(t, 1, 1, {}, &abre), QX_OK);
  ASSERT_EQ(pdv::MontaTerminal(t, 2, 2, {}, &fecha), QX_OK);
  ASSERT_EQ(pdv::MontaTerminal(t, 3, 3, {}, &abre_mudo), QX_OK);
  ASSERT_EQ(pdv::MontaTerminal(t, 4, 4, {}, &fecha_mudo), QX_OK);

  const pdv::Recebida aberto = Pergunta(abre);
  EXPECT_EQ(aberto.resposta.status, 0);
  EXPECT_EQ(TextoResposta(aberto).substr(0, 15), "Terminal Aberto");
  EXPECT_NE(aberto.resposta.Busca("C"), nullptr);  // the company's data for the terminal

  const pdv::Recebida fechado = Pergunta(fecha);
  EXPECT_EQ(fechado.resposta.status, 0);
  EXPECT_EQ(fechado.resposta.Texto(), QX_TextoResposta(QX_RESP_TERMINAL_FECHADO)->texto);

  SemResposta(abre_mudo);
  SemResposta(fecha_mudo);
  EXPECT_TRUE(AguardaAudit("Versao 8.0.0.1 ativado corretamente..."));
}

// Each failure ends the process with its status and says why.
TEST_F(StartUp, FailuresEndWithTheirStatus) {
  struct Caso {
    const char* nome;
    std::string raiz;   // KOVRA_DIR for the run
    int status;         // exit status
    const char* texto;  // in the hub's output
  };
  std::filesystem::create_directories(At("sem-etc/config"));
  const Caso casos[] = {
      {"missing root", At("nao-existe"), 1, "ERRO: BK_KovraPathChdir"},
      {"no key folder", At("sem-etc"), 1, "ERRO: QXCripDadosInicializa"},
      {"version query", At("nao-existe"), 0, "8.0.0.1"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ::setenv("KOVRA_DIR", c.raiz.c_str(), 1);
    const std::string saida = At(std::string(c.nome) + ".out");
    Processo p;
    std::vector<std::string> argv = {KOVMIRVAK};
    if (c.status == 0) argv.push_back("--version");
    ASSERT_TRUE(p.Inicia(argv, saida));
    int status = 0;
    ASSERT_TRUE(p.Espera(10000, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_NE(Le(std::string(c.nome) + ".out").find(c.texto), std::string::npos)
        << Le(std::string(c.nome) + ".out");
  }
}

// A second hub of the same installation cannot own the terminal queue: it stops at once,
// after saying so, and the first one goes on answering.
TEST_F(StartUp, SecondHubOnTheSameQueuesStops) {
  IniciaKovsim();
  IniciaHub();
  AbreTerminais();
  Processo segundo;
  ASSERT_TRUE(segundo.Inicia({KOVMIRVAK}, At("segundo.out")));
  int status = 0;
  ASSERT_TRUE(segundo.Espera(10000, &status));
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(MensagensStatus().find("Falha na inicializacao da comunicacao interna (98)"),
            std::string::npos);

  pdv::Bytes abre;
  ASSERT_EQ(pdv::MontaTerminal(Terminal(), 1, 1, {}, &abre), QX_OK);
  EXPECT_EQ(Pergunta(abre).resposta.status, 0);
}

}  // namespace
}  // namespace e2e
