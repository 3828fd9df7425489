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

std::size_t Ocorrencias(const std::string& texto, const std::string& parte) {
  std::size_t n = 0;
  for (std::size_t p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) ++n;
  return n;
}

// The audit is opened once at start: one head record with the identity banner.
TEST_F(StartUp, TheAuditStartsWithOneHead) {
  IniciaKovsim();
  IniciaHub();
  AbreTerminais();
  ASSERT_TRUE(AguardaAudit("Versao 8.0.0.1 ativado corretamente..."));
  EXPECT_EQ(Ocorrencias(Audit(), "Description: "), 1u) << Audit();
}

// Until the switch's queue exists the hub handles no request: what terminals send meanwhile
// waits, and is handled in order once the switch comes; a transaction is forwarded, not lost.
TEST_F(StartUp, RequestsWaitForTheSwitchChannel) {
  IniciaHub();
  AbreTerminais();
  pdv::Bytes abre, trn;
  ASSERT_EQ(pdv::MontaTerminal(Terminal(), 1, 1, {}, &abre), QX_OK);
  pdv::Transacao t;
  t.produto = "60140046";
  t.sexta = "1";
  t.valor = "1.00";
  t.adm = std::vector<std::string>{"op", "1"};
  ASSERT_EQ(pdv::MontaTransacao(Terminal(), 2, t, {}, &trn), QX_OK);
  ASSERT_EQ(fila_->Envia(abre), QX_OK);
  ASSERT_EQ(fila_->Envia(trn), QX_OK);
  // Longer than the 20 sends of 200 ms a request handled in this window would be retried for.
  pdv::Recebida r;
  EXPECT_EQ(fila_->Aguarda(abre, 6000, &r), QX_ETIMEDOUT) << "answered before the switch came";

  IniciaKovsim();
  ASSERT_EQ(fila_->Aguarda(abre, 20000, &r), QX_OK);
  EXPECT_EQ(TextoResposta(r).substr(0, 15), "Terminal Aberto");
  ASSERT_EQ(fila_->Aguarda(trn, 20000, &r), QX_OK);
  EXPECT_EQ(r.resposta.status, 0);
  EXPECT_EQ(r.resposta.Texto(), "TRANSACAO APROVADA");
  EXPECT_EQ(Gravadas(3).size(), 3u);  // the three legs, each sent once
}

// Each failure ends the process with its status and says why, at error priority for the
// journal (the output is not a terminal): what was tried, the reason and the remedy. The usage
// needs no root.
TEST_F(StartUp, FailuresEndWithTheirStatus) {
  struct Caso {
    const char* nome;
    std::string raiz;                 // KOVRA_DIR for the run
    const char* argumento;            // on the command line, or null
    int status;                       // exit status
    std::vector<std::string> textos;  // in the hub's output
  };
  std::filesystem::create_directories(At("sem-etc/config"));
  Grava("arquivo", "not a folder");
  const std::string entrar = "<3>cannot enter the installation root ";
  const Caso casos[] = {
      {"missing root", At("nao-existe"), nullptr, 1,
       {"<3>ERRO: BK_KovraPathChdir (QX_ENOENT)\n",
        entrar + At("nao-existe") + " (KOVRA_DIR) as user ",
        ": No such file or directory (QX_ENOENT); lay it out with: kovctl instalacao criar " +
            At("nao-existe") + "\n"}},
      {"root is a file", At("arquivo"), nullptr, 1,
       {entrar + At("arquivo") + " (KOVRA_DIR)",
        "(QX_ENOTDIR); check it with: kovctl doctor --root " + At("arquivo") + "\n"}},
      {"no key folder", At("sem-etc"), nullptr, 1, {"<3>ERRO: QXCripDadosInicializa\n"}},
      {"version query", At("nao-existe"), "--version", 0, {"8.0.0.1"}},
      {"usage", At("nao-existe"), "--help", 0, {"usage: kovmirvak", "KOVRA_DIR"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ::setenv("KOVRA_DIR", c.raiz.c_str(), 1);
    const std::string saida = At(std::string(c.nome) + ".out");
    Processo p;
    std::vector<std::string> argv = {KOVMIRVAK};
    if (c.argumento != nullptr) argv.push_back(c.argumento);
    ASSERT_TRUE(p.Inicia(argv, saida));
    int status = 0;
    ASSERT_TRUE(p.Espera(10000, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    const std::string texto = Le(std::string(c.nome) + ".out");
    for (const std::string& t : c.textos) {
      EXPECT_NE(texto.find(t), std::string::npos) << t << "\n" << texto;
      // An error line reaches the journal once, not again through the audit's echo.
      if (t.starts_with("<3>")) {
        EXPECT_EQ(texto.find(t), texto.rfind(t)) << t << "\n" << texto;
      }
    }
    // Source locations are relative to the source tree.
    for (std::size_t at = texto.find("file:"); at != std::string::npos;
         at = texto.find("file:", at + 1)) {
      EXPECT_TRUE(texto.compare(at + 5, 4, "src/") == 0 || texto.compare(at + 5, 6, "tools/") == 0)
          << texto.substr(at, 60);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(At("nao-existe")));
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
