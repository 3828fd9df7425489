/*
 * Checks the package's company-file helpers against the hub's own functions and a stubbed
 * configuration library. Each test runs in a fresh temporary folder with a "config" subfolder. The
 * stub appends each export call to the file named by KOVRA_STUB_REGISTRO, with the record written
 * as Hex writes it and its size. KOVRA_STUB_EXPORTADADOSLOJA and KOVRA_STUB_EXPORTADADOSASSOCIACAO
 * set the stub's answer: "0" and "-3" are refusals, "1" is acceptance. A record written by
 * AbreGravaArquivoEmpresaCNF is read back both by BK_EmpresaCnfLer and by AbreLeArquivoEmpresaCNF,
 * and its export is checked in that log.
 */
#include "ferlun/helpers/lib_arquivo_empresa.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "ferlun/helpers/lib_exporta.h"
#include "qxpr/byte_order.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

namespace fs = std::filesystem;

using Registro = std::array<std::uint8_t, BK_EMPRESACNF_TAMANHO>;

// Writes two upper-case digits per byte, high nibble first, so {0x0B, 0xA0} gives "0BA0". This is
// the form the stub's log lines use, so records can be compared with them directly.
std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigitos[] = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t b : bytes) {
    s += kDigitos[b >> 4];
    s += kDigitos[b & 0xF];
  }
  return s;
}

// A temporary installation whose configuration library records its calls in "registro.txt"
// and answers as the test sets.
class ArquivoEmpresaTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // BK_EmpresaCnfLer reads from this folder, and CaminhoArquivoEmpresa(dir_, ...) builds paths
    // inside it, as the last test shows.
    fs::create_directories(At("config"));
    setenv("KOVRA_STUB_REGISTRO", At("registro.txt").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KOVRA_STUB_REGISTRO");
    // Clearing both answer variables keeps a refusal set in one test from reaching the next test.
    unsetenv("KOVRA_STUB_EXPORTADADOSLOJA");
    unsetenv("KOVRA_STUB_EXPORTADADOSASSOCIACAO");
    TempDirTest::TearDown();
  }
  // The log is cumulative within a test, so each check compares every call made so far.
  std::string Chamadas() { return Read(At("registro.txt")); }
};

// What the package writes is what the hub reads.
TEST_F(ArquivoEmpresaTest, HubReadsTheFileThePackageWrites) {
  const std::string caminho = CaminhoArquivoEmpresa(dir_, "abc12345");
  // With false, a new file gets only "vazio\n". AbreGravaArquivoEmpresaCNF refuses a path that
  // does not exist, so the file must be created first.
  ASSERT_TRUE(CriarArquivoEmpresaCNF(caminho, false));
  EXPECT_EQ(Read(caminho), "vazio\n");
  Registro registro{};
  PreencherArquivoEmpresaCNF(registro);
  // Slot n starts at byte 100 + 16 * n, so network 5 starts at 180. The 15 bytes copied are the 14
  // digits and the terminating NUL.
  std::copy_n("12345678901234", 15, registro.begin() + 100 + 5 * 16);  // network 5's slot

  TDadosLoja loja;
  MontaDadosExportaLoja(loja, 1, "Loja", 2, "12.345.678/0001-90", "Rua", 3, "", "x", "", "", 4);
  ASSERT_TRUE(AbreGravaArquivoEmpresaCNF(registro, caminho, loja));

  BK_InfoEmpresa info{};
  ASSERT_EQ(BK_EmpresaCnfLer(At("config").c_str(), "abc12345", &info), BK_EMPRESACNF_OK);
  EXPECT_EQ(info.arquivo, registro);
  std::array<char, 16> estab{};
  ASSERT_EQ(BK_InfoEmpresaCodigoEstab(&info, 5, estab.data(), estab.size()), QX_OK);
  EXPECT_STREQ(estab.data(), "12345678901234");

  // The store record reached the configuration library whole.
  EXPECT_EQ(Chamadas(), "ExportaDadosLoja " + Hex(loja.bytes) + " 264\n");
  // 528 hex digits are 264 bytes, the same size the log line reports.
  EXPECT_EQ(Hex(loja.bytes).size(), 528u);

  Registro lido{};
  ASSERT_TRUE(AbreLeArquivoEmpresaCNF(lido, caminho));
  EXPECT_EQ(lido, registro);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(At("config")), fs::directory_iterator()), 1);
}

