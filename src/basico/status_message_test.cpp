/*
 * Checks the status message path: the 264-byte record layout, lowest-free numbering and its limit
 * of 250, concurrent writers in separate processes, the cut of formatted texts and the console
 * line on a terminal or not. StatusFileTest writes straight into a temporary folder through
 * EscreveArquivoStatus. StatusRootTest makes the test folder the installation root, installs the
 * trace sink and defines module 329. There a status message travels the full way to
 * tmp/arq_0000.msg, where TakeMessage reads and removes it.
 */
#include "basico/status_message.h"

#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basico/root_dir_fixture.h"
#include "basico/console_fixture.h"
#include "basico/kovra_path.h"
#include "basico/scrambled_ini.h"
#include "basico/short_name.h"
#include "basico/trace_sink.h"
#include "qxpr/current_dir.h"
#include "qxpr/environment.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

namespace fs = std::filesystem;

// Names in `folder`, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  // Directory order is unspecified; sorting lets results be compared with lists built from
  // Numbered.
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Numbered(int n) {
  char name[16];
  // Same pattern as the writer's final names: 7 gives arq_0007.msg.
  std::snprintf(name, sizeof name, "arq_%04d.msg", n);
  return name;
}

class StatusFileTest : public qxpr::testing::TempDirTest {
 protected:
  int Write(std::string_view name, std::string_view text, QX_RESULT expected = QX_OK) {
    // Stays -1 when the write fails, since the number is stored only on success.
    int number = -1;
    EXPECT_EQ(basico::EscreveArquivoStatus(dir_.c_str(), name, text, &number), expected);
    return number;
  }
};

TEST_F(StatusFileTest, RecordLayout) {
  // Each case is written, then its file is read back by the number the write returned. "nomelongo"
  // has 9 characters and keeps 8 with no zero byte; the 300-character text keeps its 256 'a's and
  // drops the 44 'b's.
  struct Case {
    std::string name;
    std::string text;
    std::string expected_name;  // 8 bytes
    std::string expected_text;  // 256 bytes
  } cases[] = {
      {"mirvak", "Falha na abertura", std::string("mirvak\0\0", 8),
       "Falha na abertura" + std::string(256 - 17, '\0')},
      {"nomelongo", "", "nomelong", std::string(256, '\0')},  // no terminators
      {"x", std::string(256, 'a') + std::string(44, 'b'), std::string("x") + std::string(7, '\0'),
       std::string(256, 'a')},
  };
  for (const Case& c : cases) {
    const int n = Write(c.name, c.text);
    const std::string bytes = Read(At(Numbered(n)));
    // Always 264 bytes, whatever the lengths given.
    ASSERT_EQ(bytes.size(), 264u);
    EXPECT_EQ(bytes.substr(0, 8), c.expected_name);
    EXPECT_EQ(bytes.substr(8), c.expected_text);
  }
}

TEST_F(StatusFileTest, TakesTheLowestFreeNumber) {
  EXPECT_EQ(Write("m", "a"), 0);
  EXPECT_EQ(Write("m", "b"), 1);
  EXPECT_EQ(Write("m", "c"), 2);
  fs::remove(At(Numbered(0)));  // the front end collected the first message
  // Number 0 is free again and lowest, so it is reused while 1 and 2 stay.
  EXPECT_EQ(Write("m", "d"), 0);
  EXPECT_EQ(Read(At(Numbered(0))).substr(8, 1), "d");
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{Numbered(0), Numbered(1), Numbered(2)}));
}

TEST_F(StatusFileTest, AllNamesTakenLosesTheMessageWithoutLeftovers) {
  // All 250 final names are taken, each holding "old".
  for (int n = 0; n < QX_STATUS_NUMEROS; ++n) Put(At(Numbered(n)), "old");
  Write("m", "perdida", QX_EEXIST);
  const std::vector<std::string> names = Names(dir_);
  // Still exactly 250 names: the lost message's temporary file was removed and no existing file
  // was replaced.
  EXPECT_EQ(names.size(), 250u);
  EXPECT_EQ(names.back(), Numbered(249));
  EXPECT_EQ(Read(At(Numbered(0))), "old");
  // A folder that is not there loses the message too.
  EXPECT_EQ(basico::EscreveArquivoStatus(At("nada").c_str(), "m", "x", nullptr), QX_ENOENT);
}

