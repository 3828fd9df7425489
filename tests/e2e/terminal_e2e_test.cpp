// Terminal requests through the running hub: the refusals it answers, the single-company
// limit, and a wallet transaction turned into a log record and a request to the switch.
#include <cstring>
#include <ctime>

#include "e2e/hub_e2e.h"
#include "mirvak/answer_table.h"
#include "qxpr/byte_order.h"

namespace e2e {
namespace {

namespace reg = mirvak::reg;
namespace ext = mirvak::ext;

// CardQX never answers the start: the transaction stays as the terminal request left it.
constexpr char kCardQXMudo[] = "[271 inicio]\nacao = ignora\n";

// Inicia must run before any request is sent: it starts kovsim with CardQX silent, then the hub,
// then opens the terminal queues, in that order.
class Terminais : public HubE2E {
 protected:
  void Inicia() {
    IniciaKovsim(kCardQXMudo);
    IniciaHub();
    AbreTerminais();
  }

  // Builds the request bytes of `trn` for the default terminal of `empresa`; a failed build is
  // recorded as a test failure, and the bytes built so far are still returned.
  pdv::Bytes Transacao(const pdv::Transacao& trn, std::uint8_t numero = 7,
                       const std::string& empresa = "LOJA0001") {
    pdv::Bytes b;
    EXPECT_EQ(pdv::MontaTransacao(Terminal(empresa), numero, trn, {}, &b), QX_OK);
    return b;
  }
};

// A wallet transaction that passes every check; the product depends on `tipo`: 3 gives "60140045"
// and any other type "60140046", the same choice ConfereRegistro expects in the record.
pdv::Transacao Carteira(int tipo, const std::string& valor) {
  pdv::Transacao t;
  t.tipo = tipo;
  t.campo1 = "999";  // the hub puts "271" in its place
  t.campo2 = "C2";
  t.campo4 = "C4";
  t.produto = tipo == 3 ? "60140045" : "60140046";
  t.sexta = "1";
  t.valor = valor;
  t.adm = std::vector<std::string>{"op", "1"};
  return t;
}

// What the answer of index `indice` says.
std::string_view TextoDe(int indice) { return QX_TextoResposta(indice)->texto; }

TEST_F(Terminais, SecondCompanyInSingleCompanyModeIsRefused) {
  Inicia();
  pdv::Bytes primeira, segunda, de_novo;
  ASSERT_EQ(pdv::MontaTerminal(Terminal("LOJA0001"), 1, 1, {}, &primeira), QX_OK);
  ASSERT_EQ(pdv::MontaTerminal(Terminal("LOJA0002", "PDV00002"), 1, 1, {}, &segunda), QX_OK);
  ASSERT_EQ(pdv::MontaTerminal(Terminal("LOJA0001", "PDV00003"), 1, 1, {}, &de_novo), QX_OK);
  // LOJA0001 is accepted and LOJA0002 is then refused, yet LOJA0001 from a third terminal is
  // accepted again: the limit counts companies, not terminals.
  EXPECT_EQ(Pergunta(primeira).resposta.status, 0);
  const pdv::Recebida recusa = Pergunta(segunda);
  EXPECT_EQ(recusa.resposta.status, 255);
  EXPECT_EQ(recusa.resposta.Texto(), TextoDe(QX_RESP_NAO_EXISTE_CONF));
  EXPECT_EQ(Pergunta(de_novo).resposta.status, 0);
  EXPECT_TRUE(AguardaAudit("Falha limite de empresas."));
}

// Every refusal of a transaction request, through the queues; none reaches the switch or
// the log.
TEST_F(Terminais, RefusedRequestsGetTheirAnswers) {
  Inicia();
  struct Caso {
    const char* nome;
    pdv::Transacao trn;
    const char* empresa;
    int indice;
  };
  // Copies `t`, applies `muda` to the copy and returns it, so each case changes one field of a
  // fresh valid Carteira.
  auto com = [](pdv::Transacao t, auto muda) {
    muda(t);
    return t;
  };
  const Caso casos[] = {
      {"unknown company", Carteira(2, "1.00"), "LOJA0009", QX_RESP_NAO_EXISTE_CONF},
      {"sub-kind not 220", com(Carteira(2, "1.00"), [](auto& t) { t.subtipo = 221; }),
       "LOJA0001", QX_RESP_TRN_INDEFINIDA},
      {"type 5", Carteira(5, "1.00"), "LOJA0001", QX_RESP_SUBTRN_INDEF},
      {"zero amount", Carteira(2, "0,00"), "LOJA0001", QX_RESP_VALOR_INVALIDO},
      {"empty amount", Carteira(2, ""), "LOJA0001", QX_RESP_VALOR_INVALIDO},
      {"amount of 13", Carteira(2, "1234567890.12"), "LOJA0001", QX_RESP_VALOR_INVALIDO},
      {"signed amount", Carteira(3, "-5"), "LOJA0001", QX_RESP_VALOR_INVALIDO},
      {"document of 21", com(Carteira(3, "1.00"), [](auto& t) { t.documento = std::string(21, '7'); }),
       "LOJA0001", QX_RESP_DOC_INVALIDO},
      {"date of 5", com(Carteira(3, "1.00"), [](auto& t) { t.data = "12122"; }), "LOJA0001",
       QX_RESP_DATA_INVALIDA},
  };
  // Each case is sent with its own request number, 1 to 9 in order.
  std::uint8_t numero = 1;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const pdv::Recebida r = Pergunta(Transacao(c.trn, numero++, c.empresa));
    EXPECT_EQ(r.resposta.status, 255);
    EXPECT_EQ(r.resposta.Texto(), TextoDe(c.indice));
  }
  // After nine refusals there is no record for the terminal and, within the 300 ms look, nothing
  // written at kovsim.
  EXPECT_TRUE(Registros("LOJA0001", "PDV00001").empty());
  EXPECT_TRUE(Gravadas(1, 300).empty());
}

// The start request is the terminal's request with "271" as its first string.
pdv::Bytes PedidoEsperado(pdv::Bytes pedido) {
  // `pedido` is taken by value, so the sent bytes stay as they are; only three bytes change, and
  // Carteira's "999" becomes "271" of the same length.
  std::memcpy(pedido.data() + 30, "271", 3);
  return pedido;
}

std::string Ano() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  // tm_year counts years from 1900, hence the addition below.
  localtime_r(&t, &tm);
  return std::to_string(1900 + tm.tm_year);
}

