// The hub's protector interface against the stand-in protector, in library mode and in
// auxiliary-program mode (the same cases run both ways).
#include "protection/protector_client.h"

#include "protection/protected_values.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

#ifdef KOVRA_NVPI_DIR

namespace {

constexpr char kFormat[] = "GenericText_Internal";
// Written into nvpi.cfg as the configuration that QX_ProtectorInitialise is given.
constexpr char kKeyLine[] = "key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n";

enum class Mode { kLibrary, kAux };

class ProtectorClientTest : public qxpr::testing::TempDirTest,
                            public ::testing::WithParamInterface<Mode> {
 protected:
  // The client table must be installed before any QX_Protector* call. An empty program path
  // registers no auxiliary program, which selects library mode for the next load.
  void SetUp() override {
    TempDirTest::SetUp();
    QX_ProtectorInstall(QX_ProtectorClient());
    config_ = At("nvpi.cfg");
    Put(config_, kKeyLine);
    const std::string aux = GetParam() == Mode::kAux ? std::string(KOVRA_NVPI_DIR) + "/nvpiaux" : "";
    ASSERT_EQ(QX_ProtectorRegisterAux(aux.c_str()), 0);
  }
  // Releasing until a non-zero result undoes every reference-counted load a test left behind.
  // Clearing the program and the table lets the next test start from a clean process-wide state.
  void TearDown() override {
    while (QX_ProtectorRelease() == 0) {
    }
    QX_ProtectorRegisterAux("");
    QX_ProtectorInstall(nullptr);
    TempDirTest::TearDown();
  }

  void LoadAndInit() {
    ASSERT_EQ(QX_ProtectorLoad(KOVRA_NVPI_DIR, QX_NVPI_LOAD_MODE), 0);
    ASSERT_EQ(QX_ProtectorInitialise(config_.c_str()), 0);
  }

  // On failure the helper returns an empty string, so callers that care about the error pass `rc`.
  // On success the result is read up to its terminator.
  std::string Protect(const std::string& text, int capacity = 256, int* rc = nullptr) {
    std::vector<char> out(static_cast<std::size_t>(capacity));
    const int r = QX_ProtectorProtectText(out.data(), capacity, text.c_str(), kFormat);
    if (rc != nullptr) *rc = r;
    return r == 0 ? std::string(out.data()) : std::string();
  }
  std::string Access(const std::string& text, int capacity = 256, int* rc = nullptr) {
    std::vector<char> out(static_cast<std::size_t>(capacity));
    const int r = QX_ProtectorAccessText(out.data(), capacity, text.c_str(), kFormat);
    if (rc != nullptr) *rc = r;
    return r == 0 ? std::string(out.data()) : std::string();
  }

  std::string config_;
};

TEST_P(ProtectorClientTest, TextAndBinaryRoundTrip) {
  LoadAndInit();
  // The sealed text keeps the plain text's length. Only texts longer than 4 characters are
  // required to change, and the empty string must round-trip too.
  for (const std::string plain : {"4111111111111111", "Joao da Silva 123", "x", ""}) {
    const std::string sealed = Protect(plain);
    EXPECT_EQ(sealed.size(), plain.size());
    if (plain.size() > 4) {
      EXPECT_NE(sealed, plain);
    }
    EXPECT_EQ(Access(sealed), plain);
  }
  // The binary data includes zero and 0xFF bytes, and its lengths come back through the
  // out-pointers rather than a terminator.
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 0xFF, 0, 0x80};
  std::vector<std::uint8_t> sealed(64), back(64);
  int sealed_len = 0, back_len = 0;
  ASSERT_EQ(QX_ProtectorProtectBinary(sealed.data(), &sealed_len, 64, bytes.data(),
                                      static_cast<int>(bytes.size()), kFormat),
            0);
  ASSERT_EQ(QX_ProtectorAccessBinary(back.data(), &back_len, 64, sealed.data(), sealed_len, kFormat),
            0);
  back.resize(static_cast<std::size_t>(back_len));
  EXPECT_EQ(back, bytes);
}

