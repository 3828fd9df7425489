/*
 * Tests the integrity hashes. One test checks the digest text against fixed values that other
 * programs compare, and one checks that the worker's two forms match the wrappers and that any
 * other form is refused. The file form is tested on raw bytes and on files that are missing or
 * cannot be read.
 */
#include "ferlun/database/hash_dados.h"

#include <gtest/gtest.h>

#include "ferlun/helpers/arquivo_falho_fixture.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

constexpr char kCnpj[] = "12.345.678/0001-95";

TEST(ObtemHashMD5Test, UpperCaseHexOfTheBytes) {
  // These are the MD5 digests of the empty input and of "abc", written in upper case.
  EXPECT_EQ(ObtemHashMD5(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(ObtemHashMD5("abc"), "900150983CD24FB0D6963F7D28E17F72");
}

// The stored hashes other programs compare: the inputs written out in full, the digests taken
// from an independent MD5.
TEST(CalculaHashDadosTest, FormsHashTheTextsOthersCompare) {
  struct Caso {
    const char* nome;
    std::string hash;
    const char* esperado;
  };
  const Caso casos[] = {
      {"plain, company upper-cased", CalculaHashDados(kCnpj, "abcd1234", 229, "dados"),
       "400233CFF62322939990B52F87FF7F65"},
      {"plain, no data", CalculaHashDados(kCnpj, "ABCD1234", 229, ""),
       "0AD3735CD14BBF14E7A88B827D9ABDFB"},
      // 7:Empresa8:ABCD12344:CNPJ18:12.345.678/0001-955:CodIF3:2294:Info12:ex_tef_dados
      {"labelled", CalculaHashDados(kCnpj, "abcd1234", 229, "dados", "tef"),
       "73AD0A3244390921646892A9D1EF92B1"},
  };
  for (const Caso& c : casos) EXPECT_EQ(c.hash, c.esperado) << c.nome;
}

TEST(CalculaHashDadosTest, WorkerFormsAndRefusal) {
  const std::string rotulado = "ex_tef_dados";
  // Form 1 over a prebuilt "ex_tef_dados" equals the labelled wrapper, which shows the wrapper
  // only adds the prefix and the separator.
  EXPECT_EQ(CalculaHashDados(kCnpj, "abcd1234", 229, std::as_bytes(std::span(rotulado)), 1),
            CalculaHashDados(kCnpj, "abcd1234", 229, "dados", "tef"));
  // Form 0 equals a plain MD5 of the parts joined together, which shows the plain form uses no
  // separators.
  EXPECT_EQ(CalculaHashDados(kCnpj, "ABCD1234", 229, std::as_bytes(std::span(rotulado)), 0),
            ObtemHashMD5("ABCD1234" + std::string(kCnpj) + "229" + rotulado));
  // Form 2 is unknown, so the result is empty.
  EXPECT_EQ(CalculaHashDados(kCnpj, "ABCD1234", 229, std::as_bytes(std::span(rotulado)), 2), "");
}

class CalculaHashArquivoTest : public qxpr::testing::TempDirTest {};

TEST_F(CalculaHashArquivoTest, WholeFileAsPlainFormEmptyWhenMissing) {
  // CRLF line endings and an embedded NUL check that the whole file is hashed byte for byte, with
  // no line-ending translation and no stop at NUL.
  std::string conteudo = "linha1\r\nlinha2";
  conteudo.push_back('\0');
  conteudo += "fim";
  Put(At("dados.bin"), conteudo);
  EXPECT_EQ(CalculaHashArquivo(kCnpj, "abcd1234", 229, At("dados.bin")),
            CalculaHashDados(kCnpj, "ABCD1234", 229, conteudo));
  EXPECT_EQ(CalculaHashArquivo(kCnpj, "abcd1234", 229, At("nao_existe.bin")), "");
}

TEST_F(CalculaHashArquivoTest, EmptyForAFileThatCannotBeReadWhole) {
  int n = 0;
  // Each simulated read failure gets its own file. The hash starts as "?" so that a call that
  // throws also fails the equality check.
  for (teste::FalhaLeitura f : teste::kFalhasLeitura) {
    SCOPED_TRACE(teste::NomeFalha(f));
    const std::string caminho = At("dados" + std::to_string(++n));
    auto faults = teste::PreparaArquivoFalho(caminho, f);
    std::string hash = "?";
    EXPECT_NO_THROW(hash = CalculaHashArquivo(kCnpj, "abcd1234", 229, caminho));
    EXPECT_EQ(hash, "");
  }
}

}  // namespace
}  // namespace ferlun
