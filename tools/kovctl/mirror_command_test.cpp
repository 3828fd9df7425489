/*
 * Tests kovctl mirror against files assembled byte by byte. Record lays out a mirror record header
 * at the offsets nbibllog names and appends its data. HubMain builds a 214-byte hub main record
 * whose fields sit at the offsets the command prints. One test checks the two output lines for a
 * record carrying a hub record and the single line for one that does not. The other checks that
 * damaged tails fail after the good records print, naming the offset where reading stopped.
 */
#include "kovctl/mirror_command.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "kovctl/command_test_fixture.h"
#include "nbibllog/mirror_record.h"
#include "qxpr/byte_order.h"

namespace {

// A mirror record laid out by hand from the named offsets, with `data` as its data.
std::string Record(int operation, const std::string& company, const std::string& data) {
  std::string r(nbibllog::kMirrorOffData, '\0');
  auto* b = reinterpret_cast<std::uint8_t*>(r.data());
  const std::span bytes(b, r.size());
  qxpr::StoreLE16(bytes, nbibllog::kMirrorOffLength, static_cast<std::uint16_t>(66 + data.size()));
  qxpr::StoreLE16(bytes, nbibllog::kMirrorOffMaxData, 4096);
  qxpr::StoreLE16(bytes, nbibllog::kMirrorOffOperation, static_cast<std::uint16_t>(operation));
  qxpr::StoreLE16(bytes, nbibllog::kMirrorOffType, 329);
  const std::uint32_t time[9] = {9, 8, 7, 2, 0, 124, 2, 1, 0};  // 2024-01-02 07:08:09
  for (int i = 0; i < 9; ++i) qxpr::StoreLE32(bytes, nbibllog::kMirrorOffTime + 4 * i, time[i]);
  r.replace(nbibllog::kMirrorOffDate, 8, "20240102");
  r.replace(nbibllog::kMirrorOffCompany, company.size(), company);
  r.replace(nbibllog::kMirrorOffNsu, 6, "020001");
  return r + data;
}

// A hub main record of 214 bytes.
std::string HubMain() {
  std::string m(214, '\0');
  m.replace(0, 8, "PDV00001");
  m.replace(9, 3, "R01");
  m.replace(12, 6, "020001");
  m[29] = 3;
  // A byte above 127, printed back as subkind=220, shows that number fields are read unsigned.
  m[30] = static_cast<char>(220);
  m.replace(38, 2, "00");
  m.replace(45, 4, "0102");
  m.replace(50, 6, "070809");
  m.replace(112, 6, "100,00");
  m[146] = 1;
  m[147] = 4;
  m.replace(185, 8, "LOJA0001");
  // Owner module 329 is stored little-endian at 210-211, the value PrintHubRecord checks before
  // printing any field.
  m[210] = static_cast<char>(329 & 0xFF);
  m[211] = static_cast<char>(329 >> 8);
  m[212] = 2;
  return m;
}

using MirrorCommandTest = kovctl::testing::CommandTest<kovctl::RunMirrorCommand>;

TEST_F(MirrorCommandTest, PrintsRecordsAndTheHubsFields) {
  // The first record's data is the 214-byte hub record plus 521 filler bytes, 735 in all, as
  // 'data=735' shows. The second, operation 1 with 3 bytes of data, is too short for a hub record
  // and gets no field line.
  Put(At("20240102.log"),
      Record(0, "LOJA0001", HubMain() + std::string(521, 'e')) + Record(1, "GRUPO1", "abc"));
  ASSERT_EQ(Run({At("20240102.log")}), kovctl::kExitOk) << err_.str();
  EXPECT_EQ(out_.str(),
            "insert  type=329 written=2024-01-02 07:08:09 date=20240102 company=LOJA0001 "
            "nsu=020001 data=735\n"
            "  terminal=\"PDV00001\" route=\"R01\" nsu=\"020001\" state=3 subkind=220 "
            "response=\"00\" date=\"0102\" time=\"070809\" amount=\"100,00\" request=1 "
            "substate=4 company=\"LOJA0001\" type=2\n"
            "rewrite type=329 written=2024-01-02 07:08:09 date=20240102 company=GRUPO1 "
            "nsu=020001 data=3\n");
}

TEST_F(MirrorCommandTest, BrokenFilesFailAfterTheGoodRecords) {
  const std::string good = Record(0, "LOJA0001", "x");
  // Each broken tail follows exactly one good record, so reading stops at an offset equal to that
  // record's size.
  const std::string offset = "offset " + std::to_string(good.size());
  const std::string cases[] = {
      good + good.substr(0, 30),              // cut short
      good + std::string(80, 'z'),            // foreign bytes
      good + Record(2, "LOJA0001", "x"),      // unknown operation
  };
  for (const std::string& bytes : cases) {
    Put(At("m.log"), bytes);
    EXPECT_EQ(Run({At("m.log")}), kovctl::kExitFailure);
    // The good record's line is still printed before the failure.
    EXPECT_EQ(out_.str().find("insert "), 0u);
    EXPECT_NE(err_.str().find(offset), std::string::npos) << err_.str();
  }
  EXPECT_EQ(Run({At("none.log")}), kovctl::kExitFailure);
  // No file or two files are usage errors.
  EXPECT_EQ(Run({}), kovctl::kExitUsage);
  EXPECT_EQ(Run({"a", "b"}), kovctl::kExitUsage);
}

}  // namespace
