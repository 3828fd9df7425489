/*
 * Checks loading and searching of comunic.cnf records, the version gates of the two library
 * drivers, and the section copying of ExecGravaInfoConfCom. The driver tests install a library
 * built as KOVRA_COMUNIC_SO or KOVRA_COMUNIC_PARCIAL_SO under a temporary root and set its answers
 * through KOVRA_STUB_* variables. After each call they compare the lines in the file named by
 * KOVRA_STUB_REGISTRO against the calls expected, in order, with "$" replaced by the configuration
 * path.
 */
#include "ferlun/helpers/lib_comunic.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/inifile.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

namespace fs = std::filesystem;

// A record of kind `tipo` for network `rede`, the other bytes filled with `enchimento`.
std::string Registro(std::uint16_t tipo, std::uint16_t rede, char enchimento = 'x') {
  // Both fields are written low byte first, matching the little-endian reads of
  // ComunicacaoEstaConfigurada.
  std::string r(kTamRegComunic, enchimento);
  r[kOfsRegComunicTipo] = static_cast<char>(tipo & 0xFF);
  r[kOfsRegComunicTipo + 1] = static_cast<char>(tipo >> 8);
  r[kOfsRegComunicRede] = static_cast<char>(rede & 0xFF);
  r[kOfsRegComunicRede + 1] = static_cast<char>(rede >> 8);
  return r;
}

using CarregaComunicCnfTest = qxpr::testing::TempDirTest;

// Whole records are taken up to 999, and the count is what was taken, not the file's size.
TEST_F(CarregaComunicCnfTest, TakesWholeRecordsUpTo999) {
  struct Case {
    std::size_t tamanho;  // bytes of the file; SIZE_MAX: no file
    std::int32_t esperado;
  };
  // Covers no file, empty and short files, the exact boundaries at 130 bytes and 999 records, and
  // files well past the cap, each with or without a trailing partial record.
  const Case cases[] = {
      {SIZE_MAX, 0}, {0, 0}, {129, 0}, {130, 1}, {2 * 130 + 5, 2},
      {999 * 130, 999}, {999 * 130 + 129, 999}, {1000 * 130, 999}, {1500 * 130 + 7, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tamanho);
    const std::string arquivo = At("comunic" + std::to_string(c.tamanho) + ".cnf");
    std::string conteudo;
    if (c.tamanho != SIZE_MAX) {
      // The bytes vary by position, so a copy taken from the wrong offset would not match the
      // file's prefix.
      for (std::size_t i = 0; i < c.tamanho; ++i) conteudo += static_cast<char>(i * 7 % 251);
      Put(arquivo, conteudo);
    }
    TArqComunicacao arq;
    // Preset to a nonzero count so the test shows that every path, including a missing file,
    // resets it.
    arq.quantidade = 77;
    EXPECT_EQ(CarregaComunicCnf(arquivo, arq), c.esperado);
    EXPECT_EQ(arq.quantidade, c.esperado);
    ASSERT_EQ(arq.registros.size(), static_cast<std::size_t>(c.esperado) * kTamRegComunic);
    EXPECT_EQ(std::string(arq.registros.begin(), arq.registros.end()),
              conteudo.substr(0, arq.registros.size()));
  }
}

TEST_F(CarregaComunicCnfTest, FileFoundInAnyCaseAndWithBackslashes) {
  Put(At("COMUNIC.CNF"), Registro(2, 229));
  TArqComunicacao arq;
  // The backslash path and the lowercase name must still reach COMUNIC.CNF.
  EXPECT_EQ(CarregaComunicCnf(dir_ + "\\comunic.cnf", arq), 1);
  // Whether locating or reading fails for a folder, the result is 0.
  EXPECT_EQ(CarregaComunicCnf(dir_, arq), 0);  // a folder is not readable as a file
}

