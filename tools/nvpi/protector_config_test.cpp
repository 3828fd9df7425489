/*
 * Checks ReadProtectionKey on files written into a temporary directory: accepted layouts of the
 * key line, files without exactly one valid key, and missing, directory and oversized paths.
 */
#include "nvpi/protector_config.h"

#include <string>

#include <gtest/gtest.h>

#include "qxpr/temp_dir_fixture.h"

namespace {

using nvpi_standin::ReadProtectionKey;

// The 64 digits give the bytes 0 to 31 in order, checked one by one below; the uppercase digits at
// the end show both cases are accepted.
const std::string kHex = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";

class ProtectorConfigTest : public qxpr::testing::TempDirTest {};

TEST_F(ProtectorConfigTest, FindsTheOneKeyLine) {
  const std::string good[] = {
      "key=" + kHex,
      "key=" + kHex + "\n",
      "# protector\r\nname=demo\r\nkey = " + kHex + " \r\nother=1\r\n",
      "\tkey=\t" + kHex,
      "keys=ff\nkey=" + kHex,  // another name that begins like it
  };
  for (const std::string& content : good) {
    Put(At("nvpi.cfg"), content);
    gwp::SecretKey key;
    ASSERT_EQ(ReadProtectionKey(At("nvpi.cfg").c_str(), &key), QX_OK) << content;
    for (std::size_t i = 0; i < key.bytes.size(); ++i) EXPECT_EQ(key.bytes[i], i);
  }
}

TEST_F(ProtectorConfigTest, RefusesFilesWithoutExactlyOneValidKey) {
  // Each ends in QX_EBADMSG: no key line, a value of 62 or 66 digits, a non-hexadecimal digit, two
  // key lines, a name in capitals, or a line with no '='.
  const std::string bad[] = {
      "",
      "name=demo\n",
      "key=" + kHex.substr(2),          // 31 bytes
      "key=" + kHex + "00",             // 33 bytes
      "key=" + kHex.substr(1) + "g",    // not hexadecimal
      "key=" + kHex + "\nkey=" + kHex,  // ambiguous, even when equal
      "KEY=" + kHex,                    // names are exact
      "key " + kHex,
  };
  for (const std::string& content : bad) {
    Put(At("nvpi.cfg"), content);
    gwp::SecretKey key;
    // Filled with a non-zero pattern first so that the wipe on failure can be seen.
    key.bytes.fill(0x55);
    EXPECT_EQ(ReadProtectionKey(At("nvpi.cfg").c_str(), &key), QX_EBADMSG) << content;
    EXPECT_EQ(key.bytes, gwp::X25519Key{}) << "wiped on failure";
  }
}

TEST_F(ProtectorConfigTest, MissingAndOversizedFiles) {
  gwp::SecretKey key;
  EXPECT_EQ(ReadProtectionKey(At("missing.cfg").c_str(), &key), QX_ENOENT);
  // A directory path fails at opening or reading; only a failure is required, not a particular
  // code.
  EXPECT_NE(ReadProtectionKey(dir_.c_str(), &key), QX_OK);
  // A valid key line at the start does not make a huge file a configuration.
  Put(At("big.cfg"), "key=" + kHex + "\n" + std::string(nvpi_standin::kMaxConfigSize, '#'));
  EXPECT_EQ(ReadProtectionKey(At("big.cfg").c_str(), &key), QX_EFBIG);
  // "key=", 64 digits and "\n" make 69 bytes, so this file is exactly kMaxConfigSize long and
  // still accepted, while big.cfg is 69 bytes over.
  Put(At("limit.cfg"), "key=" + kHex + "\n" + std::string(nvpi_standin::kMaxConfigSize - 69, '#'));
  EXPECT_EQ(ReadProtectionKey(At("limit.cfg").c_str(), &key), QX_OK);
}

}  // namespace
