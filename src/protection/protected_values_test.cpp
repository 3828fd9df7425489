/*
 * Tests for the protected-values module against a fake protector that SetUp installs with
 * QX_ProtectorInstall. The fake turns values into base-64, so every protected form is known ahead
 * of time. It returns the codes a test sets and records the paths, mode and format it was handed.
 * Each test writes voltage.ini into its temporary folder, starts the module and then checks the
 * result, the mode, the caller's message and what the fake recorded. TearDown finishes the module
 * before uninstalling the fake, so no mode or loaded protector carries over to the next test.
 */
#include "protection/protected_values.h"

#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "protection/protector.h"
#include "qxpr/temp_dir_fixture.h"
#include "qxpr/trace.h"

namespace {

// A protector that protects by base-64 encoding, answers with the codes a test sets, and
// records what it was asked.
struct Fake {
  // Each code is what the matching protector call returns; 0 makes that call succeed.
  int register_rc = 0, load_rc = 0, debug_rc = 0, log_rc = 0, init_rc = 0;
  int protect_rc = 0, access_rc = 0;
  bool identity = false;        // protect hands back its input
  bool corrupt_access = false;  // access flips the first byte of its result
  // Lets a test make a binary reply report more bytes than the room it was given, which CallBinary
  // must refuse.
  int claim_extra = 0;          // bytes a binary call claims beyond what it wrote
  std::vector<std::string> calls;
  // Each holds the last argument of its call, so a later call overwrites an earlier one (a failed
  // start's registration of "" clears `registered`).
  std::string registered, loaded, debug_file, log_file, config, format;
  int load_mode = 0, releases = 0;
};
// The fake is a single global because the ops table holds captureless lambdas, which cannot reach
// per-test state; SetUp resets it to defaults.
Fake fake;

// The first call, with no buffer, only learns the size needed; the second writes into it, and `n`
// then counts the characters written, so the resize trims the spare byte.
std::vector<unsigned char> Encode(const void* in, int length) {
  std::size_t n = 0;
  mbedtls_base64_encode(nullptr, 0, &n, static_cast<const unsigned char*>(in), length);
  std::vector<unsigned char> out(n);
  mbedtls_base64_encode(out.data(), out.size(), &n, static_cast<const unsigned char*>(in), length);
  out.resize(n);
  return out;
}

// A base-64 text always decodes to fewer bytes than its length, so `length + 1` bytes is always
// enough room.
std::vector<unsigned char> Decode(const void* in, int length) {
  std::vector<unsigned char> out(static_cast<std::size_t>(length) + 1);
  std::size_t n = 0;
  mbedtls_base64_decode(out.data(), out.size(), &n, static_cast<const unsigned char*>(in), length);
  out.resize(n);
  return out;
}

// Hands `value` back as a protector does: -80105 when it does not fit (with the NUL for text).
int Reply(const std::vector<unsigned char>& value, void* out, int* out_length, int capacity,
          bool text) {
  // A text reply needs one more byte for its NUL; a binary reply may fill the buffer exactly (5
  // bytes give 8 characters in an 8-byte buffer).
  const int n = static_cast<int>(value.size());
  if (n + (text ? 1 : 0) > capacity) return QX_NVPI_ETOOSMALL;
  std::memcpy(out, value.data(), value.size());
  // The NUL is written only when there is room, so an exactly full binary reply stays
  // unterminated.
  if (n < capacity) static_cast<unsigned char*>(out)[n] = 0;
  // Text calls pass no length pointer, so `claim_extra` only affects binary calls.
  if (out_length != nullptr) *out_length = n + fake.claim_extra;
  return 0;
}

int Protect(void* out, int* out_length, int cap, const void* in, int length, const char* format,
            bool text) {
  // The format is recorded before the failure code is checked, so an empty `format` shows that no
  // request reached the protector at all.
  fake.format = format;
  if (fake.protect_rc != 0) return fake.protect_rc;
  const auto* bytes = static_cast<const unsigned char*>(in);
  return Reply(
      fake.identity ? std::vector<unsigned char>(bytes, bytes + length) : Encode(in, length), out,
      out_length, cap, text);
}

int Access(void* out, int* out_length, int cap, const void* in, int length, const char* format,
           bool text) {
  fake.format = format;
  if (fake.access_rc != 0) return fake.access_rc;
  std::vector<unsigned char> value = Decode(in, length);
  // Flipping the lowest bit of the first byte makes the accessed value differ from what was
  // protected, which trips the warm-up's decryption check.
  if (fake.corrupt_access && !value.empty()) value[0] ^= 1;
  return Reply(value, out, out_length, cap, text);
}

// The table is built by position, so each lambda's place decides which protector call it answers.
const QX_PROTECTOR_OPS kFakeOps{
    [](const char* p) {
      fake.registered = p;
      return fake.register_rc;
    },
    [](const char* p, int mode) {
      fake.loaded = p;
      fake.load_mode = mode;
      return fake.load_rc;
    },
    [](const char* p) {
      fake.log_file = p;
      return fake.log_rc;
    },
    [](const char* p) {
      fake.debug_file = p;
      return fake.debug_rc;
    },
    [](const char* p) {
      fake.config = p;
      return fake.init_rc;
    },
    [](char* out, int cap, const char* text, const char* f) {
      // The text calls measure their input with strlen and ask Reply to leave room for the NUL.
      return Protect(out, nullptr, cap, text, static_cast<int>(std::strlen(text)), f, true);
    },
    [](char* out, int cap, const char* text, const char* f) {
      return Access(out, nullptr, cap, text, static_cast<int>(std::strlen(text)), f, true);
    },
    [](void* out, int* n, int cap, const void* in, int len, const char* f) {
      return Protect(out, n, cap, in, len, f, false);
    },
    [](void* out, int* n, int cap, const void* in, int len, const char* f) {
      return Access(out, n, cap, in, len, f, false);
    },
    [] { return ++fake.releases, 0; },
};

// Collects the texts of trace records of one category.
struct TraceCapture : QX_TRACESINK {
  // Registers itself as the trace sink for its whole lifetime; the destructor unregisters it
  // again.
  explicit TraceCapture(std::string category)
      : QX_TRACESINK{&Capture}, category(std::move(category)) {
    QX_TraceRegisterSink(this);
  }
  ~TraceCapture() { QX_TraceRegisterSink(nullptr); }
  static QX_RESULT Capture(const QX_TRACEMSG* record, QX_TRACESINK* sink) {
    // The cast is valid because the only sink ever registered here is `this`.
    auto* self = static_cast<TraceCapture*>(sink);
    if (self->category == record->category) self->texts.emplace_back(record->message);
    return QX_OK;
  }
  std::string category;
  std::vector<std::string> texts;
};

class ProtectedValuesTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The fake is reset before it is installed, so no test sees codes or records left by another.
    fake = Fake{};
    QX_ProtectorInstall(&kFakeOps);
  }
  void TearDown() override {
    // The module is finished while the fake is still installed, so its release is counted by the
    // fake.
    BK_VoltageFinaliza();
    QX_ProtectorInstall(nullptr);
    TempDirTest::TearDown();
  }

  // Writes voltage.ini with `text`, "$D" standing for the test's folder.
  void Settings(std::string text) {
    // Every "$D" becomes the test folder, so the settings can name paths inside it.
    for (std::size_t at; (at = text.find("$D")) != std::string::npos;) text.replace(at, 2, dir_);
    Put(At("voltage.ini"), text);
  }

  // The default module name has a blank and upper case, which the run name turns into
  // "mirvak_hub".
  QX_RESULT Start(const char* module = "Mirvak Hub") {
    return BK_VoltageInicializa(module, dir_.c_str(), message_, sizeof message_);
  }

  // Starts in mode 1 with the library loaded directly.
  void StartMode1() {
    Settings("[Geral]\nHabilita=1\nLibraryPath32=$D/lib\nConfigPath=$D/cfg\n");
    // A failed ASSERT here only leaves this helper; the calling test keeps running.
    ASSERT_EQ(Start(), QX_OK) << message_;
  }

  std::string Expand(std::string text) const {
    for (std::size_t at; (at = text.find("$D")) != std::string::npos;) text.replace(at, 2, dir_);
    return text;
  }

  // Starts non-empty so the tests can see that each call clears or overwrites the message.
  char message_[256] = "untouched";
};

