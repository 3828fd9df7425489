// Time-out entries of terminals whose codes start alike, end to end: "P", "PD", ... "PDV12345"
// of one company, each with request number 5, in flight at the same time through the real hub
// and kovsim. Each transaction must be answered, undone or timed out as its own: an answer, a
// reversal, a non-confirmation or an expiry that reached another terminal's entry would leave
// one transaction in flight for ever and end another the wrong way.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/hub_e2e.h"
#include "mirvak/answer_table.h"

namespace e2e {
namespace {

namespace reg = mirvak::reg;

constexpr std::uint8_t kNumero = 5;
constexpr char kEmpresa[] = "LOJA0001";

// The hub's Z of the transaction of `r` (the hub's module code is "GD").
std::string ZDoHub(const RegistroLog& r) {
  return r.Texto(reg::kData, reg::kTamData) + r.Texto(reg::kNsu, reg::kTamNsu) + "GD";
}

bool Desfazimento(const std::string& rotulo) {
  return rotulo.starts_with("desfaz-") || rotulo == "identidade";
}

bool TemDesfazimento(const std::vector<std::string>& rotulos) {
  for (const std::string& r : rotulos) {
    if (Desfazimento(r)) return true;
  }
  return false;
}

// Seconds from now to today's noon, local time (negative in the afternoon).
long SegundosAteMeioDia() {
  const std::time_t agora = std::time(nullptr);
  std::tm tm{};
  localtime_r(&agora, &tm);
  tm.tm_hour = 12;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  return static_cast<long>(std::mktime(&tm) - agora);
}

class ChavesTimeout : public HubE2E {
 protected:
  void SetUp() override {
    HubE2E::SetUp();
    const std::string longo = "PDV12345";
    for (std::size_t n = longo.size(); n >= 1; --n) terminais_.push_back(longo.substr(0, n));
  }

  pdv::Bytes Trn(const std::string& terminal, const std::string& valor) const {
    return TransacaoCarteira(Terminal(kEmpresa, terminal), kNumero, valor);
  }
  pdv::Bytes Estorno(const std::string& terminal) const {
    pdv::Bytes b;
    EXPECT_EQ(pdv::MontaDesfazimento(Terminal(kEmpresa, terminal), kNumero, {}, &b), QX_OK);
    return b;
  }
  pdv::Bytes NaoConfirmacao(const std::string& terminal, const std::string& z) const {
    pdv::Bytes b;
    EXPECT_EQ(pdv::MontaConfirmacao(Terminal(kEmpresa, terminal), kNumero + 1, z, false, {}, &b),
              QX_OK);
    return b;
  }

  // Sends every terminal's transaction of `valor`, longest code first, and waits until kovsim
  // has CardQX's start of each: all are logged and armed together.
  void EnviaTodas(const std::string& valor) {
    for (const std::string& t : terminais_) ASSERT_EQ(fila_->Envia(Trn(t, valor)), QX_OK) << t;
    const bool todas = Aguarda(20000, [&] {
      for (const std::string& t : terminais_) {
        const std::vector<std::string> r = Rotulos(t);
        if (std::find(r.begin(), r.end(), "inicio-271") == r.end()) return false;
      }
      return true;
    });
    ASSERT_TRUE(todas) << Le("kovsim/recebidas.log");
  }

  // The labels of the messages kovsim received for `terminal` of kEmpresa, in order (the
  // lines of its recebidas.log; a line not yet whole is left for the next look).
  std::vector<std::string> Rotulos(const std::string& terminal) const {
    std::vector<std::string> out;
    std::istringstream in(Le("kovsim/recebidas.log"));
    std::string linha;
    while (std::getline(in, linha) && !in.eof()) {
      const std::size_t traco = linha.find('-');
      const std::size_t espaco = linha.find(' ');
      const std::size_t de = linha.find(" terminal=");
      const std::size_t ate = linha.find(" numero=");
      if (traco == std::string::npos || espaco == std::string::npos ||
          de == std::string::npos || ate == std::string::npos || ate < de) {
        continue;
      }
      std::string codigo = linha.substr(de + 10, ate - de - 10);
      codigo.erase(codigo.find_last_not_of(' ') + 1);
      if (codigo != terminal || linha.find(std::string(" empresa=") + kEmpresa) == std::string::npos) {
        continue;
      }
      out.push_back(linha.substr(traco + 1, espaco - traco - 1));
    }
    return out;
  }

