/*
 * Tests RunSqlcripCommand through the CommandTest fixture, which runs the command on a list of
 * arguments and keeps its standard output and error in out_ and err_. Line(prefix) returns the
 * output line that starts with prefix, and an empty string when there is none. SetUp registers the
 * codec layer and builds two databases of 50 rows each in the fixture's folder: one plain and one
 * keyed with "pass". The cases cover the printed figures, every key source, a damaged page, a
 * folder, a hot journal, rewriting codec codes in SQLite messages, unreadable files and command
 * lines that are not understood.
 */
#include "kovctl/sqlcrip_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "kovctl/command_test_fixture.h"
#include "sqlcrip/test_db.h"

namespace {

class SqlcripCommandTest : public kovctl::testing::CommandTest<kovctl::RunSqlcripCommand> {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // The layer is registered before any database is built. The ASSERT stops the test there,
    // because every keyed case depends on the layer.
    ASSERT_EQ(sqlcrip::Register(), SQLITE_OK);
    plain_ = At("plain.db");
    keyed_ = At("keyed.db");
    sqlcrip::testing::TestDb plain(plain_);
    plain.Fill(50);
    sqlcrip::testing::TestDb keyed(keyed_);
    ASSERT_EQ(keyed.Key("pass"), SQLITE_OK);
    keyed.Fill(50);
  }
  std::string plain_, keyed_;
};

TEST_F(SqlcripCommandTest, ReadableDatabases) {
  struct Case {
    std::vector<std::string> args;
    const char* reserved;
    const char* encrypted;
  };
  // Both key forms must name the same key bytes, since each one opens keyed_. In the third case
  // the option comes before the path, which shows that the order of options and path is free.
  for (const Case& c : {Case{{"info", plain_}, "reserved:    0 bytes per page", "encrypted:   no"},
                        Case{{"info", keyed_, "--textkey", "pass"}, "reserved:    96 bytes per page", "encrypted:   yes"},
                        Case{{"info", "--hexkey", "70617373", keyed_}, "reserved:    96 bytes per page", "encrypted:   yes"}}) {
    ASSERT_EQ(Run({c.args.begin(), c.args.end()}), kovctl::kExitOk) << err_.str() << out_.str();
    // Every case expects 4096. The header keeps the page size in clear, even in a keyed file.
    EXPECT_EQ(Line("page size:"), "page size:   4096");
    EXPECT_EQ(Line("reserved:"), c.reserved);
    EXPECT_EQ(Line("encrypted:"), c.encrypted);
    EXPECT_EQ(Line("integrity:"), "integrity:   ok");
  }
}