TEST(VoltageRunNameTest, ModuleNameAndTimeFoldedWithBlanksReplaced) {
  // 7000000 nanoseconds become "007" milliseconds at the end of the name.
  const QX_TIME t{2024, 6, 6, 5, 9, 30, 5, 7000000};
  struct Case {
    const char* module;
    const char* expected;
  } cases[] = {
      {"Mirvak HUB 2", "mirvak_hub_2_20240606093005007"},
      {nullptr, "unknown_20240606093005007"},
      {"", "unknown_20240606093005007"},
      {"M\xC3\x93"
       "dulo",
       "m\xC3\x93"
       "dulo_20240606093005007"},  // only ASCII letters fold
  };
  for (const Case& c : cases) {
    char out[64];
    ASSERT_EQ(protection::VoltageRunName(c.module, t, out), QX_OK);
    EXPECT_STREQ(out, c.expected);
  }
  // "mirvak_" plus the 17 digits of the time needs 24 characters and a NUL, more than 20 bytes, so
  // the call fails and leaves the buffer empty.
  char small[20] = "x";
  EXPECT_EQ(protection::VoltageRunName("Mirvak", t, small), QX_ENAMETOOLONG);
  EXPECT_STREQ(small, "");
}

TEST_F(ProtectedValuesTest, StartSetsTheModeFromTheSettings) {
  struct Case {
    const char* settings;
    QX_RESULT rc;
    int mode;
    const char* message;
  } cases[] = {
      {"", BK_VOLTAGE_DESABILITADO, 0, "Voltage: Desabilitado."},
      {"[Geral]\nHabilita=0\n", BK_VOLTAGE_DESABILITADO, 0, "Voltage: Desabilitado."},
      {"[Geral]\nHabilita=-1\n", BK_VOLTAGE_DESABILITADO, 0, "Voltage: Desabilitado."},
      {"[Geral]\nHabilita=1\n", QX_OK, 1, ""},
      {"[Geral]\nHabilita=2\n", QX_OK, 2, ""},
      {"[Geral]\nHabilita=7\n", QX_OK, 2, ""},
  };
  // The cases can share one fixture because each start first finishes the previous one.
  // "Habilita=7" maps to mode 2, and a missing or non-positive value maps to 0.
  for (const Case& c : cases) {
    Settings(c.settings);
    EXPECT_EQ(Start(), c.rc) << c.settings;
    EXPECT_EQ(BK_VoltageModo(), c.mode) << c.settings;
    EXPECT_STREQ(message_, c.message) << c.settings;
  }
}