TEST_P(ProtectorClientTest, AReplyThatFillsTheCapacityLeavesNoRoomForTheTerminator) {
  LoadAndInit();
  const std::string sealed = Protect("12345678");
  int rc = 0;
  // An 8-character reply into 8 bytes fails because text also needs its terminator, while 9 bytes
  // succeed.
  Access(sealed, 8, &rc);
  EXPECT_EQ(rc, QX_NVPI_ETOOSMALL);
  EXPECT_EQ(Access(sealed, 9), "12345678");
  std::vector<std::uint8_t> out(8);
  int n = 0;
  EXPECT_EQ(QX_ProtectorAccessText(reinterpret_cast<char*>(out.data()), 8, sealed.c_str(), kFormat),
            QX_NVPI_ETOOSMALL);
  const std::vector<std::uint8_t> eight(8, 'b');
  std::vector<std::uint8_t> b64(64);
  int b64_len = 0;
  ASSERT_EQ(QX_ProtectorProtectBinary(b64.data(), &b64_len, 64, eight.data(), 8, kFormat), 0);
  // Binary output has no terminator, so 8 bytes of result fit exactly into capacity 8.
  EXPECT_EQ(QX_ProtectorAccessBinary(out.data(), &n, 8, b64.data(), b64_len, kFormat), 0);
  EXPECT_EQ(n, 8);
}

TEST_P(ProtectorClientTest, LoadsCountAndTheLastReleaseUnloads) {
  LoadAndInit();
  // A second load of the same path only raises the count, and a different path is refused while
  // loaded. Initialise likewise accepts the same config again but not another one.
  EXPECT_EQ(QX_ProtectorLoad(KOVRA_NVPI_DIR, QX_NVPI_LOAD_MODE), 0);
  EXPECT_EQ(QX_ProtectorLoad("/elsewhere", QX_NVPI_LOAD_MODE), QX_NVPI_EINVAL);
  EXPECT_EQ(QX_ProtectorInitialise(config_.c_str()), 0);
  EXPECT_EQ(QX_ProtectorInitialise(At("other.cfg").c_str()), QX_NVPI_EINVAL);
  EXPECT_EQ(QX_ProtectorRelease(), 0);
  EXPECT_EQ(Access(Protect("5555")), "5555");  // still loaded
  // Two loads need two releases. After the last, calls give ENOTLOADED, a third release gives
  // QX_NVPI_EINVAL, and a fresh load works.
  EXPECT_EQ(QX_ProtectorRelease(), 0);
  int rc = 0;
  Protect("5555", 256, &rc);
  EXPECT_EQ(rc, QX_NVPI_ENOTLOADED);
  EXPECT_EQ(QX_ProtectorRelease(), QX_NVPI_EINVAL);
  LoadAndInit();  // and again from the start
  EXPECT_EQ(Access(Protect("77")), "77");
}

TEST_P(ProtectorClientTest, BadArgumentsAndTheProtectorsOwnErrors) {
  LoadAndInit();
  char out[32];
  int n = 0;
  // Null input or output gives QX_NVPI_EINVAL and negative sizes give QX_NVPI_ENEGATIVE; these are
  // checked before any request reaches the protector.
  EXPECT_EQ(QX_ProtectorProtectText(out, sizeof out, nullptr, kFormat), QX_NVPI_EINVAL);
  EXPECT_EQ(QX_ProtectorProtectText(nullptr, 4, "1", kFormat), QX_NVPI_EINVAL);
  EXPECT_EQ(QX_ProtectorProtectText(out, -1, "1", kFormat), QX_NVPI_ENEGATIVE);
  EXPECT_EQ(QX_ProtectorProtectBinary(out, &n, sizeof out, "1", -1, kFormat), QX_NVPI_ENEGATIVE);
  EXPECT_GT(QX_ProtectorProtectText(out, sizeof out, "1", "OtherFormat"), 0);  // passed on
}

// The module start of protected values over the real interface: voltage.ini, load, initialise,
// the self-test, protect and access, the end.
TEST_P(ProtectorClientTest, ModuleStartSelfTestAndValues) {
  const bool aux = GetParam() == Mode::kAux;
  // The module start registers the auxiliary program itself from HabilitaPipe, so any registration
  // from SetUp is cleared first.
  ASSERT_EQ(QX_ProtectorRegisterAux(""), 0);  // the start registers the program itself
  Put(At("voltage.ini"), std::string("[Geral]\nHabilita=1\nHabilitaPipe=") + (aux ? "1" : "0") +
                             "\nLibraryPath32=" KOVRA_NVPI_DIR "\nLibraryPath64=" KOVRA_NVPI_DIR
                             "\nConfigPath=" + config_ + "\n");
  char message[256] = "";
  ASSERT_EQ(BK_VoltageInicializa("Mirvak Hub", dir_.c_str(), message, sizeof message), QX_OK)
      << message;
  EXPECT_EQ(BK_VoltageModo(), 1);
  EXPECT_EQ(BK_VoltageWarmUp(message, sizeof message), QX_OK) << message;
  char sealed[64], back[64];
  ASSERT_EQ(BK_VoltageProtegeTexto(sealed, sizeof sealed, "11222333000181", message, sizeof message),
            QX_OK);
  EXPECT_STRNE(sealed, "11222333000181");
  ASSERT_EQ(BK_VoltageAcessaTexto(back, sizeof back, sealed, message, sizeof message), QX_OK);
  EXPECT_STREQ(back, "11222333000181");
  EXPECT_EQ(BK_VoltageFinaliza(), QX_OK);
  // Finalising released the one load the module start made, so there is nothing left to release.
  EXPECT_EQ(QX_ProtectorRelease(), QX_NVPI_EINVAL);  // the end released the only load
}

