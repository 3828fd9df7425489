#include "mirvak/kov_answers.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mirvak/answer_table.h"
#include "mirvak/compose_services.h"
#include "mirvak/hub_counters.h"
#include "mirvak/hub_test_fixture.h"
#include "mirvak/identity.h"
#include "mirvak/timeouts.h"
#include "mirvak/work_area.h"
#include "qxpr/byte_order.h"

namespace mirvak {
namespace {

using teste::Bytes;
using teste::Carteira;
using teste::g_kov;
using teste::g_pdv;
using teste::Pedido;
using teste::Texto;

std::string Le16(std::size_t n) {
  return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)};
}

// One service: its length byte (or the long form) and its content.
std::string Srv(const std::string& conteudo) {
  if (conteudo.size() < 256) return static_cast<char>(conteudo.size()) + conteudo;
  return "\x01X" + Le16(conteudo.size()) + conteudo;
}

// An 85-character H: response code, date "1212", host NSU "000000123" at 12-20, "000456" at
// 36-41, "000789" at 77-82 and the origin at 83-84.
std::string H(const std::string& codigo, const std::string& origem) {
  return codigo + "1212" + "101010" + "000000123" + std::string(15, '0') + "000456" +
         std::string(35, '0') + "000789" + origem;
}

// A body of services from (code, data) pairs, leaving out the ones whose code is `omite`.
using Servicos = std::vector<std::pair<std::string, std::string>>;
std::string Corpo(const Servicos& s, const std::string& omite = "") {
  std::string c;
  for (const auto& [codigo, dados] : s) {
    if (codigo != omite) c += Srv(codigo + dados);
  }
  return c;
}

const std::string kQ129 = "0116" "5555666677778888" "0204" "2812" "0303" "123" "0611" "00000000001"
                          "0801" "1" "0901" "1";

Servicos InicioCardQX() {
  return {{"H", H("00", "ER")},
          {"Z", "1212000001ER"},
          {"5", "ATUALIZATRN:1212000001;CODREDE:229;"},
          {"Q129", kQ129},
          {"Q131", "001001" "1" "002001" "1"}};
}
Servicos RespostaAdquirente() {
  return {{"D", "TRANSACAO APROVADA"},
          {"H", H("00", "DL")},
          {"Z", "1212000002DL"},
          {"Q130", "AC000002"}};
}
Servicos FinalCardQX() {
  return {{"H", H("00", "ER")},
          {"Z", "1212000003ER"},
          {"Q043", "000003"},
          {"Q115", "000004"}};
}

// The contents of the services of message `m`.
std::vector<std::string> ServicosDe(const std::string& m) {
  const auto corpo = CorpoMensagem(Bytes(m));
  std::vector<std::string> out;
  std::size_t pos = 0;
  Servico s{};
  while (ServicoProximo(corpo, &pos, &s) == QX_OK) out.push_back(Texto(s.conteudo));
  return out;
}

// The body's first zero-terminated string.
std::string PrimeiraString(const std::string& m) {
  return std::string(m.c_str() + msg::kCorpo);
}

struct Log {
  RegistroPrincipal reg{};
  RegistroExtensao ext{};
  std::string_view R(std::size_t ofs, std::size_t w) const { return CampoTexto(reg, ofs, w); }
  std::string_view E(std::size_t ofs, std::size_t w) const { return CampoTexto(ext, ofs, w); }
  std::uint16_t Rede() const { return qxpr::LoadLE16(ext, ext::kRedeEsperada); }
};

class KovAnsTeste : public teste::HubTeste {
 protected:
  // Sends the terminal's wallet request of type `tipo` and keeps its header and log keys.
  void Inicia(const std::string& tipo, const std::vector<std::string>& resto = {"x"}) {
    Envia(Pedido(1, 220, "EMPRESA1", Carteira(tipo, "10.00", resto)));
    ASSERT_EQ(g_kov.size(), 1u);
    cabecalho_ = g_kov[0].substr(0, msg::kTamCorpo);
    TimeoutAchado t("EMPRESA1", "TERM0001", 9);
    ASSERT_TRUE(t);
    nsu_ = std::string(CampoTexto(t.get()->nsu));
    data_ = std::string(CampoTexto(t.get()->data));
    g_kov.clear();
  }

  // A switch answer on the transaction's header.
  std::string Resposta(std::uint8_t status, const std::string& corpo) const {
    std::string m = cabecalho_;
    m[msg::kTipo] = static_cast<char>(status);
    return m + Le16(corpo.size()) + corpo;
  }