TEST_F(ProtectedValuesTest, StartLoadsAndInitialisesTheLibrary) {
  StartMode1();
  EXPECT_EQ(fake.loaded, dir_ + "/lib");
  EXPECT_EQ(fake.load_mode, QX_NVPI_LOAD_MODE);
  EXPECT_EQ(fake.config, dir_ + "/cfg");
  EXPECT_EQ(fake.registered, "");  // no auxiliary program without HabilitaPipe
  EXPECT_EQ(fake.debug_file, "");
  EXPECT_EQ(fake.log_file, "");
  EXPECT_EQ(BK_VoltageFinaliza(), QX_OK);
  EXPECT_EQ(fake.releases, 1);
  EXPECT_EQ(BK_VoltageModo(), 0);
  // The second finish finds the mode already at 0 and releases nothing.
  EXPECT_EQ(BK_VoltageFinaliza(), QX_OK);
  EXPECT_EQ(fake.releases, 1);
}

TEST_F(ProtectedValuesTest, StartWithoutSettingsDirectory) {
  EXPECT_EQ(BK_VoltageInicializa("m", nullptr, message_, sizeof message_), QX_EINVAL);
  EXPECT_STREQ(message_, "Voltage: Sem diretorio de configuracao.");
  // A null message with size 0 is accepted; only the result reports the failure.
  EXPECT_EQ(BK_VoltageInicializa("m", "", nullptr, 0), QX_EINVAL);
  EXPECT_TRUE(fake.loaded.empty());
}