INSTANTIATE_TEST_SUITE_P(BothModes, ProtectorClientTest,
                         ::testing::Values(Mode::kLibrary, Mode::kAux),
                         [](const auto& info) {
                           return info.param == Mode::kLibrary ? "Library" : "AuxProgram";
                         });

// Unparameterised: SetUp registers no program and writes no config; each test chooses its own.
class ProtectorClientLoadTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    QX_ProtectorInstall(QX_ProtectorClient());
  }
  void TearDown() override {
    while (QX_ProtectorRelease() == 0) {
    }
    QX_ProtectorRegisterAux("");
    QX_ProtectorInstall(nullptr);
    TempDirTest::TearDown();
  }
};

TEST_F(ProtectorClientLoadTest, ALibraryOfAnotherVersionIsRefusedAndUnbound) {
  // A descriptor of version 6 is refused, and nothing stays bound: protect reports ENOTLOADED and
  // a proper load still succeeds.
  EXPECT_EQ(QX_ProtectorLoad(KOVRA_OLD_PROTECTOR, QX_NVPI_LOAD_MODE), -80074);
  char out[8];
  EXPECT_EQ(QX_ProtectorProtectText(out, sizeof out, "1", kFormat), QX_NVPI_ENOTLOADED);
  EXPECT_EQ(QX_ProtectorLoad(KOVRA_NVPI_DIR, QX_NVPI_LOAD_MODE), 0);  // nothing left behind
}

TEST_F(ProtectorClientLoadTest, GarbageShortOrOversizeRepliesFailTheSessionCleanly) {
  for (const char* how : {"garbage", "short", "oversize"}) {
    // The junk library reads the variable on each answer, so every loop pass sees its own kind of
    // bad reply during the session setup inside the load.
    ASSERT_EQ(setenv("KOVRA_JUNK_REPLY", how, 1), 0);
    EXPECT_EQ(QX_ProtectorLoad(KOVRA_JUNK_PROTECTOR, QX_NVPI_LOAD_MODE), -80074) << how;
    EXPECT_EQ(QX_ProtectorRelease(), QX_NVPI_EINVAL) << how;  // nothing stayed loaded
  }
  unsetenv("KOVRA_JUNK_REPLY");
}

TEST_F(ProtectorClientLoadTest, MissingLibraryOrProgramFailsTheLoad) {
  // A missing library and a missing registered program both fail with -80000 minus QX_ENOENT; load
  // mode 2 is rejected as QX_NVPI_EINVAL.
  EXPECT_EQ(QX_ProtectorLoad(At("none.so").c_str(), QX_NVPI_LOAD_MODE), -80000 - int{QX_ENOENT});
  ASSERT_EQ(QX_ProtectorRegisterAux(At("nvpiaux").c_str()), 0);
  EXPECT_EQ(QX_ProtectorLoad(KOVRA_NVPI_DIR, QX_NVPI_LOAD_MODE), -80000 - int{QX_ENOENT});
  EXPECT_EQ(QX_ProtectorLoad(KOVRA_NVPI_DIR, 2), QX_NVPI_EINVAL);
}

TEST_F(ProtectorClientLoadTest, SideFilesGoToTheLibraryOnly) {
  ASSERT_EQ(QX_ProtectorLoad(KOVRA_NVPI_DIR, QX_NVPI_LOAD_MODE), 0);
  EXPECT_EQ(QX_ProtectorSetLogFile(At("log.txt").c_str()), 0);
  ASSERT_EQ(QX_ProtectorRelease(), 0);
  ASSERT_EQ(QX_ProtectorRegisterAux(KOVRA_NVPI_DIR "/nvpiaux"), 0);
  ASSERT_EQ(QX_ProtectorLoad(KOVRA_NVPI_DIR, QX_NVPI_LOAD_MODE), 0);
  // The same log-file call that the library accepts is answered with QX_NVPI_ENOENTRY once an
  // auxiliary program is in use.
  EXPECT_EQ(QX_ProtectorSetLogFile(At("log.txt").c_str()), QX_NVPI_ENOENTRY);
}

}  // namespace

#endif  // KOVRA_NVPI_DIR