  // Hands `m` to the handler as the switch channel does, then resets the work area.
  int Kov(const std::string& m, int* indice = nullptr) {
    int i = -1;
    const int rc = TrataMsgKov(Bytes(m), &i, nullptr);
    ReiniciaAreaTrabalho();
    if (indice != nullptr) *indice = i;
    return rc;
  }

  Log LeLog() const {
    Log l;
    EXPECT_EQ(QX_LogLeCache(log_, "EMPRESA1", "TERM0001", l.reg.data(), l.ext.data(),
                            nsu_.c_str(), data_.c_str()),
              QX_OK);
    return l;
  }

  static bool Armado() { return static_cast<bool>(TimeoutAchado("EMPRESA1", "TERM0001", 9)); }

  // Runs CardQX's start and the acquirer's approval; checks the requests they lead to.
  void AteFinal(std::uint8_t subtipo_adquirente) {
    ASSERT_EQ(Kov(Resposta(0, Corpo(InicioCardQX()))), 0);
    ASSERT_EQ(g_kov.size(), 1u);
    EXPECT_EQ(static_cast<std::uint8_t>(g_kov[0][msg::kSubtipo]), subtipo_adquirente);
    EXPECT_EQ(g_kov[0][msg::kTipo], 1);
    EXPECT_EQ(PrimeiraString(g_kov[0]), "229");
    EXPECT_TRUE(g_pdv.empty());
    EXPECT_TRUE(Armado());
    Log l = LeLog();
    EXPECT_EQ(l.reg[reg::kEstado], reg::kEstadoEmVoo);
    EXPECT_EQ(l.reg[reg::kSubEstado], reg::kSubEstadoAdquirente);
    EXPECT_EQ(l.Rede(), 229);
    EXPECT_EQ(l.E(ext::kIdCardQX, ext::kTamId), "1212000001ER");
    EXPECT_EQ(l.E(ext::kAtualizaTrn, ext::kTamAtualizaTrn), "1212000001");
    EXPECT_EQ(l.E(ext::kCodRede, ext::kTamCodRede), "229");
    EXPECT_EQ(l.E(ext::kNsuQrCode, ext::kTamNsuH), "000789");
    EXPECT_EQ(l.E(ext::kDataQrCode, ext::kTamDataH), "1212");

    ASSERT_EQ(Kov(Resposta(0, Corpo(RespostaAdquirente()))), 0);
    ASSERT_EQ(g_kov.size(), 2u);
    EXPECT_EQ(static_cast<std::uint8_t>(g_kov[1][msg::kSubtipo]), msg::kSubCarteiraDigital);
    EXPECT_EQ(PrimeiraString(g_kov[1]), "271");
    EXPECT_NE(g_kov[1].find("ATUALIZATRN:1212000001"), std::string::npos);
    EXPECT_NE(g_kov[1].find("CODRESP:00"), std::string::npos);
    EXPECT_TRUE(Armado());
    l = LeLog();
    EXPECT_EQ(l.reg[reg::kEstado], reg::kEstadoEmVoo);
    EXPECT_EQ(l.reg[reg::kSubEstado], reg::kSubEstadoFinalizaAprovada);
    EXPECT_EQ(l.Rede(), ext::kRedeCardQX);
    EXPECT_EQ(l.R(reg::kCodResposta, reg::kTamCodResposta), "00");
    EXPECT_EQ(l.E(ext::kIdAdquirente, ext::kTamId), "1212000002DL");
    EXPECT_EQ(l.E(ext::kQ130, ext::kTamQ130), "AC000002");
    EXPECT_EQ(l.E(ext::kNsuHost, ext::kTamNsuHost), "000000123");  // no Q service: H 12-20
    EXPECT_EQ(l.E(ext::kAdqH36, ext::kTamNsuH), "000456");
    EXPECT_EQ(l.E(ext::kNsuAdqH, ext::kTamNsuH), "000789");
    EXPECT_EQ(l.E(ext::kDataAdqH, ext::kTamDataH), "1212");
    EXPECT_EQ(l.E(ext::kTextoAdq, ext::kTamTextoAdq), "TRANSACAO APROVADA");
    EXPECT_EQ(l.E(ext::kCodRespAdq, ext::kTamCodRespAdq), "00");
  }

  // Marks the armed entry as asked to undo by the terminal.
  static void PedeDesfazimento() {
    TimeoutAchado t("EMPRESA1", "TERM0001", 9);
    ASSERT_TRUE(t);
    t.get()->desfazer = 1;
  }

  std::string cabecalho_, nsu_, data_;
};

