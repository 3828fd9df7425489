/*
 * Tests the scenario parser and its lookup. Each test fills a Cenario from text with Interpreta or
 * from a temporary file with Le, then checks only the Regra that Decide returns. The checks cover
 * the choice of the most specific section, the documented defaults and value forms, bad values
 * refused with their section named, and CRLF files.
 */
#include "kovsim/cenario.h"

#include <string>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

namespace kovsim {
namespace {

// Every level of the lookup gives a different delay, so each case shows which section won.
constexpr char kNiveis[] = R"(
[padrao]
atraso_ms = 1
texto = geral
[271]
atraso_ms = 2
acao = nega
[271 final]
atraso_ms = 3
[229]
atraso_ms = 4
[valor 9.99]
atraso_ms = 5
[valor 9.99 271]
atraso_ms = 6
[valor 9.99 271 inicio]
atraso_ms = 7
)";

// In kNiveis every level sets atraso_ms, but acao is only in [271] and texto only in [padrao]. So
// each case shows which section won the delay and that other keys fall through. For example, 271
// at the final leg with "9.99" has no [valor 9.99 271 final], so [valor 9.99 271] gives 6, [271]
// gives nega and [padrao] gives the text.
TEST(Cenario, EachKeyComesFromTheMostSpecificSectionThatHasIt) {
  Cenario c;
  std::string erro;
  ASSERT_EQ(Cenario::Interpreta(kNiveis, &c, &erro), QX_OK) << erro;
  struct Caso {
    int rede;
    Etapa etapa;
    const char* valor;
    int atraso;
    Acao acao;
  };
  const Caso casos[] = {
      {271, Etapa::Inicio, "", 2, Acao::Nega},      // no leg section: the network's
      {271, Etapa::Final, "", 3, Acao::Nega},       // leg section, action from [271]
      {229, Etapa::Nenhuma, "", 4, Acao::Aprova},
      {500, Etapa::Nenhuma, "", 1, Acao::Aprova},   // unnamed network: [padrao]
      {271, Etapa::Inicio, "9.99", 7, Acao::Nega},
      {271, Etapa::Final, "9.99", 6, Acao::Nega},
      {229, Etapa::Nenhuma, "9.99", 5, Acao::Aprova},
      {229, Etapa::Nenhuma, "1.00", 4, Acao::Aprova},  // another amount: no transaction rule
  };
  for (const Caso& k : casos) {
    // NomeEtapa gives "" for Nenhuma, so acquirer cases show only the network and the amount.
    SCOPED_TRACE(std::to_string(k.rede) + " " + std::string(NomeEtapa(k.etapa)) + " " + k.valor);
    const Regra r = c.Decide(k.rede, k.etapa, k.valor);
    EXPECT_EQ(r.atraso_ms, k.atraso);
    EXPECT_EQ(r.acao, k.acao);
    // Only [padrao] sets texto, so every case must reach the last level of the lookup for this
    // key.
    EXPECT_EQ(r.texto.value_or("-"), "geral");
  }
}

TEST(Cenario, ValuesAreReadAsDocumented) {
  Cenario c;
  std::string erro;
  // The input is written to test normalisation: an upper-case action, and an omite list with mixed
  // case and spaces around its commas. It also has a quoted service value whose quotes are
  // dropped, a lower-case code read back as Q077, and a section name with extra spaces and a
  // capital letter.
  ASSERT_EQ(Cenario::Interpreta("[229]\n"
                                "acao = NEGA\n"
                                "status = 255\n"
                                "origem = 329\n"
                                "omite = h, 5.codrede ,Q130\n"
                                "copias = 2\n"
                                "servico.q077 = \"dados q77\"\n"
                                "[271]\n"
                                "origem = G!\n"
                                "codrede = 1035\n"
                                "atualizatrn = 123\n"
                                "texto =\n"
                                "[ 500   Inicio ]\n"
                                "acao = ignora\n",
                                &c, &erro),
            QX_OK)
      << erro;
  const Regra adq = c.Decide(229, Etapa::Nenhuma, "");
  EXPECT_EQ(adq.acao, Acao::Nega);
  EXPECT_EQ(adq.status, 255);
  // codigo is not set in [229], so nega alone changes its default from "00" to "05".
  EXPECT_EQ(adq.codigo, "05");  // a refusal's default code
  // origem is given as the network number 329, which is turned into a 2-character code.
  EXPECT_EQ(adq.origem.value_or(""), "GD");
  EXPECT_TRUE(adq.Omite("H"));
  EXPECT_TRUE(adq.Omite("5.CODREDE"));
  EXPECT_TRUE(adq.Omite("q130"));
  EXPECT_FALSE(adq.Omite("Z"));
  EXPECT_EQ(adq.copias, 2);
  EXPECT_EQ(adq.servicos.at("Q077"), "dados q77");

  const Regra cqx = c.Decide(271, Etapa::Inicio, "");
  EXPECT_EQ(cqx.acao, Acao::Aprova);
  EXPECT_EQ(cqx.codigo, "00");
  EXPECT_EQ(cqx.origem.value_or(""), "G!");  // raw: a code the hub must refuse
  EXPECT_EQ(cqx.codrede, 1035);
  EXPECT_EQ(cqx.atualizatrn, "123");
  EXPECT_EQ(cqx.texto.value_or("-"), "");    // an empty text means none
  EXPECT_EQ(c.Decide(500, Etapa::Inicio, "").acao, Acao::Ignora);  // names are normalised

  // A default-constructed Cenario has no sections, so Decide returns the member defaults of Regra.
  const Regra vazio = Cenario().Decide(271, Etapa::Final, "1.00");
  EXPECT_EQ(vazio.acao, Acao::Aprova);
  EXPECT_EQ(vazio.atraso_ms, 0);
  EXPECT_EQ(vazio.copias, 1);
  EXPECT_FALSE(vazio.origem.has_value());
}

TEST(Cenario, AValueNotUnderstoodIsRefusedWithItsPlace) {
  // The entries cover out-of-range numbers, codes of the wrong length, a non-number, a forbidden
  // character, an unknown key and an empty service code.
  const char* ruins[] = {
      "acao=talvez", "status=0",      "status=256", "codigo=5",        "codigo=005",
      "copias=0",    "copias=11",     "atraso_ms=-1", "origem=1036",   "origem=ABC",
      "codrede=x",   "atualizatrn=1;2", "chave=1",   "servico.=x",
  };
  for (const char* ruim : ruins) {
    SCOPED_TRACE(ruim);
    Cenario c;
    std::string erro;
    // Each bad line is parsed alone in [271 final], and the error text must contain that section
    // name.
    EXPECT_EQ(Cenario::Interpreta(std::string("[271 final]\n") + ruim + "\n", &c, &erro), QX_EINVAL);
    EXPECT_NE(erro.find("[271 final]"), std::string::npos) << erro;
  }
}

class CenarioArquivo : public qxpr::testing::TempDirTest {};

TEST_F(CenarioArquivo, IsReadFromAFileWithAnyLineEnd) {
  // The text has CRLF line ends and a ';' comment line, and its first acao=nega comes before any
  // section.
  Put(At("c.ini"), "; comment\r\nacao=nega\r\n[271]\r\nacao=nega\r\nstatus=7\r\n");
  Cenario c;
  std::string erro;
  ASSERT_EQ(Cenario::Le(At("c.ini").c_str(), &c, &erro), QX_OK) << erro;
  EXPECT_EQ(c.Decide(271, Etapa::Inicio, "").status, 7);
  // A key before any section belongs to none.
  EXPECT_EQ(c.Decide(229, Etapa::Nenhuma, "").acao, Acao::Aprova);
  // A missing file gives QX_ENOENT, not QX_EINVAL.
  EXPECT_EQ(Cenario::Le(At("nao-existe.ini").c_str(), &c, &erro), QX_ENOENT);
}

}  // namespace
}  // namespace kovsim
