// The package's company-file write with each of its system calls failing in turn: a write
// reported done left the new record, which the hub reads, and exported the store; a failed one
// leaves the previous file and no temporary file, says so and exports nothing; the next write
// succeeds.
#include "ferlun/helpers/lib_arquivo_empresa.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferlun/helpers/lib_exporta.h"
#include "qxpr/fault_sweep.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

namespace fs = std::filesystem;
using qxpr::InjectedFault;

class ArquivoEmpresaFaultsTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("KOVRA_STUB_REGISTRO", At("registro.txt").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KOVRA_STUB_REGISTRO");
    TempDirTest::TearDown();
  }
  // The calls the configuration library recorded since the last look.
  std::string TakeCalls() {
    const std::string calls = fs::exists(At("registro.txt")) ? Read(At("registro.txt")) : "";
    fs::remove(At("registro.txt"));
    return calls;
  }
};

TEST_F(ArquivoEmpresaFaultsTest, EveryCallOfAWriteFailsInTurn) {
  std::array<std::uint8_t, BK_EMPRESACNF_TAMANHO> registro{};
  PreencherArquivoEmpresaCNF(registro);
  std::copy_n("12345678901234", 15, registro.begin() + 100 + 5 * 16);
  const std::string after(registro.begin(), registro.end());
  std::array<std::uint8_t, BK_EMPRESACNF_TAMANHO> anterior{};
  PreencherArquivoEmpresaCNF(anterior);
  const std::string before(anterior.begin(), anterior.end());
  TDadosLoja loja;
  MontaDadosExportaLoja(loja, 1, "Loja", 2, "12.345.678/0001-90", "Rua", 3, "", "x", "", "", 4);

  std::string folder;
  std::string path;
  qxpr::FaultInjector faults(qxpr::FaultInjector::Threads::kThisThread);
  const auto figures = qxpr::SweepFaults(
      faults,
      [&](int run) {
        folder = At("root" + std::to_string(run) + "/config");
        fs::create_directories(folder);
        path = folder + "/abc12345.cnf";
        Put(path, before);
        TakeCalls();
        return folder;
      },
      [&] { return AbreGravaArquivoEmpresaCNF(registro, path, loja); },
      [&](InjectedFault fault, std::uint64_t, bool ok, const std::vector<std::string>& texts) {
        if (fault == InjectedFault::kEintr || fault == InjectedFault::kShortWrite) {
          EXPECT_TRUE(ok) << "an interrupted call or a short write is carried on";
        }
        const std::string calls = TakeCalls();
        const std::string now = Read(path);
        if (ok) {
          EXPECT_EQ(now, after);
          EXPECT_NE(calls, "");
        } else {
          EXPECT_FALSE(texts.empty()) << "a failed write without a text";
          EXPECT_TRUE(now == before || now == after);
          if (now == before) {
            EXPECT_EQ(calls, "") << "the store exported without its file";
          }
        }
        for (const auto& e : fs::directory_iterator(folder)) {
          EXPECT_EQ(e.path().filename(), "abc12345.cnf") << "left behind";
        }
        BK_InfoEmpresa info{};
        EXPECT_EQ(BK_EmpresaCnfLer(folder.c_str(), "abc12345", &info), BK_EMPRESACNF_OK);
        // The fault gone, the next write succeeds.
        ASSERT_TRUE(AbreGravaArquivoEmpresaCNF(registro, path, loja));
        EXPECT_EQ(Read(path), after);
        TakeCalls();
      });
  EXPECT_GT(figures.calls_covered, 0u);
  std::printf("[ faults ] package company file write %3llu calls covered, %3llu faults injected\n",
              static_cast<unsigned long long>(figures.calls_covered),
              static_cast<unsigned long long>(figures.faults_injected));
}

}  // namespace
}  // namespace ferlun