// Whether `m` is a network undo (kind 2) naming `rede`.
bool DesfazRede(const std::string& m, const std::string& rede) {
  return m.size() > msg::kCorpo && m[msg::kTipo] == 2 && m.substr(msg::kCorpo) == rede;
}

class KovAnsFluxo : public KovAnsTeste,
                    public ::testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(KovAnsFluxo, ApprovedLegsEndWithTheHubsZLast) {
  const auto [tipo, subtipo] = GetParam();
  Inicia(tipo, std::string(tipo) == "3" ? std::vector<std::string>{"DOC123", "0101"}
                                        : std::vector<std::string>{"x"});
  AteFinal(static_cast<std::uint8_t>(subtipo));

  ASSERT_EQ(Kov(Resposta(0, Corpo(FinalCardQX()))), 0);
  EXPECT_EQ(g_kov.size(), 2u);  // nothing more to the switch
  ASSERT_EQ(g_pdv.size(), 1u);
  const std::string& r = g_pdv[0];
  EXPECT_EQ(r.substr(0, msg::kTamCorpo), cabecalho_.substr(0, 2) + '\0' + cabecalho_.substr(3));
  const std::vector<std::string> s = ServicosDe(r);
  const std::vector<std::string> esperado = {"DTRANSACAO APROVADA", "H" + H("00", "DL"),
                                             "Q130AC000002",
                                             "Z" + data_ + nsu_ + "GD"};
  EXPECT_EQ(s, esperado);  // the acquirer's Z gave way to the hub's, which comes last
  EXPECT_EQ(qxpr::LoadLE16(Bytes(r), msg::kTamCorpo) + msg::kCorpo, r.size());

  const Log l = LeLog();
  EXPECT_EQ(l.reg[reg::kEstado], reg::kEstadoAprovada);
  EXPECT_EQ(l.E(ext::kIdCardQX, ext::kTamId), "1212000003ER");
  EXPECT_EQ(l.E(ext::kQ043, ext::kTamQ043), "000003");
  EXPECT_EQ(l.E(ext::kQ115, ext::kTamQ115), "000004");
  EXPECT_EQ(qxpr::LoadLE16(l.reg, reg::kModulo), kModuleNumber);
  EXPECT_FALSE(Armado());
}

INSTANTIATE_TEST_SUITE_P(Tipos, KovAnsFluxo,
                         ::testing::Values(std::make_pair("2", 56), std::make_pair("3", 35)),
                         [](const auto& i) { return std::string("Tipo") + i.param.first; });

TEST_F(KovAnsTeste, TypeFourEndsAtCardQXsFirstAnswer) {
  Inicia("4", {});
  const std::string r = Resposta(0, Corpo({{"H", H("00", "ER")}, {"DAPROVADO", ""}}));
  ASSERT_EQ(Kov(r), 0);
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0], r);
  EXPECT_TRUE(g_kov.empty());
  EXPECT_EQ(LeLog().reg[reg::kEstado], reg::kEstadoEncerrada);
  EXPECT_FALSE(Armado());
}

TEST_F(KovAnsTeste, RefusedCardQXStartIsForwardedUnchanged) {
  Inicia("2");
  const std::string r = Resposta(131, Corpo({{"DTRANSACAO NEGADA", ""}, {"H", H("05", "ER")}}));
  ASSERT_EQ(Kov(r), 0);
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0], r);
  EXPECT_TRUE(g_kov.empty());
  const Log l = LeLog();
  EXPECT_EQ(l.reg[reg::kEstado], reg::kEstadoEncerrada);
  EXPECT_EQ(l.R(reg::kCodResposta, reg::kTamCodResposta), "05");
  EXPECT_FALSE(Armado());
  EXPECT_TRUE(AuditContem("Transacao negada pelo CardQX ou Adquirente."));
}

