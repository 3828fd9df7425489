/*
 * Checks the scrambling chain against hand-worked bytes and round trips, its refusal of short keys
 * and null bytes, and reading and writing a scrambled INI file through the INI front end once it
 * is opened. It also checks the removal of aged left-over work files. The file tests run in the
 * temporary folder of TempDirTest. Aged back-dates files against the one instant now_, and that
 * same instant is passed to BK_IniCifradaLimpaSobras, so ages compare exactly.
 */
#include "basico/scrambled_ini.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/current_dir.h"
#include "qxpr/inifile.h"
#include "qxpr/inifile_cache.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Scrambles with the installation key unless told otherwise; a refused key is reported through
// EXPECT_EQ, and the bytes are returned unchanged.
std::string Scrambled(std::string_view plain, const char* key = BK_INICIFRADA_CHAVE) {
  std::vector<std::uint8_t> bytes = Bytes(plain);
  EXPECT_EQ(BK_IniCifradaCodifica(bytes.data(), bytes.size(), key), QX_OK);
  return {bytes.begin(), bytes.end()};
}

// Two lowercase digits per byte, high nibble first, so a byte of 0x4f gives "4f".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

TEST(ScrambledIniChainTest, KnownBytesAndRoundTrip) {
  // Worked out by hand from the chain: prev starts at 13 and follows the stored bytes.
  EXPECT_EQ(Hex(Scrambled("[a]\nx=1\n")), "6698d9e5309c04a3");

  // Covering all 256 byte values shows that the chain's subtraction and addition mod 256 invert
  // each other for every value.
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::string texts[] = {"", "x", "[nomecurtoimutavel]\r\n329=mirvak\r\n", every_byte};
  // The second key is longer than 8 characters and is accepted; only its first 8 take part in the
  // chain.
  for (const char* key : {BK_INICIFRADA_CHAVE, "abcdefghEXTRA"}) {
    for (const std::string& plain : texts) {
      std::vector<std::uint8_t> bytes = Bytes(Scrambled(plain, key));
      // Empty text scrambles to empty text, so only non-empty texts must change.
      if (!plain.empty()) {
        EXPECT_NE(std::string(bytes.begin(), bytes.end()), plain);
      }
      ASSERT_EQ(BK_IniCifradaDecodifica(bytes.data(), bytes.size(), key), QX_OK);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), plain) << key;
    }
  }
}

TEST(ScrambledIniChainTest, RefusesShortKeysAndMissingBytes) {
  std::uint8_t byte = 'a';
  // A null key, an empty key and a 7-character key are all refused, and byte must stay 'a'.
  for (const char* key : {static_cast<const char*>(nullptr), "", "4720591"}) {
    EXPECT_EQ(BK_IniCifradaCodifica(&byte, 1, key), QX_EINVAL);
    EXPECT_EQ(BK_IniCifradaDecodifica(&byte, 1, key), QX_EINVAL);
  }
  EXPECT_EQ(byte, 'a');
  EXPECT_EQ(BK_IniCifradaDecodifica(nullptr, 1, BK_INICIFRADA_CHAVE), QX_EINVAL);
  // Null bytes are allowed when the size is zero, since nothing is touched.
  EXPECT_EQ(BK_IniCifradaDecodifica(nullptr, 0, BK_INICIFRADA_CHAVE), QX_OK);
}