// Filling with 0xEE first makes any byte that PreencherArquivoEmpresaCNF leaves unwritten differ
// from the hub's image.
TEST_F(ArquivoEmpresaTest, DefaultRecordIsTheHubsImage) {
  Registro nosso{};
  nosso.fill(0xEE);
  PreencherArquivoEmpresaCNF(nosso);
  Registro hub{};
  ASSERT_EQ(BK_EmpresaCnfMontaImagem(nullptr, hub), QX_OK);
  EXPECT_EQ(nosso, hub);
  // The first two bytes hold 272 little-endian. Bytes 18 to 25 hold the terminal type text of {2,
  // 16, 39, 1}.
  EXPECT_EQ(qxpr::LoadLE16(nosso, 0), 272);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(nosso.data()) + 18, 8),
            MontaTipoTerminal({2, 16, 39, 1}));
}

// Changing only the fourth field from 1 to 0 changes one digit of the text. Each of the last four
// cases puts a single field out of range, either above the matching value of {31, 127, 255, 7} or
// below zero, and expects an empty text.
TEST(MontaTipoTerminal, Values) {
  struct Case {
    TTERMINAL t;
    const char* texto;
  } const cases[] = {
      {{2, 16, 39, 1}, "88864FD0"}, {{2, 16, 39, 0}, "88844FD0"},
      {{0, 0, 0, 0}, "800401D0"},   {{31, 127, 255, 7}, "FFF6FFD0"},
      {{32, 0, 0, 0}, ""},          {{0, 128, 0, 0}, ""},
      {{0, 0, 256, 0}, ""},         {{-1, 0, 0, 0}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MontaTipoTerminal(c.t), c.texto)
        << c.t.a << "," << c.t.b << "," << c.t.c << "," << c.t.d;
  }
}

// Only a file the hub would read is taken; anything else leaves the record as it was.
TEST_F(ArquivoEmpresaTest, ReadsOnlyWhatTheHubReads) {
  Registro bom{};
  PreencherArquivoEmpresaCNF(bom);
  const std::string imagem(bom.begin(), bom.end());
  std::string versao_velha = imagem;
  versao_velha[0] = 0x0F;
  // Each read starts from 0xAA, so any byte the read does not write is visible. A file of 688
  // bytes is taken and one of 687 is refused. A larger file gives up only its first 689 bytes, and
  // "curto" leaves byte 688 as 0xAA. A first byte of 0x0F instead of 0x10, the low byte of 272, is
  // refused.
  struct Case {
    const char* nome;
    std::string conteudo;
    bool lido;
  } const cases[] = {
      {"inteiro", imagem, true},
      {"curto", imagem.substr(0, 688), true},
      {"687", imagem.substr(0, 687), false},
      {"vazio", "vazio\n", false},
      {"zero", "", false},
      {"versao", versao_velha, false},
      {"longo", imagem + std::string(5000, 'x'), true},
  };
  for (const Case& c : cases) {
    Put(At(c.nome), c.conteudo);
    Registro registro{};
    registro.fill(0xAA);
    const bool lido = AbreLeArquivoEmpresaCNF(registro, At(c.nome));
    EXPECT_EQ(lido, c.lido) << c.nome;
    Registro esperado{};
    esperado.fill(0xAA);
    if (c.lido)
      std::copy_n(bom.begin(), std::min<std::size_t>(c.conteudo.size(), 689), esperado.begin());
    EXPECT_EQ(registro, esperado) << c.nome;
  }
  Registro registro{};
  // A missing path and a folder are both refused.
  EXPECT_FALSE(AbreLeArquivoEmpresaCNF(registro, At("nao_existe")));
  EXPECT_FALSE(AbreLeArquivoEmpresaCNF(registro, At("config")));
}

TEST_F(ArquivoEmpresaTest, WritesOnlyAnExistingFileAndReportsTheExport) {
  Registro registro{};
  PreencherArquivoEmpresaCNF(registro);
  TDadosLoja loja;
  // Missing file: nothing written, nothing exported.
  EXPECT_FALSE(AbreGravaArquivoEmpresaCNF(registro, At("config/00000001.cnf"), loja));
  EXPECT_FALSE(fs::exists(At("config/00000001.cnf")));
  EXPECT_EQ(Chamadas(), "");

  // The library refusing the store: the file is written, the call reports the refusal. A
  // reader that opened the file before still reads the old contents whole: the new file took
  // the name, the old one was not rewritten under it.
  Put(At("config/00000001.cnf"), "vazio\n");
  // This stream is opened before the write, so it still reads the old file. This shows that the
  // new file was renamed over the old one rather than rewritten in place.
  std::ifstream leitor(At("config/00000001.cnf"), std::ios::binary);
  setenv("KOVRA_STUB_EXPORTADADOSLOJA", "0", 1);
  EXPECT_FALSE(AbreGravaArquivoEmpresaCNF(registro, At("config/00000001.cnf"), loja));
  EXPECT_EQ(Read(At("config/00000001.cnf")), std::string(registro.begin(), registro.end()));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(leitor), {}), "vazio\n");

  // A folder that cannot take the temporary file: the file stays as it was, no export.
  if (::geteuid() != 0) {
    Put(At("config/00000001.cnf"), "vazio\n");
    ASSERT_EQ(::chmod(At("config").c_str(), 0555), 0);
    setenv("KOVRA_STUB_EXPORTADADOSLOJA", "1", 1);
    // Taking the log now means only calls made by this write are compared.
    const std::string antes = Chamadas();
    EXPECT_FALSE(AbreGravaArquivoEmpresaCNF(registro, At("config/00000001.cnf"), loja));
    // Write permission is restored right after the call, so the teardown can remove the folder.
    ASSERT_EQ(::chmod(At("config").c_str(), 0755), 0);
    EXPECT_EQ(Read(At("config/00000001.cnf")), "vazio\n");
    EXPECT_EQ(Chamadas(), antes);
  }
}