TEST_F(KovAnsTeste, AcquirerRefusalWithoutHStillFinishesAtCardQX) {
  Inicia("2");
  ASSERT_EQ(Kov(Resposta(0, Corpo(InicioCardQX()))), 0);
  const std::string recusa = Resposta(255, Corpo({{"DTRANSACAO NEGADA", ""}}));
  ASSERT_EQ(Kov(recusa), 0);
  ASSERT_EQ(g_kov.size(), 2u);
  EXPECT_EQ(PrimeiraString(g_kov[1]), "271");
  EXPECT_NE(g_kov[1].find("CODRESP:FF"), std::string::npos);
  EXPECT_NE(g_kov[1].find("DADOSHUBELO:0816TRANSACAO NEGADA"), std::string::npos);
  Log l = LeLog();
  EXPECT_EQ(l.reg[reg::kEstado], reg::kEstadoEmVoo);
  EXPECT_EQ(l.reg[reg::kSubEstado], reg::kSubEstadoFinalizaNegada);
  EXPECT_EQ(l.R(reg::kCodResposta, reg::kTamCodResposta), "FF");
  EXPECT_EQ(l.E(ext::kCodRespAdq, ext::kTamCodRespAdq), "FF");
  EXPECT_EQ(l.Rede(), ext::kRedeCardQX);
  EXPECT_TRUE(Armado());

  // CardQX approves the finish of a refused transaction: it is told to undo, the terminal
  // gets the acquirer's refusal as it came, and the transaction is closed.
  ASSERT_EQ(Kov(Resposta(0, Corpo(FinalCardQX()))), 0);
  ASSERT_EQ(g_kov.size(), 3u);
  EXPECT_TRUE(DesfazRede(g_kov[2], "271"));
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0], recusa);
  l = LeLog();
  EXPECT_EQ(l.reg[reg::kEstado], reg::kEstadoEncerrada);
  EXPECT_FALSE(Armado());
}

TEST_F(KovAnsTeste, RefusedFinishUndoesTheAcquirerAndReachesTheTerminal) {
  Inicia("2");
  AteFinal(56);
  const std::string recusa = Resposta(131, Corpo({{"H", H("05", "ER")}}));
  ASSERT_EQ(Kov(recusa), 0);
  ASSERT_EQ(g_kov.size(), 3u);
  EXPECT_TRUE(DesfazRede(g_kov[2], "229"));
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0], recusa);
  EXPECT_EQ(LeLog().reg[reg::kEstado], reg::kEstadoEncerrada);
}

TEST_F(KovAnsTeste, FinishRefusedByCardQXUndoesTheAcquirersApproval) {
  Inicia("2");
  AteFinal(56);
  Servicos s = FinalCardQX();
  s[0].second = H("05", "ER");
  const std::string recusa = Resposta(0, Corpo(s));
  ASSERT_EQ(Kov(recusa), 0);
  // The acquirer approved: it is told to undo, and the terminal sees CardQX's refusal.
  ASSERT_EQ(g_kov.size(), 3u);
  EXPECT_TRUE(DesfazRede(g_kov[2], "229"));
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0], recusa);
  const Log l = LeLog();
  EXPECT_EQ(l.reg[reg::kEstado], reg::kEstadoEncerrada);
  EXPECT_EQ(l.R(reg::kCodResposta, reg::kTamCodResposta), "05");
  EXPECT_FALSE(Armado());
}

// What the log holds of the transaction each time a message leaves: "<to><kind> <state>/<sub-
// state>", to "pdv" or "kov".
struct NoDisco {
  static inline QX_LogContexto* log = nullptr;
  static inline std::string nsu, data;
  static inline std::vector<std::string> vistos;

  static void Anota(const char* para, const void* m) {
    RegistroPrincipal reg{};
    RegistroExtensao ext{};
    ASSERT_EQ(QX_LogLeCache(log, "EMPRESA1", "TERM0001", reg.data(), ext.data(), nsu.c_str(),
                            data.c_str()),
              QX_OK);
    vistos.push_back(std::string(para) +
                     std::to_string(static_cast<const std::uint8_t*>(m)[msg::kTipo]) + " " +
                     std::to_string(reg[reg::kEstado]) + "/" +
                     std::to_string(reg[reg::kSubEstado]));
  }
  static void Pdv(void* m, std::size_t n) {
    Anota("pdv", m);
    teste::CapturaPdv(m, n);
  }
  static void Kov(void* m, std::size_t n) {
    Anota("kov", m);
    teste::CapturaKov(m, n);
  }
};