// The fields every wallet transaction record gets from its request.
void ConfereRegistro(const RegistroLog& r, const pdv::Terminal& t, int tipo,
                     const std::string& valor, std::uint8_t numero = 7) {
  EXPECT_EQ(r.Texto(reg::kTerminal, reg::kTamTerminal), t.terminal);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.reg.data()) + reg::kRota, 3), "001");
  const std::string nsu = r.Texto(reg::kNsu, reg::kTamNsu);
  // The NSU must be exactly six characters, all digits.
  EXPECT_EQ(nsu.size(), 6u);
  EXPECT_EQ(nsu.find_first_not_of("0123456789"), std::string::npos);
  // CardQX never answers in this fixture, so every record stays in flight at its start sub-state
  // with an empty answer code.
  EXPECT_EQ(r.reg[reg::kEstado], reg::kEstadoEmVoo);
  EXPECT_EQ(r.reg[reg::kSubtipo], 220);
  EXPECT_EQ(r.Texto(reg::kData, reg::kTamData), HojeMMDD());
  EXPECT_EQ(r.Texto(reg::kHora, reg::kTamHora).size(), 6u);
  EXPECT_EQ(r.Texto(reg::kValor, reg::kTamValor), valor);
  EXPECT_EQ(r.reg[reg::kNumero], numero);
  EXPECT_EQ(r.reg[reg::kSubEstado], reg::kSubEstadoInicio);
  EXPECT_EQ(r.Texto(reg::kEmpresa, reg::kTamEmpresa), t.empresa);
  // The terminal's header value is stored as a little-endian 16-bit number, as are the module and
  // the expected network (271) below.
  EXPECT_EQ(qxpr::LoadLE16(r.reg, reg::kValorCabecalho), t.valor);
  EXPECT_EQ(qxpr::LoadLE16(r.reg, reg::kModulo), 329);
  EXPECT_EQ(r.reg[reg::kTipoTrn], tipo);
  EXPECT_EQ(r.Texto(reg::kCodResposta, reg::kTamCodResposta), "");
  EXPECT_EQ(r.TextoExt(ext::kProduto, ext::kTamProduto), tipo == 3 ? "60140045" : "60140046");
  // Carteira sends "1" as this field; the record holds it as "0001".
  EXPECT_EQ(r.TextoExt(ext::kSexta, ext::kTamSexta), "0001");
  EXPECT_EQ(qxpr::LoadLE16(r.ext, ext::kRedeEsperada), 271);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.ext.data()) + ext::kAno, 4), Ano());
  // No answer came, so CardQX's id and the network code are still empty.
  EXPECT_EQ(r.TextoExt(ext::kIdCardQX, ext::kTamId), "");
  EXPECT_EQ(r.TextoExt(ext::kCodRede, ext::kTamCodRede), "");
}

TEST_F(Terminais, WalletTransactionsAreLoggedAndForwarded) {
  Inicia();
  const pdv::Terminal t = Terminal();

  const pdv::Bytes tipo2 = Transacao(Carteira(2, "10.50"));
  SemResposta(tipo2);  // the answer comes at the end of the legs
  auto gravadas = Gravadas(1);
  ASSERT_EQ(gravadas.size(), 1u);
  // The first message kovsim saved, numbered 000001 and labelled as CardQX's start on network 271.
  EXPECT_EQ(gravadas[0], "000001-inicio-271.msg");
  EXPECT_EQ(Gravada(gravadas[0]), PedidoEsperado(tipo2));
  auto registros = Registros("LOJA0001", "PDV00001");
  ASSERT_EQ(registros.size(), 1u);
  ConfereRegistro(registros[0], t, 2, "10.50");
  EXPECT_EQ(registros[0].TextoExt(ext::kDocumento, ext::kTamDocumento), "");

  pdv::Transacao trn3 = Carteira(3, "7,25");
  trn3.documento = "123456";
  trn3.data = "1012";
  // The first transaction still holds number 7, so this one uses 9.
  const pdv::Bytes tipo3 = Transacao(trn3, 9);  // the next number: 7 is still in flight
  SemResposta(tipo3);
  gravadas = Gravadas(2);
  ASSERT_EQ(gravadas.size(), 2u);
  EXPECT_EQ(Gravada(gravadas[1]), PedidoEsperado(tipo3));
  registros = Registros("LOJA0001", "PDV00001");
  ASSERT_EQ(registros.size(), 2u);
  // Registros lists the newest record first: index 0 is now the type 3 transaction of number 9.
  ConfereRegistro(registros[0], t, 3, "7,25", 9);
  EXPECT_EQ(registros[0].TextoExt(ext::kDocumento, ext::kTamDocumento), "123456");
  EXPECT_EQ(registros[0].TextoExt(ext::kDataDoc, ext::kTamDataDoc), "1012");
  // Each transaction gets its own NSU.
  EXPECT_NE(registros[0].Texto(reg::kNsu, reg::kTamNsu), registros[1].Texto(reg::kNsu, reg::kTamNsu));
}

}  // namespace
}  // namespace e2e
