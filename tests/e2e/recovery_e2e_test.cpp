// Recovery at start, end to end: the hub killed with transactions in flight at every leg
// (kovsim holds each leg back), killed again during its recovery, and killed between the
// rewrite of a leg and the message that shows its outcome; then started again. Every
// transaction the log left in flight must be undone toward the networks its record names,
// exactly once (a crash between an undo and its rewrite repeats that one undo), and nothing
// else may change.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/hub_e2e.h"
#include "nbibllog/log_search.h"
#include "pdv/pdv_message.h"

namespace e2e {
namespace {

namespace reg = mirvak::reg;
namespace ext = mirvak::ext;
namespace msg = mirvak::msg;

constexpr char kEmpresa[] = "LOJA0001";

// Each amount holds one leg for ever: CardQX's start (1.00), the acquirer (2.00), CardQX's
// finish of an approval (3.00) and of a refusal (4.00). 5.00 goes through, the acquirer
// refuses 6.00.
constexpr char kCenario[] = R"(
[valor 1.00 271 inicio]
acao = ignora
[valor 2.00 229]
acao = ignora
[valor 3.00 271 final]
acao = ignora
[valor 4.00 229]
acao = nega
[valor 4.00 271 final]
acao = ignora
[valor 6.00 229]
acao = nega
)";

// Undo messages kovsim received, by terminal: "desfaz-<network>" or "identidade <identity>".
using Desfazimentos = std::map<std::string, std::vector<std::string>>;

class Recuperacao : public HubE2E {
 protected:
  pdv::Bytes Trn(const std::string& terminal, const std::string& valor) const {
    return TransacaoCarteira(Terminal(kEmpresa, terminal), 7, valor);
  }

  // Starts the hub with KOVRA_FALHA set to `falha` ("" for none).
  void IniciaHubCom(const std::string& falha) {
    std::optional<VariavelAmbiente> ponto;
    if (!falha.empty()) ponto.emplace("KOVRA_FALHA", falha);
    IniciaHub();
  }

  // Ends the hub as a crash would.
  void MataHub() {
    ::kill(hub_.Pid(), SIGKILL);
    int status = 0;
    ASSERT_TRUE(hub_.Espera(20000, &status));
  }

  // Waits for the hub to end by SIGKILL (its crash point).
  void AguardaQueda() {
    int status = 0;
    ASSERT_TRUE(hub_.Espera(30000, &status)) << Le("kovmirvak.out");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }

  // Waits until the hub answers an open: its recovery is over, as no request is handled
  // before it ends.
  void AguardaAbertura() {
    pdv::Bytes abre;
    ASSERT_EQ(pdv::MontaTerminal(Terminal(kEmpresa, "ABRE"), msg::kSubAbre, ++abertura_, {},
                                 &abre),
              QX_OK);
    pdv::Recebida r;
    const bool aberto = Aguarda(30000, [&] {
      return fila_->Envia(abre) == QX_OK && fila_->Aguarda(abre, 1000, &r) == QX_OK;
    });
    ASSERT_TRUE(aberto) << Le("kovmirvak.out");
  }

  // Every record of the company today, in index order.
  std::vector<RegistroLog> Todos() {
    return RegistrosDoDia(kEmpresa, nullptr, QX_LOG_BUSCA_FRENTE);
  }

  // Waits until `terminal`'s record is in flight at `sub_estado`.
  void AguardaSubEstado(const std::string& terminal, std::uint8_t sub_estado) {
    const bool ok = Aguarda(20000, [&] {
      const auto rs = Registros(kEmpresa, terminal);
      return !rs.empty() && rs.front().reg[reg::kEstado] == reg::kEstadoEmVoo &&
             rs.front().reg[reg::kSubEstado] == sub_estado;
    });
    ASSERT_TRUE(ok) << terminal << " " << Le("kovsim/recebidas.log");
  }

  // The undo messages kovsim has recorded, once there are at least `n` (or after 20 s).
  Desfazimentos Desfeitos(std::size_t n) const {
    Desfazimentos out;
    Aguarda(20000, [&] {
      out.clear();
      std::size_t total = 0;
      for (const std::string& nome : Gravadas(0, 0)) {
        const std::string rotulo = nome.substr(7, nome.size() - 11);
        if (!rotulo.starts_with("desfaz-") && rotulo != "identidade") continue;
        const pdv::Bytes m = Gravada(nome);
        if (m.size() < msg::kCorpo) continue;
        const std::string terminal(mirvak::CodigoCabecalho<msg::kTamTerminal>(m, msg::kTerminal)
                                       .data());
        std::string e = rotulo;
        if (rotulo == "identidade") e += " " + std::string(m.begin() + msg::kCorpo, m.end());
        out[terminal].push_back(e);
        ++total;
      }
      return total >= n;
    });
    for (auto& [t, v] : out) std::sort(v.begin(), v.end());
    return out;
  }