TEST_F(ProtectedValuesTest, StartThroughTheAuxiliaryProgram) {
  std::filesystem::create_directory(At("lib"));
  // The empty file stands in for the auxiliary program beside the 64-bit library.
  Put(At("lib/nvpiaux"), "");
  // HabilitaPipe values 1 and 2 both take LibraryPath64 and go through the auxiliary program.
  for (const char* pipe : {"1", "2"}) {
    fake = Fake{};
    Settings(std::string("[Geral]\nHabilita=1\nHabilitaPipe=") + pipe +
             "\nLibraryPath32=$D/lib32/x.so\nLibraryPath64=$D/lib/libnvpidyn.so\n");
    EXPECT_EQ(Start(), QX_OK) << message_;
    EXPECT_EQ(fake.registered, At("lib/nvpiaux"));
    EXPECT_EQ(fake.loaded, At("lib/libnvpidyn.so"));
  }
  // A start that fails after the registration takes it back.
  fake = Fake{};
  // With the load failing after registration, the start registers "" again, which overwrites
  // `registered`.
  fake.load_rc = -1;
  EXPECT_EQ(Start(), QX_EFAULT);
  EXPECT_EQ(fake.registered, "");
  // A library path that names the directory itself finds the program inside it.
  fake = Fake{};
  // The path names a directory, so the program is looked for inside it instead of beside it.
  Settings("[Geral]\nHabilita=1\nHabilitaPipe=1\nLibraryPath64=$D/lib\n");
  EXPECT_EQ(Start(), QX_OK) << message_;
  EXPECT_EQ(fake.registered, At("lib/nvpiaux"));
}

TEST_F(ProtectedValuesTest, StartFailuresLeaveTheModeOff) {
  std::filesystem::create_directory(At("lib"));
  Put(At("lib/nvpiaux"), "");
  const std::string pipe = "[Geral]\nHabilita=2\nHabilitaPipe=1\nLibraryPath64=$D/lib/x.so\n";
  const std::string direct = "[Geral]\nHabilita=2\nLibraryPath32=$D/lib\nConfigPath=$D/cfg\n";
  struct Case {
    std::string settings;
    void (*arrange)();
    QX_RESULT rc;
    const char* message;
    int releases;
  } cases[] = {
      {"[Geral]\nHabilita=1\nHabilitaPipe=1\nLibraryPath64=$D/none/x.so\n", [] {}, QX_ENOENT,
       "Voltage: Erro ao localizar o executavel do pipe em '$D/none/nvpiaux'.", 0},
      {pipe, [] { fake.register_rc = -7; }, QX_EPIPE,
       "Voltage: Erro '-7' ao configurar o executavel '$D/lib/nvpiaux' para o pipe.", 0},
      {direct, [] { fake.load_rc = QX_NVPI_ENOTLOADED; }, QX_EFAULT,
       "Voltage: Erro '-80049' ao carregar DLL '$D/lib'.", 0},
      {direct, [] { fake.init_rc = -5; }, QX_EHOSTDOWN,
       "Voltage: Erro '-5' iniciar a biblioteca '$D/cfg'.", 1},
  };
  for (const Case& c : cases) {
    fake = Fake{};
    c.arrange();
    Settings(c.settings);
    EXPECT_EQ(Start(), c.rc) << c.message;
    EXPECT_EQ(message_, Expand(c.message));
    EXPECT_EQ(BK_VoltageModo(), 0) << c.message;
    EXPECT_EQ(fake.releases, c.releases) << c.message;
  }
}