// The key comes from a file (its first line), standard input or an environment variable; one
// on the command line is taken with a warning.
TEST_F(SqlcripCommandTest, KeySources) {
  std::ofstream(At("key.txt")) << "pass\n";
  // The CRLF ending shows that a carriage return before the newline is dropped along with it.
  std::ofstream(At("hexkey.txt")) << "70617373\r\n";
  // The last argument 1 overwrites a value left over from an earlier run.
  ASSERT_EQ(setenv("SQLCRIP_TEST_KEY", "pass", 1), 0);
  ASSERT_EQ(setenv("SQLCRIP_TEST_HEXKEY", "70617373", 1), 0);
  struct Case {
    std::vector<std::string> args;
    bool warned;
  };
  for (const Case& c : {Case{{"--keyfile", At("key.txt")}, false}, Case{{"--hexkeyfile", At("hexkey.txt")}, false},
                        Case{{"--keyenv", "SQLCRIP_TEST_KEY"}, false},
                        Case{{"--hexkeyenv", "SQLCRIP_TEST_HEXKEY"}, false}, Case{{"--keyfile", "-"}, false},
                        Case{{"--textkey", "pass"}, true}, Case{{"--hexkey", "70617373"}, true}}) {
    // Standard input is swapped for "pass\n" so that "--keyfile -" has a line to read. The other
    // key sources never read it.
    std::istringstream typed("pass\n");
    std::streambuf* const stdin_buffer = std::cin.rdbuf(typed.rdbuf());
    std::vector<std::string> args = {"info", keyed_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const int rc = Run({args.begin(), args.end()});
    // cin is restored before the expectations and before `typed` goes out of scope, so it never
    // points at a destroyed buffer.
    std::cin.rdbuf(stdin_buffer);
    EXPECT_EQ(rc, kovctl::kExitOk) << c.args[0] << ": " << err_.str();
    EXPECT_EQ(Line("integrity:"), "integrity:   ok") << c.args[0];
    // Only the two sources that carry the key on the command line warn.
    EXPECT_EQ(err_.str().find("warning: a key on the command line") != std::string::npos, c.warned) << c.args[0];
  }
  unsetenv("SQLCRIP_TEST_KEY");
  // A variable that is not set is a usage error (kExitUsage). A key file that cannot be read,
  // below, is a failure (kExitFailure).
  EXPECT_EQ(Run({"info", keyed_, "--keyenv", "SQLCRIP_TEST_KEY"}), kovctl::kExitUsage);
  // err_ is compared whole, so it holds only this run's message.
  EXPECT_EQ(err_.str(), "kovctl sqlcrip: the environment variable 'SQLCRIP_TEST_KEY' is not set\n");
  EXPECT_EQ(Run({"info", keyed_, "--keyfile", At("none.txt")}), kovctl::kExitFailure);
  EXPECT_EQ(err_.str(), "kovctl sqlcrip: cannot read the key file '" + At("none.txt") + "'\n");
  unsetenv("SQLCRIP_TEST_HEXKEY");
}

// A damaged page is named with the codec's text, never as SQLite's bare error code; a folder
// and a hot journal say what they are.
TEST_F(SqlcripCommandTest, DamageFoldersAndHotJournals) {
  std::ofstream(At("key.txt")) << "pass\n";
  std::vector<std::uint8_t> bytes = sqlcrip::testing::ReadBytes(keyed_);
  // With 4096-byte pages, page 1 starts at offset 0 and page 3 at 2 * 4096 = 8192. This flips one
  // bit (0x04) of byte 300 inside page 3, so only that page fails its tag.
  bytes[2 * 4096 + 300] ^= 0x04;  // page 3
  std::ofstream(keyed_, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(Run({"info", keyed_, "--keyfile", At("key.txt")}), kovctl::kExitFailure);
  EXPECT_EQ(Line("damaged:"), "damaged:     page 3: encryption error: 25601");
  EXPECT_EQ(Line("pages:").substr(0, 13), "pages:       ");
  EXPECT_NE(Line("pages:").find(", 1 failing their tag"), std::string::npos) << out_.str();
  // No bare "error code" may remain anywhere in the output. Every codec code must be rewritten as
  // its text.
  EXPECT_EQ(out_.str().find("error code"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("encryption error: 25601"), std::string::npos) << out_.str();

  EXPECT_EQ(Run({"info", dir_}), kovctl::kExitFailure);
  EXPECT_EQ(err_.str(), "kovctl sqlcrip: '" + dir_ + "' is a folder, not a database file\n");

  // A copy of a database and its journal taken in the middle of a write: a hot journal.
  const std::string live = At("live.db");
  sqlcrip::testing::TestDb writer(live);
  ASSERT_EQ(writer.Key("pass"), SQLITE_OK);
  writer.Fill(50);
  // A small cache makes the write spill: the journal is synced and pages reach the file.
  ASSERT_EQ(writer.Exec("PRAGMA cache_size=2; BEGIN; UPDATE t SET s = s || '!'"), SQLITE_OK);
  std::filesystem::copy_file(live, At("hot.db"));
  std::filesystem::copy_file(live + "-journal", At("hot.db-journal"));
  // The writer rolls back its own file. Only the copy keeps a hot journal, which a read-only
  // connection cannot roll back.
  ASSERT_EQ(writer.Exec("ROLLBACK"), SQLITE_OK);
  EXPECT_EQ(Run({"info", At("hot.db"), "--keyfile", At("key.txt")}), kovctl::kExitFailure);
  EXPECT_EQ(Line("integrity:"), "integrity:   not readable: a hot journal ('" + At("hot.db") +
                                    "-journal') is left by a write that was interrupted: open the database "
                                    "read-write once, with its key, so that it is rolled back (never delete "
                                    "the journal)");
}

TEST(SqlcripCommand, CodecCodesInSqliteMessages) {
  EXPECT_EQ(kovctl::WithCodecTexts("Page 4: unable to get the page. error code=6553866"),
            "Page 4: unable to get the page. encryption error: 25601");
  // Both the "=N" form and the " N" form are rewritten, and each occurrence is rewritten
  // separately.
  EXPECT_EQ(kovctl::WithCodecTexts("btreeInitPage() returns error code 6554378 twice: error code=6553866"),
            "btreeInitPage() returns encryption error: 25603 twice: encryption error: 25601");
  // A code that carries no codec code (11) and text that is not a number are left as they are.
  EXPECT_EQ(kovctl::WithCodecTexts("error code=11 and error code=x"), "error code=11 and error code=x");
}

TEST_F(SqlcripCommandTest, UnreadableDatabases) {
  // A file holding only these six bytes is too short to be a database.
  std::ofstream(At("short.db")) << "SQLite";
  struct Case {
    std::vector<std::string> args;
    const char* integrity;  // "" when the command stops before the check
  };
  for (const Case& c : {Case{{"info", keyed_, "--textkey", "wrong"}, "integrity:   not readable: encryption error: 25601"},
                        Case{{"info", keyed_}, "integrity:   not readable: file is not a database"},
                        Case{{"info", At("missing.db")}, ""}, Case{{"info", At("short.db")}, ""}}) {
    EXPECT_EQ(Run({c.args.begin(), c.args.end()}), kovctl::kExitFailure) << c.args[1];
    EXPECT_EQ(Line("integrity:"), c.integrity) << c.args[1];
  }
  Run({"info", keyed_, "--textkey", "wrong"});
  // Under a wrong key every page fails its tag, and the pages line adds the hint about the key.
  EXPECT_NE(Line("pages:").find("failing their tag (all of them: a wrong key?)"), std::string::npos) << out_.str();
}

TEST_F(SqlcripCommandTest, CommandLinesNotUnderstood) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"show", keyed_}, {"info"}, {"info", keyed_, "--textkey"},
                                             {"info", keyed_, "--textkey", "a", "--hexkey", "61"},
                                             {"info", keyed_, "--hexkey", "6"}, {"info", keyed_, "--hexkey", "zz"},
                                             {"info", keyed_, plain_}, {"info", keyed_, "--bogus"}}) {
    EXPECT_EQ(Run({args.begin(), args.end()}), kovctl::kExitUsage) << (args.empty() ? "" : args.back());
  }
  // "--help" alone succeeds and prints the usage to standard output, not to the error stream.
  EXPECT_EQ(Run({"--help"}), kovctl::kExitOk);
  EXPECT_NE(out_.str().find("kovctl sqlcrip info"), std::string::npos);
}

}  // namespace