TEST(ComunicacaoEstaConfigurada, NeedsKind2AndTheNetwork) {
  TArqComunicacao arq;
  // The fifth record is cut to 100 bytes, so only four are loaded. Its network 300 must therefore
  // never be found.
  const std::string conteudo = Registro(1, 229) + Registro(2, 21) + Registro(2, 0x1234) +
                               Registro(3, 30) + Registro(2, 300).substr(0, 100);
  CarregaComunicCnfBytes({reinterpret_cast<const std::uint8_t*>(conteudo.data()), conteudo.size()},
                         arq);
  ASSERT_EQ(arq.quantidade, 4);
  struct Case {
    const char* texto;
    std::int32_t numero;
    bool esperado;
  };
  // The numeric column shows how text maps to codes. 0x1234 is 4660. "21a" pairs with 65557, that
  // is 65536+21, which must not match 21 because the comparison uses the full value. "-21" parses
  // but matches nothing.
  const Case cases[] = {
      {"21", 21, true},    {" 21 ", 21, true},     {"229", 229, false},   {"30", 30, false},
      {"4660", 0x1234, true}, {"300", 300, false}, {"0", 0, false},       {"-21", -21, false},
      {"21a", 65557, false}, {"", 65536 + 21, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(ComunicacaoEstaConfigurada(arq, std::string_view(c.texto)), c.esperado);
    EXPECT_EQ(ComunicacaoEstaConfigurada(arq, c.numero), c.esperado);
  }
  // An empty struct has no records to match.
  EXPECT_FALSE(ComunicacaoEstaConfigurada(TArqComunicacao{}, 21));
}

// An installation under a temporary root, its host executable's folder naming the root, the
// stand-in library in aplic.win and its record file read back after each call.
class ExecComunicDllTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    raiz_ = At("raiz");
    fs::create_directories(raiz_ + "/aplic.win");
    fs::create_directories(raiz_ + "/config");
    fs::create_directories(At("host"));
    // No file is created at executavel_ itself; only cfkovra.ini beside it names the root.
    Put(At("host/cfkovra.ini"), "[config]\nraiz=" + raiz_ + "\n");
    executavel_ = At("host/cfkovra");
    cnf_ = raiz_ + "/config/comunic.cnf";
    registro_ = At("registro.txt");
    // Chamadas reads back the file this variable names.
    setenv("KOVRA_STUB_REGISTRO", registro_.c_str(), 1);
  }
  void TearDown() override {
    // Unset so that later tests do not inherit a version, an answer or a record path.
    for (const char* v :
         {"KOVRA_STUB_REGISTRO", "KOVRA_STUB_VERSAO", "KOVRA_STUB_INCLUIRREGISTROIF"}) {
      unsetenv(v);
    }
    TempDirTest::TearDown();
  }
  // Installs the library `so` (null: none) and the network list (`bin` its name; null: none).
  void Instala(const char* so, const char* bin = "ComunicCnf.bin") {
    // The default list name is mixed case, so the driver must find it without regard to case.
    if (so != nullptr) fs::copy_file(so, raiz_ + "/aplic.win/libComunicCnfv2.so");
    if (bin != nullptr) Put(raiz_ + "/aplic.win/" + bin, "[redes]\n");
  }
  // The record file's lines, then the file removed.
  std::vector<std::string> Chamadas() {
    std::vector<std::string> linhas;
    std::string texto = Read(registro_);
    for (std::size_t i = 0; i < texto.size();) {
      const std::size_t fim = texto.find('\n', i);
      linhas.push_back(texto.substr(i, fim - i));
      // A last line with no newline is still taken. Removing the file afterwards makes each case
      // start with no recorded calls.
      i = fim == std::string::npos ? texto.size() : fim + 1;
    }
    fs::remove(registro_);
    return linhas;
  }
  std::string raiz_, executavel_, cnf_, registro_;
};

struct CasoExec {
  bool parcial;         // the library without VerificaCriaArquivoDefault and ExcluirRedeComunic
  std::int32_t versao;  // Versao's answer
  std::int32_t operacao;
  std::vector<std::string> chamadas;  // "$" stands for the configuration file
  std::optional<std::int32_t> resultado;
};

std::vector<std::string> ComArquivo(std::vector<std::string> linhas, const std::string& cnf) {
  for (std::string& l : linhas) {
    // Only the first '$' of each line is replaced, which is enough because each expected line
    // names the file once.
    if (const auto p = l.find('$'); p != std::string::npos) l.replace(p, 1, cnf);
  }
  return linhas;
}

