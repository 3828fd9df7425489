/*
 * Checks the request builders against exact byte layouts and the answer parser against hand-built
 * answers. A local Cabecalho spells out the 30-byte header the builders should write for
 * kTerminal, and Srv with MsgResposta assemble answers in the service encoding. Each test thus
 * compares bytes or parsed fields against a second, separate spelling of the format. The
 * table-driven cases use SCOPED_TRACE so that a failure names its case.
 */
#include "pdv/pdv_message.h"

#include <string>

#include <gtest/gtest.h>

namespace pdv {
namespace {

// Byte-for-byte conversions, so expected layouts can be written as strings and compared as text.
std::string Texto(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes Para(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A literal with its zero bytes (all but the final one).
template <std::size_t N>
std::string Lit(const char (&s)[N]) {
  // N counts the literal's terminator, so N - 1 keeps every embedded zero and drops only the final
  // one. A std::string built from a plain char pointer would stop at the first zero.
  return std::string(s, N - 1);
}

// The 30 bytes a request of this terminal starts with: value 768 (00 03), kind, sub-kind,
// terminal "PDV1" padded with zeros, route "095", request number, four zeros, company
// "LOJA0001", body length.
std::string Cabecalho(std::uint8_t tipo, std::uint8_t sub, std::uint8_t numero, std::size_t corpo) {
  // The test expects kTerminal's default value to be stored little-endian as 00 03.
  std::string h("\x00\x03", 2);
  h += static_cast<char>(tipo);
  h += static_cast<char>(sub);
  // Lit keeps the four zeros that pad "PDV1" to the 8-byte field.
  h += Lit("PDV1\0\0\0\0") + "095";
  h += static_cast<char>(numero);
  h += std::string(4, '\0') + "LOJA0001";
  // Little-endian body length, e.g. 300 gives 2C 01.
  h += static_cast<char>(corpo & 0xFF);
  h += static_cast<char>(corpo >> 8);
  return h;
}

// Route "095" rather than the default, so the test sees the route really being copied.
const Terminal kTerminal{"LOJA0001", "PDV1", "095"};

TEST(PdvRequest, EveryKindHasTheExactLayout) {
  Transacao t2;
  t2.tipo = 2;
  t2.campo2 = "B";
  t2.campo4 = "D";
  t2.produto = "60140046";
  t2.sexta = "1";
  t2.valor = "10.50";
  // The empty middle item checks that empty ADM items survive the ';' join as "op;;x".
  t2.adm = std::vector<std::string>{"op", "", "x"};
  Transacao t3 = t2;
  t3.tipo = 3;
  t3.adm.reset();
  t3.documento = "DOC123";
  t3.data = "1212";
  // Type 4 sends only the first four strings, and since campo2 and campo4 stay empty, they appear
  // as lone zero bytes.
  Transacao t4;
  t4.tipo = 4;
  Extras nada;
  Extras tudo;
  tudo.motivo = '3';
  tudo.campos = {"A:1"};
  tudo.timestamp = 1700000000;
  const std::string z = "1212000123GD";

  struct Caso {
    const char* nome;
    // All cases share one signature so that one table can hold every builder. Captureless generic
    // lambdas convert to this function pointer, and each lambda takes only the fixtures it needs.
    QX_RESULT (*monta)(const Transacao&, const Transacao&, const Transacao&, const Extras&,
                       const Extras&, const std::string&, Bytes*);
    std::string cabecalho;  // without the body length
    std::string corpo;
  };
  const Caso casos[] = {
      {"open", [](auto&, auto&, auto&, auto& n, auto&, auto&, Bytes* o) {
         return MontaTerminal(kTerminal, kSubAbre, 7, n, o); },
       Cabecalho(1, 1, 7, 0), ""},
      {"close silent, with TimeStamp", [](auto&, auto&, auto&, auto&, auto&, auto&, Bytes* o) {
         Extras e;
         e.timestamp = 1700000000;
         return MontaTerminal(kTerminal, kSubFechaSemResposta, 8, e, o); },
       Cabecalho(1, 4, 8, 0), Lit("TimeStamp:1700000000\0")},
      {"type 2", [](auto& a, auto&, auto&, auto& n, auto&, auto&, Bytes* o) {
         // The expected literal is split after each \0 that comes before a digit, because "\06" or
         // "\01" would otherwise be read as one octal escape. The empty eighth string shows up as
         // a lone "\0" before the ADM item.
         return MontaTransacao(kTerminal, 9, a, n, o); },
       Cabecalho(1, 220, 9, 0),
       Lit("271\0B\0" "2\0D\0" "60140046\0" "1\0" "10.50\0" "\0" "ADM:op;;x\0")},
      {"type 3", [](auto&, auto& b, auto&, auto& n, auto&, auto&, Bytes* o) {
         return MontaTransacao(kTerminal, 9, b, n, o); },
       Cabecalho(1, 220, 9, 0),
       Lit("271\0B\0" "3\0D\0" "60140046\0" "1\0" "10.50\0" "DOC123\0" "1212\0")},
      {"type 4 with extras", [](auto&, auto&, auto& c, auto&, auto& e, auto&, Bytes* o) {
         // Uses the full extras, which must land in the fixed order MD, caller strings, TimeStamp.
         return MontaTransacao(kTerminal, 10, c, e, o); },
       Cabecalho(1, 220, 10, 0),
       Lit("271\0\0" "4\0\0" "MD:3\0" "A:1\0" "TimeStamp:1700000000\0")},
      {"confirmation", [](auto&, auto&, auto&, auto& n, auto&, auto& zz, Bytes* o) {
         return MontaConfirmacao(kTerminal, 9, zz, true, n, o); },
       Cabecalho(128, 220, 9, 0), Lit("1212000123GD\0")},
      {"non-confirmation with reason", [](auto&, auto&, auto&, auto&, auto&, auto& zz, Bytes* o) {
         Extras e;
         e.motivo = '2';
         return MontaConfirmacao(kTerminal, 9, zz, false, e, o); },
       Cabecalho(129, 220, 9, 0), Lit("1212000123GD\0MD:2\0")},
      {"reversal carries the number plus 1", [](auto&, auto&, auto&, auto& n, auto&, auto&, Bytes* o) {
         return MontaDesfazimento(kTerminal, 9, n, o); },
       Cabecalho(2, 220, 10, 0), ""},
      {"reversal of 255 wraps to 0", [](auto&, auto&, auto&, auto& n, auto&, auto&, Bytes* o) {
         // 255 plus 1 wraps to request number 0.
         return MontaDesfazimento(kTerminal, 255, n, o); },
       Cabecalho(2, 220, 0, 0), ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Bytes out;
    ASSERT_EQ(c.monta(t2, t3, t4, nada, tudo, z, &out), QX_OK);
    // Cabecalho was given a body length of 0, so only its first 28 bytes are kept, and the real
    // length is appended from the expected body's size.
    std::string esperado = c.cabecalho.substr(0, 28);
    esperado += static_cast<char>(c.corpo.size() & 0xFF);
    esperado += static_cast<char>(c.corpo.size() >> 8);
    EXPECT_EQ(Texto(out), esperado + c.corpo);
  }
}

TEST(PdvRequest, RefusesWhatWouldBreakTheLayout) {
  struct Caso {
    const char* nome;
    Terminal t;
    Transacao trn;
  };
  Transacao ok;
  ok.valor = "1";
  Transacao zero = ok;
  // Lit keeps the zero between a and b, which the builder must refuse.
  zero.produto = Lit("a\0b");
  Transacao adm_ponto = ok;
  adm_ponto.adm = std::vector<std::string>{"a;b"};
  Transacao adm_muitos = ok;
  // One item more than kCamposAdm.
  adm_muitos.adm = std::vector<std::string>(12, "x");
  Transacao tipo = ok;
  tipo.tipo = 256;
  Transacao grande = ok;
  // A product of kMaxPedido bytes alone passes the limit once the header is added. This yields
  // QX_EMSGSIZE rather than QX_EINVAL.
  grande.produto = std::string(kMaxPedido, 'p');
  const Caso casos[] = {
      {"empty company", {"", "PDV1", "001"}, ok},
      {"company of 9", {"LOJA00012", "PDV1", "001"}, ok},
      {"company with a dash", {"LOJA-01", "PDV1", "001"}, ok},
      {"terminal of 9", {"LOJA0001", "PDV000001", "001"}, ok},
      {"terminal with a control byte", {"LOJA0001", "PDV\x01", "001"}, ok},
      {"route of 2", {"LOJA0001", "PDV1", "01"}, ok},
      {"route not digits", {"LOJA0001", "PDV1", "0a1"}, ok},
      {"zero byte in a string", kTerminal, zero},
      {"ADM item with ;", kTerminal, adm_ponto},
      {"12 ADM items", kTerminal, adm_muitos},
      {"type 256", kTerminal, tipo},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Bytes out;
    // Every case in this table fails validation. Empty extras keep each failure tied to the
    // terminal or the transaction.
    EXPECT_EQ(MontaTransacao(c.t, 1, c.trn, {}, &out), QX_EINVAL);
  }
  Bytes out;
  EXPECT_EQ(MontaTransacao(kTerminal, 1, grande, {}, &out), QX_EMSGSIZE);
  EXPECT_EQ(MontaTransacao(kTerminal, 1, ok, {}, nullptr), QX_EINVAL);
  // Eleven characters, one short of kTamZ.
  EXPECT_EQ(MontaConfirmacao(kTerminal, 1, "1212000123G", true, {}, &out), QX_EINVAL);
  Extras motivo_zero;
  motivo_zero.motivo = '\0';
  EXPECT_EQ(MontaDesfazimento(kTerminal, 1, motivo_zero, &out), QX_EINVAL);
}

// An answer as the hub writes it: the request's header with a status, then services.
std::string Srv(const std::string& conteudo) {
  // Contents under 256 bytes use one length byte. Larger ones use 01, 'X' and a little-endian
  // 16-bit length, e.g. 300 gives 01 58 2C 01.
  if (conteudo.size() < 256) return static_cast<char>(conteudo.size()) + conteudo;
  std::string s = "\x01X";
  s += static_cast<char>(conteudo.size() & 0xFF);
  s += static_cast<char>(conteudo.size() >> 8);
  return s + conteudo;
}

std::string MsgResposta(std::uint8_t status, const std::string& corpo, std::size_t tam) {
  // Reuses the request header with the status in the kind byte. tam is passed separately so a test
  // can declare a body length that disagrees with corpo.
  std::string h = Cabecalho(status, 220, 9, tam);
  return h + corpo;
}

TEST(PdvAnswer, ParsesTheServicesOfAnAnswer) {
  // 85 characters: response code "00", 81 filler bytes and origin module "ER".
  const std::string h = "00" + std::string(81, '1') + "ER";
  // 300 bytes force the long service form.
  const std::string longo(300, 'L');
  const std::string corpo = Srv("DAprovado") + Srv("H" + h) +
                            Srv("Z1212000123GD") + Srv("Q043NSU77") +
                            Srv("q" + longo) + Srv("5CODREDE:229;");
  Resposta r;
  ASSERT_EQ(LeResposta(Para(MsgResposta(0, corpo, corpo.size())), &r), QX_OK);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.subtipo, 220);
  EXPECT_EQ(r.terminal, "PDV1");
  EXPECT_EQ(r.empresa, "LOJA0001");
  EXPECT_EQ(r.rota, "095");
  EXPECT_EQ(r.numero, 9);
  ASSERT_EQ(r.servicos.size(), 6u);
  EXPECT_EQ(r.Texto(), "Aprovado");
  EXPECT_EQ(r.CodigoResposta(), "00");
  EXPECT_EQ(r.Z(), "1212000123GD");
  ASSERT_NE(r.Busca("Q043"), nullptr);
  // Lookup ignores case, so "q043" finds the service coded "Q043".
  EXPECT_EQ(r.Busca("q043")->dados, "NSU77");
  EXPECT_EQ(r.servicos[4].codigo, "q");  // not "Q" and three digits: a one-letter code
  EXPECT_EQ(r.servicos[4].dados, longo);
  // A digit forms a one-character code just as a letter does.
  EXPECT_EQ(r.Busca("5")->dados, "CODREDE:229;");

  const std::string descricao = DescreveResposta(r);
  for (const char* parte : {"status 0", "text \"Aprovado\"", "approved", "origin \"ER\" (module 271)",
                            "NSU \"000123\"", "--z \"1212000123GD\"", "Q043 \"NSU77\""}) {
    EXPECT_NE(descricao.find(parte), std::string::npos) << parte << "\n" << descricao;
  }
}

TEST(PdvAnswer, AnMTextWinsAndShortHOrZCountAsMissing) {
  // D comes first, yet M wins. The 2-byte H and the 4-byte Z fail their size checks, so both read
  // as absent.
  const std::string corpo = Srv("DTexto D") + Srv("MTexto@M") + Srv("H00") +
                            Srv("Z1212");
  Resposta r;
  ASSERT_EQ(LeResposta(Para(MsgResposta(255, corpo, corpo.size())), &r), QX_OK);
  EXPECT_EQ(r.Texto(), "Texto@M");
  EXPECT_EQ(r.CodigoResposta(), "");
  EXPECT_EQ(r.Z(), "");
}

TEST(PdvAnswer, RefusesWhatRunsPastTheBytes) {
  const std::string ok = Srv("DAprovado");
  struct Caso {
    const char* nome;
    std::string msg;
  };
  // Each message breaks the framing a different way. 29 bytes is one short of the header, and one
  // body length is declared one past the body. A 5-byte body's service claims 9 bytes, and another
  // body holds a zero length byte. One long form lacks its second length byte, and the last
  // declares 256 bytes with 3 present; its literal is split so \x01 does not absorb abc as hex
  // digits.
  const Caso casos[] = {
      {"shorter than the header", MsgResposta(0, "", 0).substr(0, 29)},
      {"body length past the message", MsgResposta(0, ok, ok.size() + 1)},
      {"service past the body", MsgResposta(0, ok.substr(0, 5), 5)},
      {"zero length byte", MsgResposta(0, Lit("\0"), 1)},
      {"long form cut short", MsgResposta(0, "\x01X\x05", 3)},
      {"long form past the body", MsgResposta(0, Lit("\x01X\x00\x01" "abc"), 7)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Resposta r;
    EXPECT_EQ(LeResposta(Para(c.msg), &r), QX_EBADMSG);
  }
  // The null check comes before any length check, so even an empty message gives QX_EINVAL.
  EXPECT_EQ(LeResposta({}, nullptr), QX_EINVAL);
}

TEST(PdvAnswer, ModuleCodes) {
  // Lowercase letters, a space, a single character, or the pairs "9Z" and "0A" all give -1.
  const std::pair<const char*, int> casos[] = {
      {"00", 0}, {"05", 5}, {"99", 99}, {"A0", 100}, {"ER", 271}, {"GD", 329},
      {"SR", 775}, {"ZZ", 1035}, {"9Z", -1}, {"0A", -1}, {"g d", -1}, {"gd", -1}, {"G", -1},
  };
  for (const auto& [codigo, modulo] : casos) {
    EXPECT_EQ(ModuloDoCodigo(codigo), modulo) << codigo;
  }
}

}  // namespace
}  // namespace pdv
