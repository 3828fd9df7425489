// The machine registry's write with each of its system calls failing in turn: a value reported
// as not stored is never read back nor written out by the next value stored under the key.
#include "ferlun/database/registro_maquina.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "qxpr/inifile_fault_sweep.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

namespace fs = std::filesystem;

class RegistroMaquinaFaultsTest : public qxpr::testing::TempDirTest {};

TEST_F(RegistroMaquinaFaultsTest, EveryCallOfAWriteFailsInTurn) {
  std::string raiz;
  const auto chave = [&] { return RegistroMaquina(raiz, std::string(kChaveRegistroPacote)); };
  qxpr::FaultInjector faults(qxpr::FaultInjector::Threads::kThisThread);
  const qxpr::IniWriterUnderTest escritor{
      [&](int run) {
        raiz = At("raiz" + std::to_string(run));
        fs::create_directories(raiz + "/config");
        EXPECT_TRUE(chave().Grava("InfoConfig", "1|01/01/2026"));
        return raiz;
      },
      [&] { return Read(ArquivoRegistro(raiz).string()); },
      [&] { return chave().Grava("InfoConfig", "2|02/01/2026"); },
      [&] { return chave().Le("InfoConfig").value_or("<sem chave>"); },
      [&] { return chave().Grava("Outro", "x"); },
      "1|01/01/2026",
      "2|02/01/2026",
  };
  const auto figures = qxpr::SweepIniWriter(faults, escritor);
  EXPECT_GT(figures.calls_covered, 0u);
  std::printf("[ faults ] machine registry write  %3llu calls covered, %3llu faults injected\n",
              static_cast<unsigned long long>(figures.calls_covered),
              static_cast<unsigned long long>(figures.faults_injected));
}

}  // namespace
}  // namespace ferlun