TEST_F(StatusFileTest, ConcurrentProcessesNeverLoseOrOverwriteAFile) {
  // Two forked children write 50 messages each at the same time. Each exits with its count of
  // failed writes, so a zero exit status means every write succeeded.
  constexpr int kPerProcess = 50;
  std::vector<pid_t> children;
  for (const char* who : {"p", "q"}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kPerProcess; ++i) {
        const std::string text = who + std::to_string(i);
        if (basico::EscreveArquivoStatus(dir_.c_str(), "m", text, nullptr) != QX_OK) ++failures;
      }
      // _exit ends the child without running the atexit handlers or static destructors it
      // inherited from the parent.
      _exit(failures);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> texts;
  const std::vector<std::string> names = Names(dir_);
  ASSERT_EQ(names.size(), 2u * kPerProcess);  // no temporary file left either
  // Numbers 0 to 99 are all used, in order, with no gap.
  for (int n = 0; n < 2 * kPerProcess; ++n) {
    ASSERT_EQ(names[n], Numbered(n));
    const std::string bytes = Read(At(names[n]));
    ASSERT_EQ(bytes.size(), 264u);
    // The text field is read up to its first zero byte; texts such as "p7" or "q49" are short, so
    // padding follows them. A set of 100 distinct texts shows that no file was overwritten.
    texts.insert(bytes.c_str() + 8);
  }
  EXPECT_EQ(texts.size(), 2u * kPerProcess);
}

TEST(StatusText, FormattedTextIsCutAt383) {
  // 400 'x's plus "-5" exceed 383 characters, so the cut falls inside the 'x's and the suffix is
  // gone.
  const QX_TEXTO_STATUS text = QX_TextoStatus("%s-%d", std::string(400, 'x').c_str(), 5);
  EXPECT_EQ(std::string(text.texto.data()), std::string(383, 'x'));
}

// On a terminal the line is drawn on row 22 and blanked again; anywhere else (a journal stream,
// a pipe) it is one plain line of an error, without control characters.
TEST(StatusConsole, DrawsTheLineAndBlanksItAgain) {
  // Cursor to row 22, column 0, then 80 spaces: the blanking written before and after the text.
  const std::string blank = "\033[22;0H" + std::string(80, ' ');
  const struct {
    bool terminal;
    std::string saida;
  } cases[] = {
      {true, blank + "\033[22;1H>> ERRO: Criacao do Semaforo. Digite Enter." + blank},
      {false, "<3>>> ERRO: Criacao do Semaforo. Digite Enter.\n"},
  };
  for (const auto& c : cases) {
    basico::testing::Console console(c.terminal);
    ASSERT_NE(console.out(), nullptr);
    basico::DesenhaLinhaStatus(console.out(), "Criacao do Semaforo");
    std::fflush(console.out());
    EXPECT_EQ(console.Le(c.saida.size()), c.saida) << c.terminal;
  }
}

// The test's folder is the installation root, with the framework's sink installed.
class StatusRootTest : public basico::testing::RootDirTest {
 protected:
  void SetUp() override {
    RootDirTest::SetUp();
    // Without the sink a status message writes no file, so every message in these tests depends on
    // this install.
    ASSERT_EQ(QX_TraceSinkInstala(0, 20, 0, nullptr, nullptr), QX_OK);
    // The module is process-wide state; defining it in each SetUp keeps an earlier test's module
    // or cached name out.
    BK_StatusDefineModulo(329, "Mirvak");
  }
  void TearDown() override {
    // Unset so a KOVTRACE value from one case does not turn the console on in the next test.
    QX_EnvSet("KOVTRACE", nullptr);
    QX_TraceSinkRemove();
    RootDirTest::TearDown();
  }

  // The one message file in tmp, removed after reading ("" when there is none).
  std::string TakeMessage() {
    // tmp is created only by the first message, so its absence means there is no message.
    if (!fs::exists(At("tmp"))) return "";
    const std::vector<std::string> names = Names(At("tmp"));
    if (names.empty()) return "";
    // Each test takes and removes its message before sending the next, so only arq_0000.msg can be
    // present.
    EXPECT_EQ(names, std::vector<std::string>{Numbered(0)});
    const std::string bytes = Read(At("tmp/" + names[0]));
    fs::remove(At("tmp/" + names[0]));
    return bytes;
  }
};