TEST_F(ProtectedValuesTest, NoProtectorInstalledFailsTheLoad) {
  // With no protector installed, the load fails with the same code the fake returns for
  // QX_NVPI_ENOTLOADED.
  QX_ProtectorInstall(nullptr);
  Settings("[Geral]\nHabilita=1\nLibraryPath32=/opt/p\n");
  EXPECT_EQ(Start(), QX_EFAULT);
  EXPECT_STREQ(message_, "Voltage: Erro '-80049' ao carregar DLL '/opt/p'.");
}

TEST_F(ProtectedValuesTest, MessagesAreCutAtOneHundredCharacters) {
  // A 300-character library path makes the load failure message run far past the 100-character
  // limit.
  Settings("[Geral]\nHabilita=1\nLibraryPath32=/" + std::string(300, 'p') + "\n");
  fake.load_rc = -1;
  EXPECT_EQ(Start(), QX_EFAULT);
  EXPECT_EQ(std::strlen(message_), BK_VOLTAGE_MENSAGEM_MAX);
  EXPECT_EQ(std::string(message_).rfind("Voltage: Erro '-1' ao carregar DLL '/ppp", 0), 0u);
  char tiny[8];
  // An 8-byte buffer keeps the first 7 characters and the NUL.
  EXPECT_EQ(BK_VoltageInicializa("m", dir_.c_str(), tiny, sizeof tiny), QX_EFAULT);
  EXPECT_STREQ(tiny, "Voltage");
}

TEST_F(ProtectedValuesTest, DebugAndLogFilesNamedAfterTheRun) {
  // Only "logs" exists beforehand; "dbg/deep" must be created together with its parent.
  std::filesystem::create_directories(At("logs"));
  Settings(
      "[Geral]\nHabilita=1\n[Debug]\nHabilita=1\nPath=$D/dbg/deep\n"
      "[Log]\nHabilita=1\nPath=$D/logs\n");
  ASSERT_EQ(Start("Mirvak Hub"), QX_OK) << message_;
  EXPECT_TRUE(std::filesystem::is_directory(At("dbg/deep")));  // created
  // The 17 digits are the start time in the run name.
  EXPECT_TRUE(std::regex_match(fake.debug_file,
                               std::regex(dir_ + "/dbg/deep/mirvak_hub_[0-9]{17}_dbg\\.txt")))
      << fake.debug_file;
  EXPECT_TRUE(
      std::regex_match(fake.log_file, std::regex(dir_ + "/logs/mirvak_hub_[0-9]{17}_log\\.txt")))
      << fake.log_file;
}

TEST_F(ProtectedValuesTest, DebugAndLogFailuresAreTracedAndDoNotStopTheStart) {
  Put(At("afile"), "x");
  // The Debug path names a file, which fails the directory check. The Log path names the test
  // folder, which passes, but the fake then refuses the hand-over with -9.
  Settings(
      "[Geral]\nHabilita=1\n[Debug]\nHabilita=1\nPath=$D/afile\n"
      "[Log]\nHabilita=1\nPath=$D\n");
  fake.log_rc = -9;
  TraceCapture traces("protection/voltage");
  ASSERT_EQ(Start(), QX_OK);
  EXPECT_STREQ(message_, "");
  EXPECT_EQ(BK_VoltageModo(), 1);
  EXPECT_EQ(fake.debug_file, "");  // never handed over
  // Both failures are traced in order, debug first, and the start still succeeds with an empty
  // message.
  ASSERT_EQ(traces.texts.size(), 2u);
  EXPECT_EQ(traces.texts[0], Expand("Voltage: Erro 'QX_ENOTDIR'. Diretorio '$D/afile' invalido "
                                    "para Debug."));
  EXPECT_EQ(traces.texts[1],
            "Voltage: Erro '-9' ao preparar arquivo '" + fake.log_file + "' de Log.");
}

