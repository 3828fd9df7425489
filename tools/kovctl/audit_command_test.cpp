/*
 * Tests `kovctl audit` on files built with Record: the layout of texts and dumps, broken or
 * missing files reported at the byte offset after the last whole record, and the usage answers.
 */
#include "kovctl/audit_command.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kovctl/command_test_fixture.h"

namespace {

// One record in the audit layout: length minus 2 (little-endian), time, kind, data.
std::string Record(const std::string& time, int kind, const std::string& data) {
  // The length field counts what follows it: e.g. time "01:02:03", one kind byte and "ok" give 11,
  // written as the bytes 0x0b, 0x00.
  const std::size_t rest = time.size() + 1 + data.size();
  std::string r;
  r += static_cast<char>(rest & 0xFF);
  r += static_cast<char>(rest >> 8);
  return r + time + static_cast<char>(kind) + data;
}

using AuditCommandTest = kovctl::testing::CommandTest<kovctl::RunAuditCommand>;

TEST_F(AuditCommandTest, PrintsTextsAndDumps) {
  std::string dump;
  // 18 bytes span two dump lines; byte 1 is 'A' so the printable column shows one letter among
  // dots.
  for (int i = 0; i < 18; ++i) dump += static_cast<char>(i == 1 ? 'A' : i);
  const std::string file = At("03151230.329");
  Put(file, Record("12:30:05", 16, "Previous: 03142359.329\nDescription: Mirvak") +
                Record("12:30:06", 0, "falhou\t @c:AUDIT,l:7") +
                Record("12:30:07", 17, "Erro Consistencia: x\n") + Record("12:30:08", '2', dump) +
                Record("12:30:09", 'E', "espelho"));
  ASSERT_EQ(Run({file}), kovctl::kExitOk) << err_.str();
  // Kind 16 pads to five columns (15 minus the 8-character time and 2 blanks); the tab prints as
  // \x09, the final newline of the kind 17 text is dropped, and the 2-byte last dump line is
  // padded so its bars align.
  EXPECT_EQ(out_.str(),
            "12:30:05  16   Previous: 03142359.329\n"
            "               Description: Mirvak\n"
            "12:30:06  0    falhou\\x09 @c:AUDIT,l:7\n"
            "12:30:07  17   Erro Consistencia: x\n"
            "12:30:08  '2'  18 bytes\n"
            "               0000  00 41 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  |.A..............|\n"
            "               0010  10 11                                            |..|\n"
            "12:30:09  'E'  espelho\n");
}

TEST_F(AuditCommandTest, BrokenOrMissingFilesFail) {
  // This record takes 2 + 8 + 1 + 2 = 13 bytes, the offset each broken case reports.
  const std::string good = Record("01:02:03", 16, "ok");
  struct Case {
    std::string bytes;
    const char* offset;
  } cases[] = {
      {good + Record("01:02:04", 16, "cortado").substr(0, 12), "offset 13"},  // cut record
      {good + "\x05", "offset 13"},                                           // half a length
      {good + std::string("\x03\x00", 2) + "abc", "offset 13"},  // no room for time and kind
  };
  for (const Case& c : cases) {
    Put(At("a.329"), c.bytes);
    EXPECT_EQ(Run({At("a.329")}), kovctl::kExitFailure);
    EXPECT_EQ(out_.str(), "01:02:03  16   ok\n");  // what came before is printed
    EXPECT_NE(err_.str().find(c.offset), std::string::npos) << err_.str();
  }
  EXPECT_EQ(Run({At("nada.329")}), kovctl::kExitFailure);
  EXPECT_NE(err_.str().find("cannot read"), std::string::npos);
}

// No file or two files is a usage mistake; help prints the usage on out.
TEST_F(AuditCommandTest, UsageAndHelp) {
  EXPECT_EQ(Run({}), kovctl::kExitUsage);
  EXPECT_EQ(Run({"a", "b"}), kovctl::kExitUsage);
  EXPECT_EQ(Run({"--help"}), kovctl::kExitOk);
  EXPECT_NE(out_.str().find("usage: kovctl audit"), std::string::npos);
}

}  // namespace