TEST_F(StatusRootTest, ShortNameOfTheModule) {
  // 5 without a name falls back to "005". 1 000 000 000 is above the numbered limit, so
  // Desconhecido is cut to 8 bytes as "Desconhe". With the file present, its lowercase "mirvak"
  // wins over the default.
  struct Case {
    int number;
    const char* default_name;
    bool name_file;
    std::string expected;  // 8 bytes
  } cases[] = {
      {329, "Mirvak", false, std::string("Mirvak\0\0", 8)},
      {5, nullptr, false, std::string("005\0\0\0\0\0", 8)},
      {1'000'000'000, "", false, "Desconhe"},
      {329, "Mirvak", true, std::string("mirvak\0\0", 8)},
  };
  // The file case must come last: once comuniccnf.bin exists, module 329 would read "mirvak" in
  // the first case too.
  for (const Case& c : cases) {
    if (c.name_file) {
      std::string plain = "[nomecurtoimutavel]\r\n329=mirvak\r\n";
      ASSERT_EQ(BK_IniCifradaCodifica(reinterpret_cast<std::uint8_t*>(plain.data()), plain.size(),
                                      BK_INICIFRADA_CHAVE),
                QX_OK);
      fs::create_directories(At("aplic.win"));
      Put(At("aplic.win/comuniccnf.bin"), plain);
    }
    // Define clears the cached name, so this message reads the short name again for the new case.
    BK_StatusDefineModulo(c.number, c.default_name);
    QX_MensagemStatus("MIRVAK", "f", "x", 1, "texto");
    EXPECT_EQ(TakeMessage().substr(0, 8), c.expected) << c.number;
  }
}

TEST_F(StatusRootTest, ConsoleLineOnlyWithKovtraceOn) {
  // Only exactly "ON" turns the console on; "ONONONONON" is too long for the 9-byte switch buffer.
  struct Case {
    const char* value;  // null: unset
    bool console;
  } cases[] = {
      {nullptr, false}, {"ON", true}, {"on", false}, {"ON ", false}, {"", false},
      {"ONONONONON", false},  // longer than 8 characters
  };
  for (const Case& c : cases) {
    QX_EnvSet("KOVTRACE", c.value);
    EXPECT_EQ(QX_TraceConsoleLigado(), c.console) << (c.value ? c.value : "(unset)");
    // Captured stdout may not be a terminal, and the drawn line and the journal line differ, so
    // the test looks for the text rather than an exact output.
    testing::internal::CaptureStdout();
    env_lin_status("Falha geral");
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.find(">> ERRO: Falha geral. Digite Enter.") != std::string::npos,
              c.console);
    if (!c.console) {
      EXPECT_EQ(console, "");
    }
    // The status message is written either way.
    EXPECT_EQ(TakeMessage().substr(8, 12), std::string("Falha geral") + '\0');
  }
}

TEST_F(StatusRootTest, FatalDisplayOutsideOneToNineReturns) {
  // -1 and 256 become bytes 255 and 0, so all four codes fall outside 1..9 and neither exit nor
  // write.
  for (int code : {0, 10, 256, -1}) QX_DisplayFatal(code);
  EXPECT_EQ(TakeMessage(), "");
  EXPECT_EQ(QX_DisplayFatalTexto(0), nullptr);
  EXPECT_STREQ(QX_DisplayFatalTexto(1), "ERRO: Open do arquivo de log de transacoes");
}

TEST_F(StatusRootTest, FatalDisplayEndsTheProcessWithTheCode) {
  // The death test runs QX_DisplayFatal in a child process; the message file the child writes
  // before exiting stays in tmp for the parent to read.
  EXPECT_EXIT(QX_DisplayFatal(9), testing::ExitedWithCode(9), "");
  EXPECT_EQ(TakeMessage().substr(8, 26), std::string("ERRO: Criacao do Semaforo") + '\0');
  // 260 keeps its low byte 4: exit status 4 and the text of code 4.
  EXPECT_EXIT(QX_DisplayFatal(256 + 4), testing::ExitedWithCode(4), "");  // one byte of it
  EXPECT_EQ(TakeMessage().substr(8, 47),
            std::string("ERRO: Gravacao do arquivo de log de transacoes") + '\0');
}

}  // namespace
