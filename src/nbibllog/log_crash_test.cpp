// A writer killed at random moments never costs an acknowledged record: after each SIGKILL the
// day files open again and every insert that had returned QX_OK reads back unchanged.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "basico/kovra_path.h"
#include "nbibllog/hub_definition.h"
#include "nbibllog/log.h"
#include "qxpr/current_dir.h"
#include "qxpr/temp_dir_fixture.h"
#include "siteconf/company_file.h"

namespace {

constexpr int kMain = 214;
constexpr int kExtension = 521;
constexpr int kType = 329;
constexpr std::size_t kCounterAt = 110;  // a free place of the main record for the test's counter



struct Records {
  std::array<std::uint8_t, kMain> main{};
  std::array<std::uint8_t, kExtension> extension{};

  explicit Records(std::uint64_t n) {
    std::memcpy(main.data(), "PDV00001", 8);
    std::memcpy(main.data() + 185, "LOJA0001", 8);
    main[210] = kType & 0xFF;
    main[211] = kType >> 8;
    std::memcpy(main.data() + 57, "4111111111111111", 16);
    std::memcpy(main.data() + kCounterAt, &n, sizeof n);
    for (std::size_t i = 0; i < extension.size(); ++i) {
      extension[i] = static_cast<std::uint8_t>(n + i);
    }
  }
};

// The writer: inserts numbered records for ever and reports each acknowledged one as
// "<nsu> <n>\n" on `fd`, after QX_LogInsereCacheV returned QX_OK.
// The log is defined here, in the child: the parent touches it only after the last kill, so
// no thread of the log exists in the parent when it forks.
[[noreturn]] void Writer(int fd, std::uint64_t first) {
  const QX_LogDefinicao d = nbibllog::HubLogDefinition();
  if (QX_LogDefineEstrutura(nullptr, &d, sizeof d) != QX_OK) _exit(2);
  for (std::uint64_t n = first;; ++n) {
    Records r(n);
    char nsu[7] = "";
    const QX_LogPreenche fill[] = {{2, nsu}};
    if (QX_LogInsereCacheV(nullptr, "LOJA0001", "PDV00001", r.main.data(), r.extension.data(),
                           nullptr, 0, fill) != QX_OK) {
      _exit(3);
    }
    char line[64];
    const int len = std::snprintf(line, sizeof line, "%s %llu\n", nsu,
                                  static_cast<unsigned long long>(n));
    if (write(fd, line, static_cast<std::size_t>(len)) != len) _exit(4);
  }
}

class LogCrashTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(QX_DirGetCurrent(cwd_, sizeof cwd_), QX_OK);
    std::filesystem::create_directories(At("config"));
    std::filesystem::create_directories(At("log"));
    ASSERT_EQ(BK_EmpresaCnfCria(At("config").c_str(), "LOJA0001", nullptr, true), QX_OK);
    ASSERT_EQ(BK_KovraPathChdir(dir_.c_str()), QX_OK);
  }
  void TearDown() override {
    EXPECT_EQ(QX_DirSetCurrent(cwd_), QX_OK);
    TempDirTest::TearDown();
  }
  char cwd_[4096] = "";
};

TEST_F(LogCrashTest, AcknowledgedInsertsSurviveSigkill) {
  std::mt19937 random(20261212);
  std::map<std::string, std::uint64_t> acknowledged;  // NSU -> record number
  std::uint64_t next = 1;
  for (int round = 0; round < 20; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      Writer(fds[1], next);
    }
    close(fds[1]);
    usleep(2000 + random() % 40000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own: " << status;
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      char nsu[7] = "";
      unsigned long long n = 0;
      if (std::sscanf(text.c_str() + at, "%6s %llu", nsu, &n) == 2) {
        EXPECT_EQ(acknowledged.count(nsu), 0u) << "NSU given twice: " << nsu;
        acknowledged[nsu] = n;
        next = n + 1;
      }
    }
    next += 1000;  // numbers a killed writer may have used without telling
  }
  ASSERT_GT(acknowledged.size(), 20u);
  const QX_LogDefinicao d = nbibllog::HubLogDefinition();
  ASSERT_EQ(QX_LogDefineEstrutura(nullptr, &d, sizeof d), QX_OK);
  for (const auto& [nsu, n] : acknowledged) {
    const Records expected(n);
    Records got(0);
    ASSERT_EQ(QX_LogLeCache(nullptr, "LOJA0001", "PDV00001", got.main.data(),
                            got.extension.data(), nsu.c_str(), nullptr),
              QX_OK)
        << nsu;
    EXPECT_EQ(std::memcmp(got.main.data() + kCounterAt, expected.main.data() + kCounterAt, 8), 0)
        << nsu;
    EXPECT_EQ(got.extension, expected.extension) << nsu;
  }
}

}  // namespace