  // The undo messages that `r`, a record in flight, calls for.
  static std::vector<std::string> DesfazimentosDe(const RegistroLog& r) {
    std::vector<std::string> v;
    const std::string id_cardqx = r.TextoExt(ext::kIdCardQX, ext::kTamId);
    v.push_back(id_cardqx.empty() ? "desfaz-271" : "identidade " + id_cardqx);
    const std::string codrede = r.TextoExt(ext::kCodRede, ext::kTamCodRede);
    if (!codrede.empty()) {
      const std::string id_adq = r.TextoExt(ext::kIdAdquirente, ext::kTamId);
      v.push_back(id_adq.empty() ? "desfaz-" + codrede : "identidade " + id_adq);
    }
    return v;
  }

  // Terminal of a record.
  static std::string TerminalDe(const RegistroLog& r) {
    return r.Texto(reg::kTerminal, reg::kTamTerminal);
  }

  // Sends one transaction per leg held back ("H1".."H4", twice over: "H5".."H8") and waits
  // until each is in flight at its leg.
  void SeguraUmaPorEtapa() {
    const std::array<std::string, 4> valores = {"1.00", "2.00", "3.00", "4.00"};
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(fila_->Envia(Trn("H" + std::to_string(i + 1), valores[i % 4])), QX_OK);
    }
    for (int i = 0; i < 8; ++i) {
      AguardaSubEstado("H" + std::to_string(i + 1), static_cast<std::uint8_t>(i % 4 + 1));
    }
  }

  int abertura_ = 0;
};

// Killed with a transaction in flight and started again with no terminal anywhere: the
// recovery needs only the switch, so it runs and ends at once; a terminal that comes later is
// served.
TEST_F(Recuperacao, AfterAKillTheRecoveryRunsWithNoTerminal) {
  IniciaKovsim(kCenario);
  IniciaHub();
  AbreTerminais();
  ASSERT_EQ(fila_->Envia(Trn("H1", "1.00")), QX_OK);
  AguardaSubEstado("H1", 1);
  MataHub();
  const std::vector<std::string> esperados = DesfazimentosDe(Registros(kEmpresa, "H1").front());
  fila_.reset();  // no terminal from here on
  IniciaHub();
  EXPECT_EQ(AguardaEstado(kEmpresa, "H1", reg::kEstadoDesfeitaTimeout).reg[reg::kEstado],
            reg::kEstadoDesfeitaTimeout)
      << Le("kovmirvak.out");
  EXPECT_EQ(Desfeitos(esperados.size())["H1"], esperados);
  EXPECT_TRUE(AguardaAudit("Versao 8.0.0.1 ativado corretamente..."));
  AbreTerminais();
  EXPECT_EQ(Pergunta(Trn("C1", "5.00")).resposta.status, 0);
}