TEST_F(ExecComunicDllTest, VersionThresholdsOfAddAndDelete) {
  const CasoExec cases[] = {
      {false, 101, kOperacaoIncluir, {"Versao $"}, std::nullopt},
      {false, 102, kOperacaoIncluir, {"Versao $", "IncluirRegistroIf 0 $ 7"}, 5},
      {false, 206, kOperacaoIncluir, {"Versao $", "IncluirRegistroIf 0 $ 7"}, 5},
      {false, 207, kOperacaoIncluir,
       {"Versao $", "VerificaCriaArquivoDefault 0 $ 7", "IncluirRegistroIf 0 $ 7"}, 5},
      {false, 206, kOperacaoExcluir, {"Versao $", "ExcluirConfigComunic 0 $ 3 7"}, 1},
      {false, 207, kOperacaoExcluir,
       {"Versao $", "VerificaCriaArquivoDefault 0 $ 7", "ExcluirConfigComunic 0 $ 3 7"}, 1},
      {false, 210, 2, {}, std::nullopt},
      {true, 206, kOperacaoIncluir, {"Versao $", "IncluirRegistroIf 0 $ 7"}, 5},
      {true, 207, kOperacaoIncluir, {"Versao $"}, std::nullopt},
      {true, 207, kOperacaoExcluir, {"Versao $"}, std::nullopt},
  };
  Instala(nullptr);
  // Fixes IncluirRegistroIf's answer at 5. ExcluirConfigComunic's answer of 1 is what the
  // exclusion cases expect.
  setenv("KOVRA_STUB_INCLUIRREGISTROIF", "5", 1);
  for (const CasoExec& c : cases) {
    SCOPED_TRACE(std::to_string(c.parcial) + " " + std::to_string(c.versao) + " " +
                 std::to_string(c.operacao));
    const std::string so = raiz_ + "/aplic.win/libComunicCnfv2.so";
    // copy_file fails when the target exists, so the previous case's library is removed before
    // each copy.
    fs::remove(so);
    fs::copy_file(c.parcial ? KOVRA_COMUNIC_PARCIAL_SO : KOVRA_COMUNIC_SO, so);
    setenv("KOVRA_STUB_VERSAO", std::to_string(c.versao).c_str(), 1);
    EXPECT_EQ(ExecComunicDll(executavel_, 3, 7, c.operacao), c.resultado);
    EXPECT_EQ(Chamadas(), ComArquivo(c.chamadas, cnf_));
  }
}

TEST_F(ExecComunicDllTest, VersionThresholdsOfNetworkDeletion) {
  // Version 207 is below the default threshold of 208, so only Versao runs. At 208 and 209 the
  // default is prepared but the deletion needs 210. The partial library lacks ExcluirRedeComunic,
  // so not even Versao is called.
  const CasoExec cases[] = {
      {false, 207, 0, {"Versao $"}, std::nullopt},
      {false, 208, 0, {"Versao $", "VerificaCriaArquivoDefault 0 $ 7"}, std::nullopt},
      {false, 209, 0, {"Versao $", "VerificaCriaArquivoDefault 0 $ 7"}, std::nullopt},
      {false, 210, 0,
       {"Versao $", "VerificaCriaArquivoDefault 0 $ 7", "ExcluirRedeComunic 0 $ 229 7"}, 1},
      {true, 210, 0, {}, std::nullopt},
  };
  Instala(nullptr);
  for (const CasoExec& c : cases) {
    SCOPED_TRACE(std::to_string(c.parcial) + " " + std::to_string(c.versao));
    const std::string so = raiz_ + "/aplic.win/libComunicCnfv2.so";
    fs::remove(so);
    fs::copy_file(c.parcial ? KOVRA_COMUNIC_PARCIAL_SO : KOVRA_COMUNIC_SO, so);
    setenv("KOVRA_STUB_VERSAO", std::to_string(c.versao).c_str(), 1);
    EXPECT_EQ(ExecExcluiRedeComunicDll(executavel_, 229, 7), c.resultado);
    EXPECT_EQ(Chamadas(), ComArquivo(c.chamadas, cnf_));
  }
}