// A message that shows a peer where an answer took the transaction (the next leg's request,
// the terminal's answer) leaves only once the record says so on disk; an undo leaves before
// the rewrite that records it.
TEST_F(KovAnsTeste, EachMessageLeavesAfterTheRewriteThatRecordsIt) {
  Servicos final_negado = FinalCardQX();
  final_negado[0].second = H("05", "ER");
  struct Caso {
    const char* nome;
    const char* tipo;
    std::vector<std::pair<std::uint8_t, std::string>> respostas;  // status, body
    std::vector<std::string> esperado;
  };
  const std::vector<Caso> casos = {
      {"approved",
       "2",
       {{0, Corpo(InicioCardQX())}, {0, Corpo(RespostaAdquirente())}, {0, Corpo(FinalCardQX())}},
       {"kov1 1/2", "kov1 1/3", "pdv0 2/3"}},
      {"acquirer refuses",
       "2",
       {{0, Corpo(InicioCardQX())}, {255, Corpo({{"DTRANSACAO NEGADA", ""}})},
        {0, Corpo(FinalCardQX())}},
       {"kov1 1/2", "kov1 1/4", "kov2 1/4", "pdv255 4/4"}},
      {"CardQX refuses the finish",
       "2",
       {{0, Corpo(InicioCardQX())}, {0, Corpo(RespostaAdquirente())}, {0, Corpo(final_negado)}},
       {"kov1 1/2", "kov1 1/3", "kov2 1/3", "pdv0 4/3"}},
      {"CardQX refuses the start", "2", {{131, Corpo({{"H", H("05", "ER")}})}}, {"pdv131 4/1"}},
      {"type 4", "4", {{0, Corpo({{"H", H("00", "ER")}})}}, {"pdv0 4/1"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Inicia(c.tipo, std::string(c.tipo) == "4" ? std::vector<std::string>{}
                                              : std::vector<std::string>{"x"});
    NoDisco::log = log_;
    NoDisco::nsu = nsu_;
    NoDisco::data = data_;
    NoDisco::vistos.clear();
    DefineSaidasPdv({NoDisco::Pdv, NoDisco::Kov, log_});
    for (const auto& [status, corpo] : c.respostas) EXPECT_EQ(Kov(Resposta(status, corpo)), 0);
    DefineSaidasPdv({teste::CapturaPdv, teste::CapturaKov, log_});
    EXPECT_EQ(NoDisco::vistos, c.esperado);
    g_pdv.clear();
    g_kov.clear();
  }
}

TEST_F(KovAnsTeste, RepeatedAnswerOfAHandledLegChangesNothing) {
  struct Caso {
    const char* nome;
    bool adquirente_nega;  // the acquirer's answer is a refusal
    int repetida;          // 0: CardQX's start, 1: the acquirer's answer
    const char* texto;
  };
  const Servicos recusa_adq = {{"DTRANSACAO NEGADA", ""}, {"H", H("05", "DL")}};
  for (const Caso& c : {Caso{"inicio", false, 0, "rede 271"},
                        Caso{"adquirente", false, 1, "rede 229"},
                        Caso{"adquirente negou", true, 1, "rede 229"}}) {
    SCOPED_TRACE(c.nome);
    Inicia("2");
    const std::string inicio = Resposta(0, Corpo(InicioCardQX()));
    const std::string adquirente = c.adquirente_nega ? Resposta(131, Corpo(recusa_adq))
                                                     : Resposta(0, Corpo(RespostaAdquirente()));
    ASSERT_EQ(Kov(inicio), 0);
    if (c.repetida == 1) {
      ASSERT_EQ(Kov(adquirente), 0);
    }
    const std::size_t enviados = g_kov.size();
    const Log antes = LeLog();
    PedeDesfazimento();  // a flag the repeat must leave as it is

    int indice = -1;
    EXPECT_EQ(Kov(c.repetida == 0 ? inicio : adquirente, &indice), 0);
    EXPECT_EQ(indice, -1);
    EXPECT_EQ(g_kov.size(), enviados);
    EXPECT_TRUE(g_pdv.empty());
    EXPECT_TRUE(AuditContem(std::string("Mensagem repetida descartada. Resposta da ") + c.texto +
                            " ja tratada."));
    const Log depois = LeLog();
    EXPECT_EQ(depois.reg, antes.reg);
    EXPECT_EQ(depois.ext, antes.ext);
    {
      TimeoutAchado t("EMPRESA1", "TERM0001", 9);
      ASSERT_TRUE(t);
      EXPECT_EQ(t.get()->desfazer, 1);
      t.get()->desfazer = 0;
    }

    // The answer that follows is handled as if the repeat had never come.
    if (c.repetida == 0) {
      ASSERT_EQ(Kov(adquirente), 0);
      ASSERT_EQ(g_kov.size(), enviados + 1);
      EXPECT_EQ(PrimeiraString(g_kov.back()), "271");
    }
    ASSERT_EQ(Kov(Resposta(0, Corpo(FinalCardQX()))), 0);
    ASSERT_EQ(g_pdv.size(), 1u);
    EXPECT_EQ(LeLog().reg[reg::kEstado],
              c.adquirente_nega ? reg::kEstadoEncerrada : reg::kEstadoAprovada);
    EXPECT_FALSE(Armado());
    g_kov.clear();
    g_pdv.clear();
  }
}

// An answer from the network of a leg already handled is a repeat only when it carries what
// the record keeps of that leg; any other is an answer of the wrong origin, undone at once.
TEST_F(KovAnsTeste, HandledNetworksAnswerWithAnotherIdentityIsAWrongOrigin) {
  struct Caso {
    const char* nome;
    bool adquirente_respondeu;  // waiting for CardQX's finish (else for the acquirer)
    bool adquirente_nega;
    Servicos intrusa;           // the answer that arrives
    const char* texto;
    std::vector<const char*> desfaz;  // first strings of the undo messages, in order
  };
  const Servicos recusa_adq = {{"DTRANSACAO NEGADA", ""}, {"H", H("05", "DL")}};
  Servicos outro_inicio = InicioCardQX();
  outro_inicio[1].second = "1212000099ER";
  Servicos outra_adq = RespostaAdquirente();
  outra_adq[2].second = "1212000099DL";
  for (const Caso& c :
       {Caso{"adquirente aguardado", false, false, outro_inicio, "(271/229)", {"", "229"}},
        Caso{"final aguardado", true, false, outra_adq, "(229/271)", {"", ""}},
        Caso{"final aguardado, adquirente negou", true, true, outra_adq, "(229/271)",
             {"", "229"}}}) {
    SCOPED_TRACE(c.nome);
    Inicia("2");
    ASSERT_EQ(Kov(Resposta(0, Corpo(InicioCardQX()))), 0);
    if (c.adquirente_respondeu) {
      ASSERT_EQ(Kov(c.adquirente_nega ? Resposta(131, Corpo(recusa_adq))
                                      : Resposta(0, Corpo(RespostaAdquirente()))),
                0);
    }
    g_kov.clear();
    int indice = -1;
    EXPECT_NE(Kov(Resposta(0, Corpo(c.intrusa)), &indice), 0);
    EXPECT_EQ(indice, QX_RESP_SERVICO_INDISP);
    EXPECT_TRUE(AuditContem(std::string("Rede origem diferente da esperada ") + c.texto));
    EXPECT_FALSE(AuditContem("Mensagem repetida descartada"));
    // CardQX by its identity; the acquirer by its identity, or by a network undo of CODREDE
    // when it brought none.
    ASSERT_EQ(g_kov.size(), c.desfaz.size());
    for (std::size_t i = 0; i < c.desfaz.size(); ++i) {
      if (*c.desfaz[i] != '\0') {
        EXPECT_TRUE(DesfazRede(g_kov[i], c.desfaz[i])) << i;
      } else {
        EXPECT_NE(g_kov[i][msg::kTipo], 2) << i;
      }
    }
    EXPECT_TRUE(g_pdv.empty());
    EXPECT_EQ(LeLog().reg[reg::kEstado], reg::kEstadoDesfeita);
    EXPECT_FALSE(Armado());
    g_kov.clear();
    g_pdv.clear();
  }
}

TEST_F(KovAnsTeste, OriginOtherThanExpectedUndoesAndAnswersTen) {
  struct Caso {
    std::string origem;
    std::string texto;
  };
  for (const Caso& c : {Caso{"GD", "Rede origem diferente da esperada (329/271)."},
                        Caso{"G!", "Mensagem descartada. Rede origem invalida."}}) {
    SCOPED_TRACE(c.origem);
    Inicia("2");
    Servicos s = InicioCardQX();
    s[0].second = H("00", c.origem);
    int indice = -1;
    EXPECT_NE(Kov(Resposta(0, Corpo(s)), &indice), 0);
    EXPECT_EQ(indice, QX_RESP_SERVICO_INDISP);
    EXPECT_TRUE(AuditContem(c.texto));
    ASSERT_EQ(g_kov.size(), 1u);  // CardQX named no identity yet: a network undo
    EXPECT_TRUE(DesfazRede(g_kov[0], "271"));
    EXPECT_TRUE(g_pdv.empty());
    EXPECT_EQ(LeLog().reg[reg::kEstado], reg::kEstadoDesfeita);
    EXPECT_FALSE(Armado());
    g_kov.clear();
  }
}

TEST_F(KovAnsTeste, MissingServicesDiscardTheAnswer) {
  struct Caso {
    int perna;          // 0: CardQX start, 1: acquirer, 2: CardQX finish
    std::string omite;  // code left out ("H84": an H one character short)
    std::string texto;
  };
  const std::vector<Caso> casos = {
      {0, "H", "Mensagem kov CardQX descartada. Falta servico H."},
      {0, "H84", "Mensagem kov CardQX descartada. Falta servico H."},
      {0, "5A", "Mensagem kov CardQX descartada. Falta servico 5 (ATUALIZATRN)."},
      {0, "5C", "Mensagem kov CardQX descartada. Falta servico 5 (CODREDE)."},
      {0, "Z", "Mensagem kov CardQX descartada. Falta servico Z."},
      {0, "Q129", "Mensagem kov CardQX descartada. Falta servico Q129."},
      {0, "Q131", "Mensagem kov CardQX descartada. Falta servico Q131."},
      {1, "H", "Mensagem kov adquirente descartada. Falta servico H."},
      {1, "Z", "Mensagem kov adquirente descartada. Falta servico Z."},
      {1, "Q130", "Mensagem kov adquirente descartada. Falta servico Q130."},
      {2, "H", "Mensagem kov CardQX descartada. Falta servico H."},
      {2, "Z", "Mensagem kov CardQX descartada. Falta servico Z."},
      {2, "Q043", "Mensagem kov CardQX descartada. Falta servico Q043."},
      {2, "Q115", "Mensagem kov CardQX descartada. Falta servico Q115."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.omite + " on leg " + std::to_string(c.perna));
    Inicia("2");
    if (c.perna >= 1) {
      ASSERT_EQ(Kov(Resposta(0, Corpo(InicioCardQX()))), 0);
    }
    if (c.perna >= 2) {
      ASSERT_EQ(Kov(Resposta(0, Corpo(RespostaAdquirente()))), 0);
    }
    Servicos s = c.perna == 0 ? InicioCardQX() : c.perna == 1 ? RespostaAdquirente()
                                                               : FinalCardQX();
    for (auto& [codigo, dados] : s) {
      if (c.omite == "H84" && codigo == "H") dados.pop_back();
      if (c.omite == "5A" && codigo == "5") dados = "CODREDE:229;";
      if (c.omite == "5C" && codigo == "5") dados = "ATUALIZATRN:1212000001;";
    }
    const std::size_t enviados = g_kov.size();
    int indice = -1;
    EXPECT_NE(Kov(Resposta(0, Corpo(s, c.omite)), &indice), 0);
    EXPECT_EQ(indice, QX_RESP_SERVICO_INDISP);
    EXPECT_TRUE(AuditContem(c.texto));
    EXPECT_TRUE(g_pdv.empty());
    // The transaction is undone: CardQX by network undo before it named an identity, by
    // identity message after; the acquirer once CardQX named it.
    ASSERT_GT(g_kov.size(), enviados);
    const std::string& primeiro = g_kov[enviados];
    if (c.perna > 0 || c.omite == "Q129" || c.omite == "Q131") {
      EXPECT_EQ(static_cast<std::uint8_t>(primeiro[msg::kTipo]), msg::kTipoNaoConfirmacao);
    } else {
      EXPECT_TRUE(DesfazRede(primeiro, "271"));
    }
    const Log l = LeLog();
    EXPECT_EQ(l.reg[reg::kEstado], reg::kEstadoDesfeita);
    EXPECT_FALSE(Armado());
    g_kov.clear();
  }
}

TEST_F(KovAnsTeste, AnswerWithoutTimeOutEntryIsDiscardedSilently) {
  Inicia("2");
  std::string r = Resposta(0, Corpo(InicioCardQX()));
  r[msg::kNumero] = 10;  // no transaction has that request number
  EXPECT_EQ(Kov(r), 0);
  EXPECT_TRUE(AuditContem("Mensagem descartada. Falha na leitura na tabela de timeout."));
  EXPECT_TRUE(g_pdv.empty());
  EXPECT_TRUE(g_kov.empty());
  EXPECT_TRUE(Armado());  // the transaction's own entry is untouched
}

TEST_F(KovAnsTeste, RecordOfAnotherModuleIsDiscarded) {
  Inicia("2");
  Log l = LeLog();
  qxpr::StoreLE16(l.reg, reg::kModulo, 330);
  ASSERT_EQ(QX_LogGravaCache(log_, "EMPRESA1", "TERM0001", l.reg.data(), l.ext.data(),
                             nsu_.c_str(), data_.c_str(), 0),
            QX_OK);
  // The log itself refuses a record whose type is another module's.
  EXPECT_EQ(Kov(Resposta(0, Corpo(InicioCardQX()))), 0);
  EXPECT_TRUE(AuditContem("Mensagem descartada. Falha na leitura do log."));
  EXPECT_TRUE(g_pdv.empty());
  EXPECT_TRUE(g_kov.empty());
}

// Answers that find no transaction in flight to take them (no time-out entry, a repeat of a
// handled leg, a transaction ended meanwhile) are counted as discarded; a handled one is not.
TEST_F(KovAnsTeste, AnswersFindingNoTransactionInFlightAreCountedAsDiscarded) {
  const auto descartadas = [] { return Contadores().Retrato().respostas_descartadas; };
  Inicia("2");
  const std::string inicio = Resposta(0, Corpo(InicioCardQX()));
  std::string sem_entrada = inicio;
  sem_entrada[msg::kNumero] = 10;
  const std::uint64_t antes = descartadas();
  ASSERT_EQ(Kov(sem_entrada), 0);
  EXPECT_EQ(descartadas(), antes + 1);
  ASSERT_EQ(Kov(inicio), 0);
  EXPECT_EQ(descartadas(), antes + 1);
  ASSERT_EQ(Kov(inicio), 0);  // the repeat
  EXPECT_EQ(descartadas(), antes + 2);
  Log l = LeLog();
  l.reg[reg::kEstado] = reg::kEstadoEncerrada;
  ASSERT_EQ(QX_LogGravaCache(log_, "EMPRESA1", "TERM0001", l.reg.data(), l.ext.data(),
                             nsu_.c_str(), data_.c_str(), 0),
            QX_OK);
  ASSERT_EQ(Kov(Resposta(0, Corpo(RespostaAdquirente()))), 0);
  EXPECT_EQ(descartadas(), antes + 3);
}

TEST_F(KovAnsTeste, UndoAskedDuringTheAcquirerLegUndoesItsApproval) {
  Inicia("2");
  ASSERT_EQ(Kov(Resposta(0, Corpo(InicioCardQX()))), 0);
  g_kov.clear();
  PedeDesfazimento();
  ASSERT_EQ(Kov(Resposta(0, Corpo(RespostaAdquirente()))), 0);
  EXPECT_TRUE(AuditContem("Recebeu desfazimento do terminal antes de receber a resposta do kov: "
                          "desfazendo a transacao"));
  // No finish: CardQX by its identity, the acquirer by a network undo (its Z was not kept).
  ASSERT_EQ(g_kov.size(), 2u);
  EXPECT_EQ(static_cast<std::uint8_t>(g_kov[0][msg::kTipo]), msg::kTipoNaoConfirmacao);
  EXPECT_EQ(g_kov[0].substr(msg::kCorpo), "1212000001ER");
  EXPECT_TRUE(DesfazRede(g_kov[1], "229"));
  EXPECT_TRUE(g_pdv.empty());
  EXPECT_EQ(LeLog().reg[reg::kEstado], reg::kEstadoDesfeita);
  EXPECT_FALSE(Armado());
}

TEST_F(KovAnsTeste, UndoAskedBeforeARefusalOnlyClosesTheTransaction) {
  Inicia("2");
  PedeDesfazimento();
  ASSERT_EQ(Kov(Resposta(131, Corpo({{"H", H("05", "ER")}}))), 0);
  EXPECT_TRUE(AuditContem("antes de receber a resposta negada do kov: ignora o desfazimento"));
  EXPECT_TRUE(g_kov.empty());
  EXPECT_TRUE(g_pdv.empty());
  const Log l = LeLog();
  EXPECT_EQ(l.reg[reg::kEstado], reg::kEstadoEncerrada);
  EXPECT_EQ(l.R(reg::kCodResposta, reg::kTamCodResposta), "05");
}

TEST_F(KovAnsTeste, BodyLengthBeyondTheReceivedBytesIsCutToThem) {
  Inicia("4", {});
  const std::string corpo = Corpo({{"H", H("00", "ER")}});
  std::string r = Resposta(0, corpo);
  const std::string mentira = Le16(corpo.size() + 500);
  r[msg::kTamCorpo] = mentira[0];
  r[msg::kTamCorpo + 1] = mentira[1];
  ASSERT_EQ(Kov(r), 0);
  ASSERT_EQ(g_pdv.size(), 1u);
  EXPECT_EQ(g_pdv[0].size(), r.size());
  EXPECT_EQ(qxpr::LoadLE16(Bytes(g_pdv[0]), msg::kTamCorpo), corpo.size());
  EXPECT_EQ(g_pdv[0].substr(msg::kCorpo), corpo);

  // A start answer whose services would run past the bytes received finds them missing.
  Inicia("2");
  std::string curto = Resposta(0, Corpo(InicioCardQX()));
  curto.resize(msg::kCorpo + 40);  // cut inside the H service
  int indice = -1;
  EXPECT_NE(Kov(curto, &indice), 0);
  EXPECT_EQ(indice, QX_RESP_SERVICO_INDISP);
  EXPECT_TRUE(AuditContem("Mensagem kov CardQX descartada. Falta servico H."));
}

}  // namespace
}  // namespace mirvak