// Killed in a burst: every record left in flight, whatever its leg, is undone once toward its
// networks and set to state 5; every other record stays byte for byte as it was.
TEST_F(Recuperacao, KilledInABurstEveryTransactionInFlightIsUndoneOnce) {
  IniciaKovsim(kCenario);
  IniciaHub();
  AbreTerminais();
  // Ended before: approved and waiting for the confirmation, confirmed, refused.
  const pdv::Recebida aprovada = Pergunta(Trn("C1", "5.00"));
  EXPECT_EQ(aprovada.resposta.status, 0);
  const pdv::Recebida confirmada = Pergunta(Trn("C2", "5.00"));
  pdv::Bytes confirmacao;
  ASSERT_EQ(pdv::MontaConfirmacao(Terminal(kEmpresa, "C2"), 8, confirmada.resposta.Z(), true, {},
                                  &confirmacao),
            QX_OK);
  ASSERT_EQ(fila_->Envia(confirmacao), QX_OK);
  AguardaEstado(kEmpresa, "C2", reg::kEstadoEncerrada);
  EXPECT_NE(Pergunta(Trn("C3", "6.00")).resposta.status, 0);
  SeguraUmaPorEtapa();
  // The burst: the hub dies once a third of it is logged.
  for (int i = 0; i < 24; ++i) {
    ASSERT_EQ(fila_->Envia(Trn("B" + std::to_string(i + 1), "5.00")), QX_OK);
  }
  Aguarda(20000, [&] { return Todos().size() >= 3 + 8 + 8; });
  MataHub();

  const std::vector<RegistroLog> antes = Todos();
  // The undo messages so far (the refusal's), and those of each transaction in flight.
  Desfazimentos esperados = Desfeitos(0);
  std::array<int, 5> por_sub_estado{};
  int em_voo = 0;
  for (const RegistroLog& r : antes) {
    if (r.reg[reg::kEstado] != reg::kEstadoEmVoo) continue;
    ++em_voo;
    ++por_sub_estado[std::min<int>(r.reg[reg::kSubEstado], 4)];
    std::vector<std::string>& v = esperados[TerminalDe(r)];
    const std::vector<std::string> d = DesfazimentosDe(r);
    v.insert(v.end(), d.begin(), d.end());
    std::sort(v.begin(), v.end());
  }
  for (int s = 1; s <= 4; ++s) EXPECT_GE(por_sub_estado[s], 2) << "sub-state " << s;
  std::size_t n = 0;
  for (const auto& [t, v] : esperados) n += v.size();

  IniciaHub();
  AguardaAbertura();

  EXPECT_EQ(Desfeitos(n), esperados) << Le("kovsim/recebidas.log");
  const std::vector<RegistroLog> depois = Todos();
  ASSERT_EQ(depois.size(), antes.size());
  for (std::size_t i = 0; i < antes.size(); ++i) {
    SCOPED_TRACE(TerminalDe(antes[i]));
    RegistroLog esperado = antes[i];
    if (esperado.reg[reg::kEstado] == reg::kEstadoEmVoo) {
      esperado.reg[reg::kEstado] = reg::kEstadoDesfeitaTimeout;
    }
    EXPECT_EQ(depois[i].reg, esperado.reg);
    EXPECT_EQ(depois[i].ext, esperado.ext);
  }
  const std::string resumo = "Recuperacao na partida: " + std::to_string(em_voo) +
                             " transacao(oes) em voo desfeita(s)";
  EXPECT_TRUE(Aguarda(20000, [&] { return MensagensStatus().find(resumo) != std::string::npos; }))
      << MensagensStatus();
}

// Killed during its recovery, after the third record's undo and before its rewrite: the next
// start undoes that one again and every other one once.
TEST_F(Recuperacao, CrashDuringRecoveryRepeatsOnlyTheUndoItInterrupted) {
  IniciaKovsim(kCenario);
  IniciaHub();
  AbreTerminais();
  SeguraUmaPorEtapa();
  MataHub();
  const std::vector<RegistroLog> antes = Todos();

  IniciaHubCom("desfeita_sem_regravar:3");
  AguardaQueda();
  const std::vector<RegistroLog> no_meio = Todos();
  ASSERT_EQ(no_meio.size(), antes.size());
  Desfazimentos esperados;
  int ordem = 0;
  std::string repetida;
  for (std::size_t i = 0; i < antes.size(); ++i) {
    if (antes[i].reg[reg::kEstado] != reg::kEstadoEmVoo) continue;
    ++ordem;
    // The walk goes in index order: the first two are undone and rewritten, the third undone.
    EXPECT_EQ(no_meio[i].reg[reg::kEstado],
              ordem <= 2 ? reg::kEstadoDesfeitaTimeout : reg::kEstadoEmVoo)
        << TerminalDe(antes[i]);
    std::vector<std::string> v = DesfazimentosDe(antes[i]);
    if (ordem == 3) {
      repetida = TerminalDe(antes[i]);
      const std::vector<std::string> uma = v;
      v.insert(v.end(), uma.begin(), uma.end());
    }
    std::sort(v.begin(), v.end());
    esperados[TerminalDe(antes[i])] = v;
  }
  ASSERT_EQ(ordem, 8);

  IniciaHub();
  AguardaAbertura();
  std::size_t n = 0;
  for (const auto& [t, v] : esperados) n += v.size();
  EXPECT_EQ(Desfeitos(n), esperados) << "repeated: " << repetida << "\n"
                                     << Le("kovsim/recebidas.log");
  for (const RegistroLog& r : Todos()) {
    EXPECT_EQ(r.reg[reg::kEstado], reg::kEstadoDesfeitaTimeout) << TerminalDe(r);
  }
}