TEST_F(ExecComunicDllTest, NothingWithoutTheLibraryOrTheNetworkList) {
  // With the library present but no network list, neither driver calls anything, so no record file
  // appears.
  Instala(KOVRA_COMUNIC_SO, nullptr);
  EXPECT_EQ(ExecComunicDll(executavel_, 3, 7, kOperacaoIncluir), std::nullopt);
  EXPECT_EQ(ExecExcluiRedeComunicDll(executavel_, 229, 7), std::nullopt);
  EXPECT_FALSE(fs::exists(registro_));

  // Library and list in the current folder only: the installation's folder is what counts.
  fs::remove(raiz_ + "/aplic.win/libComunicCnfv2.so");
  const fs::path antes = fs::current_path();
  fs::copy_file(KOVRA_COMUNIC_SO, At("libComunicCnfv2.so"));
  Put(At("ComunicCnf.bin"), "[redes]\n");
  // The current folder holds both files while the installation lacks the library. The call must
  // still find nothing, since only aplic.win is searched.
  fs::current_path(dir_);
  const auto r = ExecComunicDll(executavel_, 3, 7, kOperacaoIncluir);
  fs::current_path(antes);
  EXPECT_EQ(r, std::nullopt);
  EXPECT_FALSE(fs::exists(registro_));

  // Both in aplic.win, the list under the hub's spelling: the library is driven.
  Put(raiz_ + "/aplic.win/comuniccnf.bin", "[redes]\n");
  fs::copy_file(KOVRA_COMUNIC_SO, raiz_ + "/aplic.win/libComunicCnfv2.so");
  // Three recorded lines can only be Versao, VerificaCriaArquivoDefault and IncluirRegistroIf, so
  // the full inclusion path ran.
  EXPECT_EQ(ExecComunicDll(executavel_, 3, 7, kOperacaoIncluir), 1);
  EXPECT_EQ(Chamadas().size(), 3u);
}

using ExecGravaInfoConfComTest = qxpr::testing::TempDirTest;

TEST_F(ExecGravaInfoConfComTest, CopiesTheFallbackElseTheTemplate) {
  struct Case {
    const char* ini;
    const char* esperado_rede;     // "key=value;..." of [229]
    const char* esperado_reserva;  // of [reserva]
  };
  // The cases are in order: a fallback that exists is copied and left as it was; a template found
  // as [Modelo] fills both sections; an existing [229] blocks all writes; and a missing template
  // writes nothing but still succeeds.
  const Case cases[] = {
      {"[modelo]\na=1\nb=dois\n[reserva]\nc=3\n", "c=3;", "c=3;"},
      {"[Modelo]\na=1\nb=dois\n", "a=1;b=dois;", "a=1;b=dois;"},
      {"[229]\nx=9\n[modelo]\na=1\n", "x=9;", ""},
      {"[outra]\nz=0\n", "", ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    const std::string ini = At("confcom" + std::to_string(i++) + ".ini");
    Put(ini, c.ini);
    EXPECT_TRUE(ExecGravaInfoConfCom(ini, "modelo", "reserva", 229));
    auto secao = [&ini](const char* s) {
      std::string r;
      char chaves[256];
      // The key list comes back NUL-separated. The loop stops at the first empty name or at the
      // returned length.
      const std::size_t n = QX_InifileGetString(s, nullptr, "", chaves, sizeof chaves, ini.c_str());
      for (const char* k = chaves; k < chaves + n && *k != '\0'; k += std::strlen(k) + 1) {
        char valor[64];
        QX_InifileGetString(s, k, "", valor, sizeof valor, ini.c_str());
        r += std::string(k) + "=" + valor + ";";
      }
      return r;
    };
    EXPECT_EQ(secao("229"), c.esperado_rede);
    EXPECT_EQ(secao("reserva"), c.esperado_reserva);
  }
}

}  // namespace
}  // namespace ferlun