TEST_F(ProtectedValuesTest, ModeOffRefusesEveryOperation) {
  // No start has happened, so the mode is 0; the text output is emptied even though the call is
  // refused.
  char out[64] = "x";
  std::size_t n = 99;
  EXPECT_EQ(BK_VoltageProtegeTexto(out, sizeof out, "4111", message_, sizeof message_), QX_ENAVAIL);
  EXPECT_STREQ(message_, "Voltage: Desabilitado.");
  EXPECT_STREQ(out, "");
  EXPECT_EQ(BK_VoltageAcessaTexto(out, sizeof out, "NDExMQ==", nullptr, 0), QX_ENAVAIL);
  EXPECT_EQ(BK_VoltageProtegeBinario(out, &n, sizeof out, "4111", 4, nullptr, 0), QX_ENAVAIL);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(BK_VoltageAcessaBinario(out, &n, sizeof out, "NDExMQ==", 8, nullptr, 0), QX_ENAVAIL);
  EXPECT_EQ(BK_VoltageWarmUp(message_, sizeof message_), QX_ENAVAIL);
  EXPECT_TRUE(fake.format.empty());  // nothing reached the protector
}

TEST_F(ProtectedValuesTest, TextAndBinaryRoundTripsNameTheFormat) {
  StartMode1();
  char protected_text[32];
  char back[32];
  // 16 digits give 24 base-64 characters, which fit with the NUL in 32 bytes.
  ASSERT_EQ(BK_VoltageProtegeTexto(protected_text, sizeof protected_text, "4111111111111111",
                                   message_, sizeof message_),
            QX_OK);
  EXPECT_STREQ(protected_text, "NDExMTExMTExMTExMTExMQ==");
  EXPECT_STREQ(message_, "");
  EXPECT_EQ(fake.format, "GenericText_Internal");
  ASSERT_EQ(BK_VoltageAcessaTexto(back, sizeof back, protected_text, nullptr, 0), QX_OK);
  EXPECT_STREQ(back, "4111111111111111");

  const unsigned char value[5] = {0, 1, 2, 0xFF, 0};
  unsigned char sealed[8];
  unsigned char opened[5];
  std::size_t sealed_n = 0;
  std::size_t opened_n = 0;
  ASSERT_EQ(
      BK_VoltageProtegeBinario(sealed, &sealed_n, sizeof sealed, value, sizeof value, nullptr, 0),
      QX_OK);
  EXPECT_EQ(sealed_n, 8u);  // exactly full: a binary reply needs no terminator
  ASSERT_EQ(BK_VoltageAcessaBinario(opened, &opened_n, sizeof opened, sealed, sealed_n, nullptr, 0),
            QX_OK);
  EXPECT_EQ(opened_n, 5u);
  EXPECT_EQ(std::memcmp(opened, value, 5), 0);
}

TEST_F(ProtectedValuesTest, ProtectorFailuresBecomeFaultsWithTheirCode) {
  StartMode1();
  fake.protect_rc = -80105;
  fake.access_rc = 4242;
  // Each call with its expected message; a failed binary call reports no output.
  using Call = QX_RESULT (*)(char* message, std::size_t size);
  struct Case {
    Call call;
    const char* message;
  } cases[] = {
      {[](char* m, std::size_t s) {
         char out[16];
         return BK_VoltageProtegeTexto(out, sizeof out, "1", m, s);
       },
       "Voltage: Erro '-80105' ao proteger texto."},
      {[](char* m, std::size_t s) {
         char out[16];
         return BK_VoltageAcessaTexto(out, sizeof out, "MQ==", m, s);
       },
       "Voltage: Erro '4242' ao acessar texto."},
      {[](char* m, std::size_t s) {
         char out[16];
         std::size_t n = 7;
         const QX_RESULT rc = BK_VoltageProtegeBinario(out, &n, sizeof out, "1", 1, m, s);
         // Returning QX_OK when `n` was not reset to 0 makes the expectation fail.
         return n == 0 ? rc : QX_OK;
       },
       "Voltage: Erro '-80105' ao proteger binario."},
      {[](char* m, std::size_t s) {
         char out[16];
         std::size_t n = 7;
         const QX_RESULT rc = BK_VoltageAcessaBinario(out, &n, sizeof out, "MQ==", 4, m, s);
         return n == 0 ? rc : QX_OK;
       },
       "Voltage: Erro '4242' ao acessar binario."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(message_, sizeof message_), QX_EFAULT) << c.message;
    EXPECT_STREQ(message_, c.message);
  }
}

