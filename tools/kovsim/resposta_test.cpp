/*
 * Checks the request parser and the answer builder against the pdv library's terminal side.
 * Requests are built with pdv::MontaTransacao, or by reusing one header with a new kind and body.
 * Answers are read back with pdv::LeResposta. The tests cover classification, labels and keys,
 * refusal of short messages, the module codes, each leg's services, the rule's changes and both
 * service encodings.
 */
#include "kovsim/resposta.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kovsim/test_messages.h"

#include "pdv/pdv_message.h"
#include "qxpr/byte_order.h"

namespace kovsim {
namespace {

using kovsim::testing::Corpo;
using kovsim::testing::Mensagem;

// Every request below is built on this terminal with request number 7, so each key is
// "LOJA0001/PDV1/095/7".
const pdv::Terminal kTerminal{"LOJA0001", "PDV1", "095"};

// A wallet transaction as the hub forwards it to CardQX: the terminal's request, whose first
// string the hub sets to "271".
Bytes Inicio(const std::string& valor, int tipo = 2) {
  // Type 2 by default; only types 2 and 3 have their amount read.
  pdv::Transacao t;
  t.tipo = tipo;
  t.produto = "60140046";
  t.sexta = "1";
  t.valor = valor;
  Bytes b;
  EXPECT_EQ(pdv::MontaTransacao(kTerminal, 7, t, {}, &b), QX_OK);
  return b;
}



// The start's header with kind 1 and first string "229": an acquirer request to network 229, whose
// module code is "DL".
const Bytes kAdquirente = Mensagem(Inicio("1.00"), 1, Corpo({"229", "ADM:a;;;;;", "1.00"}));
// First string "271" plus an "ATUALIZATRN:" string make this a finish; the strings between only
// fill the list.
const Bytes kFinal = Mensagem(Inicio("1.00"), 1,
                              Corpo({"271", "ADM:", "10", "", "", "", "", "", "ATUALIZATRN:77",
                                     "CODRESP:00"}));

TEST(Pedido, RequestsAreTold) {
  struct Caso {
    const char* nome;
    Bytes msg;
    Classe classe;
    int rede;
    const char* valor;
    const char* rotulo;
  };
  // The undo body "229" has no zero yet still counts as one string. The identity and confirmation
  // bodies are not all digits, so their network stays -1.
  const Caso casos[] = {
      {"start, type 2", Inicio("10.50"), Classe::InicioCardQX, 271, "10.50", "inicio-271"},
      {"start, type 3", Inicio("2.00", 3), Classe::InicioCardQX, 271, "2.00", "inicio-271"},
      {"start, type 4", Inicio("2.00", 4), Classe::InicioCardQX, 271, "", "inicio-271"},
      {"acquirer", kAdquirente, Classe::Adquirente, 229, "", "adquirente-229"},
      {"finish", kFinal, Classe::FinalCardQX, 271, "", "final-271"},
      {"network undo", Mensagem(kFinal, 2, "229"), Classe::Outro, 229, "", "desfaz-229"},
      {"identity", Mensagem(kFinal, 129, "1212000001ER"), Classe::Outro, -1, "", "identidade"},
      {"confirmation", Mensagem(kFinal, 128, "1212000001ER"), Classe::Outro, -1, "", "confirmacao"},
      {"text first", Mensagem(kFinal, 1, Corpo({"abc"})), Classe::Outro, -1, "", "tipo-1"},
      {"empty body", Mensagem(kFinal, 1, ""), Classe::Outro, -1, "", "tipo-1"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    Pedido p;
    ASSERT_EQ(LePedido(k.msg, &p), QX_OK);
    EXPECT_EQ(p.classe, k.classe);
    EXPECT_EQ(p.rede, k.rede);
    EXPECT_EQ(p.valor, k.valor);
    EXPECT_EQ(p.Rotulo(), k.rotulo);
    // Mensagem keeps the header apart from kind and length, so every case shares the key.
    EXPECT_EQ(p.Chave(), "LOJA0001/PDV1/095/7");
  }
}

TEST(Pedido, BrokenMessagesAreRefusedWithoutReadingPastThem) {
  // One byte short of the header and body length.
  Bytes curta(29, 0);
  Pedido p;
  EXPECT_EQ(LePedido(curta, &p), QX_EBADMSG);
  Bytes longa = kAdquirente;
  // Declares one byte more body than follows the header.
  qxpr::StoreLE16(longa, 28, static_cast<std::uint16_t>(longa.size() - 29));
  EXPECT_EQ(LePedido(longa, &p), QX_EBADMSG);
  // A last string without its zero is still read, and nothing after the body length.
  Bytes sem_zero = Mensagem(kFinal, 1, "229");
  // The '9' lies past the declared three-byte body, so the network reads 229, not 2299.
  sem_zero.push_back('9');
  ASSERT_EQ(LePedido(sem_zero, &p), QX_OK);
  EXPECT_EQ(p.rede, 229);
}

TEST(CodigoModulo, MatchesTheHubsEncoding) {
  const std::pair<int, const char*> casos[] = {{0, "00"},   {5, "05"},   {99, "99"},
                                               {100, "A0"}, {229, "DL"}, {271, "ER"},
                                               {329, "GD"}, {1035, "ZZ"}, {1036, "??"},
                                               {-1, "??"}};
  for (const auto& [modulo, codigo] : casos) {
    EXPECT_EQ(CodigoModulo(modulo), codigo) << modulo;
    // In range, the hub's decoder must give back the number, so the encoding is checked both ways.
    if (modulo >= 0 && modulo <= 1035) {
      EXPECT_EQ(pdv::ModuloDoCodigo(codigo), modulo);
    }
  }
}

// Builds the answer to `msg` under `regra` and reads it back as a terminal would.
pdv::Resposta Responde(const Bytes& msg, const Regra& regra) {
  Pedido p;
  EXPECT_EQ(LePedido(msg, &p), QX_OK);
  Bytes r;
  // NSU 1234567 shows as "234567" in six digits and "001234567" in nine.
  EXPECT_EQ(MontaResposta(msg, p, regra, Numeracao{"1212", "103000", 1234567}, &r), QX_OK);
  // Byte 2 holds the status and bytes 28-29 the new body length, so only bytes 3-27 must match.
  EXPECT_TRUE(std::equal(msg.begin() + 3, msg.begin() + 28, r.begin() + 3));  // header echoed
  pdv::Resposta out;
  EXPECT_EQ(pdv::LeResposta(r, &out), QX_OK);
  return out;
}

std::string Dados(const pdv::Resposta& r, const char* codigo) {
  const pdv::Servico* s = r.Busca(codigo);
  return s == nullptr ? "<none>" : s->dados;
}

TEST(Resposta, CardQXStartCarriesEveryServiceTheHubReads) {
  const pdv::Resposta r = Responde(Inicio("1.00"), Regra{});
  EXPECT_EQ(r.status, 0);
  const std::string h = Dados(r, "H");
  ASSERT_EQ(h.size(), kTamH);
  EXPECT_EQ(h.substr(0, 2), "00");
  EXPECT_EQ(h.substr(2, 4), "1212");        // the QR-code date
  EXPECT_EQ(h.substr(12, 9), "001234567");
  EXPECT_EQ(h.substr(77, 6), "234567");     // the QR-code NSU
  EXPECT_EQ(h.substr(83, 2), "ER");         // origin: CardQX
  EXPECT_EQ(r.Z(), "1212234567ER");
  EXPECT_EQ(Dados(r, "5"), "ATUALIZATRN:1212234567;CODREDE:229;");
  EXPECT_EQ(Dados(r, "Q129").substr(0, 20), "01165555666677778888");
  EXPECT_EQ(Dados(r, "Q131"), "00100110020011");
  EXPECT_EQ(r.Texto(), "");
  // The default rule adds nothing beyond the leg's defaults.
  EXPECT_EQ(Dados(r, "Q077"), "<none>");
}

TEST(Resposta, EachLegHasItsServices) {
  const pdv::Resposta adq = Responde(kAdquirente, Regra{});
  EXPECT_EQ(adq.CodigoResposta(), "00");
  // The acquirer leg takes its origin from network 229.
  EXPECT_EQ(Dados(adq, "H").substr(83, 2), "DL");  // origin: the network asked
  EXPECT_EQ(adq.Z(), "1212234567DL");
  EXPECT_EQ(Dados(adq, "Q130"), "AC234567");
  EXPECT_EQ(adq.Texto(), "TRANSACAO APROVADA");
  EXPECT_EQ(Dados(adq, "5"), "<none>");

  const pdv::Resposta fim = Responde(kFinal, Regra{});
  EXPECT_EQ(Dados(fim, "H").substr(83, 2), "ER");
  EXPECT_EQ(Dados(fim, "Q043"), "234567");
  EXPECT_EQ(Dados(fim, "Q115"), "001234567");
  EXPECT_EQ(fim.Z(), "1212234567ER");
}

TEST(Resposta, TheRuleRefusesRemovesReplacesAndAdds) {
  Regra nega;
  nega.acao = Acao::Nega;
  nega.status = 131;
  nega.codigo = "05";
  const pdv::Resposta r = Responde(Inicio("1.00"), nega);
  // The refusal puts status 131 in the header and code "05" at the head of H.
  EXPECT_EQ(r.status, 131);
  EXPECT_EQ(r.CodigoResposta(), "05");
  EXPECT_EQ(r.Texto(), "TRANSACAO NEGADA");

  Regra muda;
  // "5.CODREDE" drops only that pair inside service 5, while "H" and "Q129" drop whole services.
  muda.omite = {"H", "5.CODREDE", "Q129"};
  muda.origem = "GD";
  muda.atualizatrn = "X1";
  muda.texto = "ola";
  // Q131 replaces the default in place; Q077's 300 bytes are too long for the short form.
  muda.servicos = {{"Q131", "0010014"}, {"Q077", std::string(300, 'q')}};
  const pdv::Resposta m = Responde(Inicio("1.00"), muda);
  EXPECT_EQ(Dados(m, "H"), "<none>");
  EXPECT_EQ(Dados(m, "Q129"), "<none>");
  EXPECT_EQ(Dados(m, "5"), "ATUALIZATRN:X1;");
  EXPECT_EQ(m.Z(), "1212234567GD");
  EXPECT_EQ(Dados(m, "Q131"), "0010014");
  EXPECT_EQ(Dados(m, "Q077"), std::string(300, 'q'));  // the long form, read back whole
  EXPECT_EQ(m.Texto(), "ola");
}

TEST(Resposta, ServicesAreAppendedInBothForms) {
  Bytes m(kCabecalho, 0);
  // Code and data of 1 + 254 = 255 bytes fit the short form's length byte; 1 + 255 = 256 need the
  // long form.
  ASSERT_EQ(AnexaServico(&m, "D", std::string(254, 'a')), QX_OK);  // 255 bytes: short form
  ASSERT_EQ(AnexaServico(&m, "D", std::string(255, 'b')), QX_OK);  // 256 bytes: long form
  EXPECT_EQ(m[kCabecalho], 255);
  // The short service takes its length byte plus 255, so the long one starts 256 bytes after the
  // header.
  const std::size_t longo = kCabecalho + 256;
  EXPECT_EQ(m[longo], 1);
  EXPECT_EQ(m[longo + 1], 'X');
  EXPECT_EQ(qxpr::LoadLE16(m, longo + 2), 256);
  EXPECT_EQ(qxpr::LoadLE16(m, 28), m.size() - kCabecalho);
  // 0xFFFF bytes of data cannot fit a 16-bit body.
  EXPECT_EQ(AnexaServico(&m, "D", std::string(0xFFFF, 'c')), QX_EMSGSIZE);
  EXPECT_EQ(AnexaServico(&m, "", "x"), QX_EINVAL);
  Pedido p;
  ASSERT_EQ(LePedido(Mensagem(kFinal, 2, "229"), &p), QX_OK);
  Bytes r;
  // An undo is class Outro, which MontaResposta refuses.
  EXPECT_EQ(MontaResposta(Mensagem(kFinal, 2, "229"), p, Regra{}, Numeracao{}, &r), QX_EINVAL);
}

}  // namespace
}  // namespace kovsim
