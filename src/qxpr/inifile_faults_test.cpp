// The INI writer with each of its system calls failing in turn, writing a value into an
// existing file and into a new one: a write reported done is in the file as written; a failed
// one leaves the previous file (or none), never part of the new one or a temporary file
// beside it, and says so; the cache then reads what the file says, and the next write of
// another key never brings the failed value out with it.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/fault_sweep.h"
#include "qxpr/inifile.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

using qxpr::InjectedFault;

class IniFileFaultsTest : public qxpr::testing::TempDirTest {
 protected:
  static std::string Get(const char* s, const char* k, const std::string& file) {
    char buf[256];
    const std::size_t n = QX_InifileGetString(s, k, "<def>", buf, sizeof buf, file.c_str());
    return std::string(buf, n);
  }

  // The value of `key` in the INI text `text` as its own line says, blanks trimmed; "<def>"
  // without such a line.
  static std::string InFile(const std::string& text, const std::string& key) {
    const auto trim = [](std::string t) {
      t.erase(0, t.find_first_not_of(" \t"));
      t.erase(t.find_last_not_of(" \t\r") + 1);
      return t;
    };
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos && trim(line.substr(0, eq)) == key)
        return trim(line.substr(eq + 1));
      start = end + 1;
    }
    return "<def>";
  }

  // The names in `folder` other than the INI file `name`.
  static std::vector<std::string> Others(const std::string& folder, const std::string& name) {
    std::vector<std::string> others;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename() != name) others.push_back(e.path().filename());
    return others;
  }
};

TEST_F(IniFileFaultsTest, EveryCallOfAWriteFailsInTurn) {
  constexpr char kBefore[] = "; kept comment\n[Loja]\nValor=antigo\nOutro = 1\n";
  struct Case {
    const char* name;
    bool existing;  // false: the write makes the file
  };
  for (const Case& c : {Case{"value into an existing file", true}, Case{"new file", false}}) {
    SCOPED_TRACE(c.name);
    std::string folder;
    std::string path;
    std::string written;  // the file as a write without a fault leaves it
    qxpr::FaultInjector faults(qxpr::FaultInjector::Threads::kThisThread);
    const auto figures = qxpr::SweepFaults(
        faults,
        [&](int run) {
          // A file of its own per run, so that every run starts from a file the cache never saw.
          folder = At(std::string(c.existing ? "existing" : "new") + std::to_string(run));
          std::filesystem::create_directories(folder);
          path = folder + "/kovra.ini";
          if (c.existing) Put(path, kBefore);
          return folder;
        },
        [&] {
          const bool ok = QX_InifileWriteString("Loja", "Valor", "novo", path.c_str()) == 1;
          if (ok && written.empty()) written = Read(path);
          return ok;
        },
        [&](InjectedFault fault, std::uint64_t, bool ok, const std::vector<std::string>& texts) {
          if (fault == InjectedFault::kEintr || fault == InjectedFault::kShortWrite) {
            EXPECT_TRUE(ok) << "an interrupted call or a short write is carried on";
          }
          if (!ok) {
            EXPECT_FALSE(texts.empty()) << "a failed write without a text";
          }
          const bool exists = std::filesystem::exists(path);
          if (ok) {
            ASSERT_TRUE(exists);
            EXPECT_EQ(Read(path), written);
          } else if (exists) {
            // The old file, or the new one whole when only a step after the rename failed.
            const std::string now = Read(path);
            EXPECT_TRUE(now == written || (c.existing && now == kBefore)) << now;
          }
          EXPECT_TRUE(Others(folder, "kovra.ini").empty()) << "a temporary file left behind";
          // What this process reads is what the file says: a failed write was withdrawn from
          // the cache, unless its file went into place whole before a later step failed.
          const std::string before = c.existing ? "antigo" : "<def>";
          const std::string value = Get("Loja", "Valor", path);
          EXPECT_EQ(value, InFile(Read(path), "Valor"));
          EXPECT_TRUE(value == "novo" || (!ok && value == before)) << value;
          // The fault gone, the next write of another key does not carry a withdrawn value.
          ASSERT_EQ(QX_InifileWriteString("Loja", "Depois", "sim", path.c_str()), 1);
          const std::string after = Read(path);
          if (c.existing) {
            EXPECT_EQ(after.rfind("; kept comment\n", 0), 0u) << after;
          }
          EXPECT_EQ(Get("Loja", "Valor", path), value);
          EXPECT_EQ(InFile(after, "Valor"), value) << after;
          EXPECT_EQ(InFile(after, "Depois"), "sim") << after;
          EXPECT_EQ(Get("Loja", "Depois", path), "sim") << after;
        });
    EXPECT_GT(figures.calls_covered, 0u);
    std::printf("[ faults ] INI write, %-28s %3llu calls covered, %3llu faults injected\n", c.name,
                static_cast<unsigned long long>(figures.calls_covered),
                static_cast<unsigned long long>(figures.faults_injected));
  }
}

}  // namespace