TEST_F(ProtectedValuesTest, BadArgumentsAndOverlongRepliesAreRefused) {
  StartMode1();
  char out[16];
  std::size_t n = 0;
  EXPECT_EQ(BK_VoltageProtegeTexto(nullptr, 4, "1", nullptr, 0), QX_EINVAL);
  EXPECT_EQ(BK_VoltageProtegeTexto(out, 0, "1", nullptr, 0), QX_EINVAL);
  EXPECT_EQ(BK_VoltageAcessaTexto(out, sizeof out, nullptr, message_, sizeof message_), QX_EINVAL);
  EXPECT_STREQ(message_, "Voltage: Parametros invalidos.");
  EXPECT_EQ(BK_VoltageProtegeBinario(out, nullptr, sizeof out, "1", 1, nullptr, 0), QX_EINVAL);
  EXPECT_EQ(BK_VoltageAcessaBinario(out, &n, sizeof out, nullptr, 3, nullptr, 0), QX_EINVAL);
  // 2^31 is above INT_MAX, so the call is refused before the two-byte input is ever read.
  EXPECT_EQ(BK_VoltageProtegeBinario(out, &n, sizeof out, "1", std::size_t{1} << 31, nullptr, 0),
            QX_EINVAL);

  fake.claim_extra = 100;  // a protector claiming more than the room it was given
  // "1" becomes "MQ==", 4 bytes; the claimed 104 exceed the 16 bytes of room, so the call fails
  // with QX_NVPI_ETOOSMALL.
  EXPECT_EQ(BK_VoltageProtegeBinario(out, &n, sizeof out, "1", 1, message_, sizeof message_),
            QX_EFAULT);
  EXPECT_STREQ(message_, "Voltage: Erro '-80105' ao proteger binario.");
  EXPECT_EQ(n, 0u);
}

TEST_F(ProtectedValuesTest, WarmUpChecksBothDirections) {
  // The 32-byte probe becomes 44 base-64 bytes, exactly the room the warm-up gives the protected
  // value.
  StartMode1();
  struct Case {
    void (*arrange)();
    QX_RESULT rc;
    const char* message;
  } cases[] = {
      {[] {}, QX_OK, ""},
      {[] { fake.identity = true; }, QX_ENOSYS, "Voltage: Erro na criptografia do Voltage."},
      {[] { fake.corrupt_access = true; }, QX_ENOSYS,
       "Voltage: Erro na decriptografia do Voltage."},
      {[] { fake.protect_rc = -3; }, QX_EFAULT, "Voltage: Erro '-3' ao proteger binario."},
      {[] { fake.access_rc = -4; }, QX_EFAULT, "Voltage: Erro '-4' ao acessar binario."},
  };
  for (const Case& c : cases) {
    // The fake is not reset between cases, so each case clears the switches the previous one set.
    fake.identity = fake.corrupt_access = false;
    fake.protect_rc = fake.access_rc = 0;
    c.arrange();
    EXPECT_EQ(BK_VoltageWarmUp(message_, sizeof message_), c.rc) << c.message;
    EXPECT_STREQ(message_, c.message);
  }
  // Failing protect, access or warm-up calls never touch the mode; only a start or a finish
  // changes it.
  EXPECT_EQ(BK_VoltageModo(), 1);  // a failing operation leaves the mode alone
}

}  // namespace