TEST_F(ArquivoEmpresaTest, CreateReplaceAndDelete) {
  const std::string caminho = At("config/00000001.cnf");
  Put(caminho, "antigo");
  // With false, an existing file keeps its content. With true, it is reset to "vazio\n".
  EXPECT_TRUE(CriarArquivoEmpresaCNF(caminho, false));
  EXPECT_EQ(Read(caminho), "antigo");
  EXPECT_TRUE(CriarArquivoEmpresaCNF(caminho, true));
  EXPECT_EQ(Read(caminho), "vazio\n");
  EXPECT_TRUE(ExcluirArquivoEmpresaCNF(caminho));
  EXPECT_FALSE(fs::exists(caminho));
  // Deleting a file that is already gone still reports success.
  EXPECT_TRUE(ExcluirArquivoEmpresaCNF(caminho));
  EXPECT_FALSE(CriarArquivoEmpresaCNF(At("sem_pasta/00000001.cnf"), false));

  // A name that climbs out of the folder gives an empty path.
  EXPECT_EQ(CaminhoArquivoEmpresa(dir_, "../etc/x"), "");
  EXPECT_EQ(CaminhoArquivoEmpresa(dir_, "00000001"), At("config/00000001.cnf"));
}

TEST_F(ArquivoEmpresaTest, StoreAndAssociationRecords) {
  TDadosLoja loja;
  // Filling with 0xFF first shows that the bytes MontaDadosExportaLoja does not fill are zeroed.
  loja.bytes.fill(0xFF);
  // "ção" cut on a character boundary: the 20th byte would split the "ç".
  const std::string longo = std::string(19, 'a') + "ção";
  MontaDadosExportaLoja(loja, 0x0102, longo, 0x0304, " 12.345.678/0001-90 ", std::string(150, 'b'),
                        0x0506, "s4", std::string(70, 'c'), "s6", "s7", 0x0708);
  std::array<std::uint8_t, 264> esperado{};
  auto poe = [&](std::size_t at, const std::string& s) {
    std::copy(s.begin(), s.end(), esperado.begin() + at);
  };
  qxpr::StoreLE16(esperado, 0, 0x0102);
  poe(2, std::string(19, 'a'));
  qxpr::StoreLE16(esperado, 22, 0x0304);
  // Spaces, dots, slash and dash are dropped, leaving the 14 digits.
  poe(24, "12345678000190");
  // 150 'b' are cut to the field's 100 bytes, and 70 'c' are cut to 66.
  poe(44, std::string(100, 'b'));
  qxpr::StoreLE16(esperado, 144, 0x0506);
  poe(196, std::string(66, 'c'));
  qxpr::StoreLE16(esperado, 262, 0x0708);
  EXPECT_EQ(Hex(loja.bytes), Hex(esperado));

  TDadosAssociacaoEmpresaGrupo assoc;
  MontaDadosExportaAssociacaoGrupoEmpresa(assoc, 0x0A0B, "ABCDEFGHIJ", "123456789XYZ", 0x0C0D);
  // Of the 20 bytes, 7 come from the first text and 9 from the second ("123456789"), between the
  // two little-endian numbers.
  EXPECT_EQ(Hex(assoc.bytes),
            "0B0A" + Hex(std::span(reinterpret_cast<const std::uint8_t*>("ABCDEFG123456789"), 16)) +
                "0D0C");

  EXPECT_TRUE(ExportaAssociacao(assoc));
  // With the stub answering -3 the export is refused, yet the call is still logged, so both calls
  // appear in the log.
  setenv("KOVRA_STUB_EXPORTADADOSASSOCIACAO", "-3", 1);
  EXPECT_FALSE(ExportaAssociacao(assoc));
  EXPECT_EQ(Chamadas(), "ExportaDadosAssociacao " + Hex(assoc.bytes) + " 20\n" +
                            "ExportaDadosAssociacao " + Hex(assoc.bytes) + " 20\n");
}

}  // namespace
}  // namespace ferlun