  // Waits until kovsim has received an undo (network undo or identity message) for `terminal`.
  bool AguardaDesfazimento(const std::string& terminal) const {
    return Aguarda(20000, [&] { return TemDesfazimento(Rotulos(terminal)); });
  }

  std::vector<std::string> terminais_;  // longest code first
};

// CardQX holds its start answers back for 3 s, so every transaction is armed while the others
// are. Meanwhile "PDV1" asks for a reversal and "PDV12" does not confirm: both are undone,
// every other terminal's transaction goes through its three legs and is approved.
TEST_F(ChavesTimeout, AnswersReversalAndNonConfirmationReachTheirOwnTransaction) {
  IniciaKovsim("[valor 8.00 271 inicio]\natraso_ms = 3000\n");
  IniciaHub();
  AbreTerminais();
  EnviaTodas("8.00");

  // Scheduled while CardQX holds its answer back; on a machine slow enough to have had the
  // answer by now, undone at once. PDV1 ends undone either way.
  const pdv::Recebida r = Pergunta(Estorno("PDV1"));
  EXPECT_EQ(r.resposta.status, 0);
  EXPECT_TRUE(r.resposta.Texto() == QX_TextoResposta(QX_RESP_DESFAZ_AGENDADO)->texto ||
              r.resposta.Texto() == QX_TextoResposta(QX_RESP_DESFAZ_EFETUADO)->texto)
      << r.resposta.Texto();
  // Likewise the non-confirmation, by the Z of PDV12's own record.
  const std::vector<RegistroLog> pdv12 = Registros(kEmpresa, "PDV12");
  ASSERT_FALSE(pdv12.empty());
  ASSERT_EQ(fila_->Envia(NaoConfirmacao("PDV12", ZDoHub(pdv12.front()))), QX_OK);

  for (const std::string& t : terminais_) {
    SCOPED_TRACE(t);
    const bool desfeita = t == "PDV1" || t == "PDV12";
    const RegistroLog ultimo =
        AguardaEstado(kEmpresa, t, desfeita ? reg::kEstadoDesfeita : reg::kEstadoAprovada, 20000);
    EXPECT_EQ(ultimo.Texto(reg::kTerminal, reg::kTamTerminal), t);
    EXPECT_EQ(ultimo.reg[reg::kNumero], kNumero);
    if (desfeita) {
      EXPECT_TRUE(AguardaDesfazimento(t)) << Le("kovsim/recebidas.log");
    } else {
      EXPECT_EQ(Rotulos(t), (std::vector<std::string>{"inicio-271", "adquirente-229", "final-271"}))
          << Le("kovsim/recebidas.log");
    }
  }
  EXPECT_EQ(Audit().find("Falha na leitura na tabela de timeout"), std::string::npos);
}

// The acquirer never answers: with the hub's clock running a thousand times faster (from
// today's noon, so that no day ends meanwhile), the hour's time-out of every transaction
// expires, and each is undone on its own entry and ends in state 5.
TEST_F(ChavesTimeout, EachTransactionTimesOutOnItsOwnEntry) {
  const char* faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
  if (const std::string sem = SemFaketime(faketime); !sem.empty()) GTEST_SKIP() << sem;
  IniciaKovsim("[valor 11.00 229]\nacao = ignora\n");
  const long meio_dia = SegundosAteMeioDia();
  const std::string deslocamento =
      (meio_dia < 0 ? "-" : "+") + std::to_string(meio_dia < 0 ? -meio_dia : meio_dia);
  {
    // Only the hub runs on the fast clock.
    const VariavelAmbiente preload("LD_PRELOAD", faketime);
    const VariavelAmbiente relogio("FAKETIME", deslocamento + " x1000");
    const char* opcoes = std::getenv("ASAN_OPTIONS");
    const VariavelAmbiente asan(
        "ASAN_OPTIONS", std::string(opcoes != nullptr ? opcoes : "") + ":verify_asan_link_order=0");
    IniciaHub();
  }
  AbreTerminais();
  EnviaTodas("11.00");

  for (const std::string& t : terminais_) {
    SCOPED_TRACE(t);
    const RegistroLog ultimo = AguardaEstado(kEmpresa, t, reg::kEstadoDesfeitaTimeout, 30000);
    EXPECT_EQ(ultimo.Texto(reg::kTerminal, reg::kTamTerminal), t);
    EXPECT_TRUE(AguardaDesfazimento(t)) << Le("kovsim/recebidas.log");
  }
}

}  // namespace
}  // namespace e2e
