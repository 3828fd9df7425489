// The company-file writer with each of its system calls failing in turn, replacing an existing
// file and making a new one: a write reported done left the new image, which the hub reads; a
// failed one leaves the previous file (or none) and no temporary file, and says so; the next
// write succeeds.
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/fault_sweep.h"
#include "qxpr/temp_dir_fixture.h"
#include "siteconf/company_file.h"

namespace {

using qxpr::InjectedFault;

class CompanyFileFaultsTest : public qxpr::testing::TempDirTest {
 protected:
  static std::string Image(const char* telephone) {
    BK_EmpresaCnfNova dados;
    dados.telefone = telephone;
    std::array<std::uint8_t, BK_EMPRESACNF_TAMANHO> image{};
    EXPECT_EQ(BK_EmpresaCnfMontaImagem(&dados, image), QX_OK);
    return std::string(image.begin(), image.end());
  }
};

TEST_F(CompanyFileFaultsTest, EveryCallOfAWriteFailsInTurn) {
  const std::string before = Image("1100000000");
  const std::string after = Image("1199999999");
  BK_EmpresaCnfNova dados;
  dados.telefone = "1199999999";
  for (const bool existing : {true, false}) {
    const char* name = existing ? "replacing a file" : "new file";
    SCOPED_TRACE(name);
    std::string folder;
    qxpr::FaultInjector faults(qxpr::FaultInjector::Threads::kThisThread);
    const auto figures = qxpr::SweepFaults(
        faults,
        [&](int run) {
          folder = At((existing ? "existing" : "new") + std::to_string(run));
          std::filesystem::create_directories(folder);
          if (existing) Put(folder + "/LOJA0001.cnf", before);
          return folder;
        },
        [&] { return BK_EmpresaCnfCria(folder.c_str(), "LOJA0001", &dados, true) == QX_OK; },
        [&](InjectedFault fault, std::uint64_t, bool ok, const std::vector<std::string>& texts) {
          if (fault == InjectedFault::kEintr || fault == InjectedFault::kShortWrite) {
            EXPECT_TRUE(ok) << "an interrupted call or a short write is carried on";
          }
          if (!ok) {
            EXPECT_FALSE(texts.empty()) << "a failed write without a text";
          }
          const std::string path = folder + "/LOJA0001.cnf";
          const bool exists = std::filesystem::exists(path);
          if (ok) {
            ASSERT_TRUE(exists);
            EXPECT_EQ(Read(path), after);
          } else if (exists) {
            const std::string now = Read(path);
            EXPECT_TRUE(now == after || (existing && now == before));
          }
          for (const auto& e : std::filesystem::directory_iterator(folder)) {
            EXPECT_EQ(e.path().filename(), "LOJA0001.cnf") << "left behind";
          }
          // A file that is there is one the hub reads.
          BK_InfoEmpresa info{};
          if (exists) {
            EXPECT_EQ(BK_EmpresaCnfLer(folder.c_str(), "LOJA0001", &info), 0);
          }
          // The fault gone, the next write succeeds.
          ASSERT_EQ(BK_EmpresaCnfCria(folder.c_str(), "LOJA0001", &dados, true), QX_OK);
          EXPECT_EQ(Read(path), after);
        });
    EXPECT_GT(figures.calls_covered, 0u);
    std::printf("[ faults ] company file write, %-16s %3llu calls covered, %3llu faults injected\n",
                name, static_cast<unsigned long long>(figures.calls_covered),
                static_cast<unsigned long long>(figures.faults_injected));
  }
}

}  // namespace