// Killed between a leg's rewrite and the message that shows its outcome: the record already
// says where the transaction went. At the acquirer's leg and at CardQX's finish it is still in
// flight and recovery undoes it; once approved (the terminal's answer was next) it is state 2
// and recovery leaves it alone.
TEST_F(Recuperacao, KilledBetweenTheRewriteAndTheMessageThatShowsIt) {
  struct Caso {
    int passagem;            // the leg's reveal at which the hub dies
    std::uint8_t estado, sub_estado;
    std::vector<std::string> desfazimentos;  // labels, sorted
  };
  const std::vector<Caso> casos = {
      {1, reg::kEstadoEmVoo, reg::kSubEstadoAdquirente, {"desfaz-229", "identidade"}},
      {2, reg::kEstadoEmVoo, reg::kSubEstadoFinalizaAprovada, {"identidade", "identidade"}},
      {3, reg::kEstadoAprovada, reg::kSubEstadoFinalizaAprovada, {}},
  };
  IniciaKovsim();
  IniciaHub();
  AbreTerminais();
  std::size_t desfeitos = 0;
  for (const Caso& c : casos) {
    const std::string terminal = "F" + std::to_string(c.passagem);
    SCOPED_TRACE(terminal);
    hub_.Termina();
    IniciaHubCom("etapa_regravada:" + std::to_string(c.passagem));
    AguardaAbertura();
    ASSERT_EQ(fila_->Envia(Trn(terminal, "5.00")), QX_OK);
    AguardaQueda();
    const std::vector<RegistroLog> rs = Registros(kEmpresa, terminal);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].reg[reg::kEstado], c.estado);
    EXPECT_EQ(rs[0].reg[reg::kSubEstado], c.sub_estado);

    IniciaHub();
    AguardaAbertura();
    desfeitos += c.desfazimentos.size();
    Desfazimentos d = Desfeitos(desfeitos);
    std::vector<std::string> rotulos;
    for (const std::string& e : d[terminal]) rotulos.push_back(e.substr(0, e.find(' ')));
    EXPECT_EQ(rotulos, c.desfazimentos) << Le("kovsim/recebidas.log");
    EXPECT_EQ(Registros(kEmpresa, terminal).front().reg[reg::kEstado],
              c.estado == reg::kEstadoEmVoo ? reg::kEstadoDesfeitaTimeout : c.estado);
  }
}

// Before the day-turnover time the previous calendar day's transactions are still the hub's:
// one left in flight there is undone at start too.
TEST_F(Recuperacao, PreviousDaysTransactionIsUndoneBeforeTheTurnover) {
  Grava("config/kovracfg.ini",
        "[Config]\nTipoConfKovra=monoempresa\n[HoraTransicao]\nMirvak=235959\n");
  const std::time_t t = std::time(nullptr) - 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char ontem[8];
  std::strftime(ontem, sizeof ontem, "%m%d", &tm);
  Registros(kEmpresa, "");  // defines the fixture's log context
  RegistroLog r;
  mirvak::GravaTexto(r.reg, reg::kTerminal, reg::kTamTerminal, "ONTEM");
  mirvak::GravaTexto(r.reg, reg::kEmpresa, reg::kTamEmpresa, kEmpresa);
  r.reg[reg::kEstado] = reg::kEstadoEmVoo;
  r.reg[reg::kSubEstado] = reg::kSubEstadoInicio;
  r.reg[reg::kTipoTrn] = 2;
  r.reg[reg::kModulo] = 329 & 0xFF;
  r.reg[reg::kModulo + 1] = 329 >> 8;
  const std::array<QX_LogPreenche, 2> preenche = {{{2, r.reg.data() + reg::kNsu},
                                                   {4, r.reg.data() + reg::kData}}};
  ASSERT_EQ(QX_LogInsereCacheV(log_, kEmpresa, "ONTEM", r.reg.data(), r.ext.data(), ontem, 0,
                               preenche),
            QX_OK);
  const std::string nsu = r.Texto(reg::kNsu, reg::kTamNsu);

  IniciaKovsim();
  IniciaHub();
  AbreTerminais();
  AguardaAbertura();

  EXPECT_EQ(Desfeitos(1)["ONTEM"], std::vector<std::string>{"desfaz-271"});
  RegistroLog agora;
  ASSERT_EQ(QX_LogLeCache(log_, kEmpresa, "ONTEM", agora.reg.data(), agora.ext.data(),
                          nsu.c_str(), ontem),
            QX_OK);
  EXPECT_EQ(agora.reg[reg::kEstado], reg::kEstadoDesfeitaTimeout);
}

}  // namespace
}  // namespace e2e