class ScrambledIniFileTest : public qxpr::testing::TempDirTest {
 protected:
  // Creates `name` in the test folder with its last write `age` seconds before `now_`.
  void Aged(const std::string& name, std::int64_t age, bool directory = false) {
    const std::string path = At(name);
    if (directory) {
      std::filesystem::create_directory(path);
    } else {
      Put(path, "x");
    }
    // Access and modification times are both set to now_ minus age; the clean-up looks only at the
    // write time.
    const timespec when{static_cast<std::time_t>(now_ - age), 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(At(name)); }

  // Captured once per test, so every Aged call and the clean-up use the same instant.
  std::int64_t now_ = static_cast<std::int64_t>(std::time(nullptr));
};

TEST_F(ScrambledIniFileTest, OpenedFileReadsAsPlainTextAndStaysCached) {
  const std::string path = At("comuniccnf.bin");
  Put(path, Scrambled("[nomecurtoimutavel]\r\n329=mirvak\r\n[n]\r\nv=42\r\n"));
  char value[32];
  // Before the open the stored bytes are no INI text.
  QX_InifileGetString("nomecurtoimutavel", "329", "none", value, sizeof value, path.c_str());
  EXPECT_STREQ(value, "none");

  ASSERT_EQ(BK_IniCifradaAbre(path.c_str(), BK_INICIFRADA_CHAVE), QX_OK);
  QX_InifileGetString("nomecurtoimutavel", "329", "none", value, sizeof value, path.c_str());
  EXPECT_STREQ(value, "mirvak");
  EXPECT_EQ(QX_InifileGetInt("n", "v", 0, path.c_str()), 42);

  // Opening again with the same key keeps the parsed file.
  const std::uint64_t loads = QX_InifileCacheStats().loads;
  ASSERT_EQ(BK_IniCifradaAbre(path.c_str(), BK_INICIFRADA_CHAVE), QX_OK);
  QX_InifileGetString("nomecurtoimutavel", "329", "none", value, sizeof value, path.c_str());
  EXPECT_STREQ(value, "mirvak");
  // The load count stays the same because BK_IniCifradaAbre found the same codec installed and
  // left the cached parse alone.
  EXPECT_EQ(QX_InifileCacheStats().loads, loads);

  // Another key gives other text: the value is not found.
  ASSERT_EQ(BK_IniCifradaAbre(path.c_str(), "00000000"), QX_OK);
  // Unscrambling with another key yields different text, so the section is not found.
  QX_InifileGetString("nomecurtoimutavel", "329", "none", value, sizeof value, path.c_str());
  EXPECT_STREQ(value, "none");

  // "short" has only 5 characters.
  EXPECT_EQ(BK_IniCifradaAbre(path.c_str(), "short"), QX_EINVAL);
  EXPECT_EQ(BK_IniCifradaAbre("", BK_INICIFRADA_CHAVE), QX_EINVAL);
}

TEST_F(ScrambledIniFileTest, WriteThroughAnOpenedFileStoresItScrambled) {
  const std::string path = At("segment.bin");
  Put(path, Scrambled("; kept\r\n[redes]\r\n001=um\r\n"));
  ASSERT_EQ(BK_IniCifradaAbre(path.c_str(), BK_INICIFRADA_CHAVE), QX_OK);
  // The front end returns 1 when the write succeeds; it writes through the installed encoder.
  ASSERT_EQ(QX_InifileWriteString("redes", "002", "dois", path.c_str()), 1);
  // The stored bytes are the scrambled text, with the untouched lines as they were.
  EXPECT_EQ(Read(path), Scrambled("; kept\r\n[redes]\r\n001=um\r\n002=dois\r\n"));
}

TEST_F(ScrambledIniFileTest, LeftOversOlderThanADayAreRemoved) {
  constexpr std::int64_t kDay = BK_INICIFRADA_SOBRA_IDADE;
  struct Case {
    const char* name;
    std::int64_t age;
    bool directory;
    bool removed;
  } cases[] = {
      {"bk_iniseg_1_abc123", kDay + 1, false, true},
      {"BK_INISEG_1_ABC124", 3 * kDay, false, true},  // names match without case
      {"bk_iniseg_1_abc125", kDay, false, false},     // exactly a day is not more than a day
      {"bk_iniseg_1_abc126", 60, false, false},
      {"bk_iniseg_1_abc12", 3 * kDay, false, false},    // five characters
      {"bk_iniseg_1_abc1234", 3 * kDay, false, false},  // seven characters
      {"bk_iniseg_2_abc123", 3 * kDay, false, false},
      {"bk_iniseg_1_folder", 3 * kDay, true, false},  // only files
  };
  for (const Case& c : cases) Aged(c.name, c.age, c.directory);

  int removed = -1;
  // Only the first two cases qualify, hence 2 removed.
  ASSERT_EQ(BK_IniCifradaLimpaSobras(dir_.c_str(), now_, &removed), QX_OK);
  EXPECT_EQ(removed, 2);
  for (const Case& c : cases) EXPECT_EQ(Exists(c.name), !c.removed) << c.name;

  // *removed is cleared before the listing fails, so it reads 0, not the earlier 2.
  EXPECT_EQ(BK_IniCifradaLimpaSobras(At("missing").c_str(), now_, &removed), QX_ENOENT);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(BK_IniCifradaLimpaSobras("", now_, nullptr), QX_EINVAL);
}

// BK_IniCifradaAbre cleans ".", so the test moves into its folder and saves the return code,
// restoring the old directory before any check can end the test.
TEST_F(ScrambledIniFileTest, OpenCleansTheCurrentDirectory) {
  char previous[PATH_MAX];
  ASSERT_EQ(QX_DirGetCurrent(previous, sizeof previous), QX_OK);
  Aged("bk_iniseg_1_old001", 2 * BK_INICIFRADA_SOBRA_IDADE);
  Aged("bk_iniseg_1_new001", 10);
  ASSERT_EQ(QX_DirSetCurrent(dir_.c_str()), QX_OK);
  // segment.bin does not exist; a missing file still opens, so only the clean-up is observed.
  const QX_RESULT rc = BK_IniCifradaAbre(At("segment.bin").c_str(), BK_INICIFRADA_CHAVE);
  ASSERT_EQ(QX_DirSetCurrent(previous), QX_OK);
  EXPECT_EQ(rc, QX_OK);
  EXPECT_FALSE(Exists("bk_iniseg_1_old001"));
  EXPECT_TRUE(Exists("bk_iniseg_1_new001"));
}

}  // namespace
