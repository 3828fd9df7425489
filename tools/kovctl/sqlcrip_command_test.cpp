#include "kovctl/sqlcrip_command.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kovctl/command_test_fixture.h"
#include "sqlcrip/test_db.h"

namespace {

class SqlcripCommandTest : public kovctl::testing::CommandTest<kovctl::RunSqlcripCommand> {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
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
  for (const Case& c : {Case{{"info", plain_}, "reserved:    0 bytes per page", "encrypted:   no"},
                        Case{{"info", keyed_, "--textkey", "pass"}, "reserved:    96 bytes per page", "encrypted:   yes"},
                        Case{{"info", "--hexkey", "70617373", keyed_}, "reserved:    96 bytes per page", "encrypted:   yes"}}) {
    ASSERT_EQ(Run({c.args.begin(), c.args.end()}), kovctl::kExitOk) << err_.str() << out_.str();
    EXPECT_EQ(Line("page size:"), "page size:   4096");
    EXPECT_EQ(Line("reserved:"), c.reserved);
    EXPECT_EQ(Line("encrypted:"), c.encrypted);
    EXPECT_EQ(Line("integrity:"), "integrity:   ok");
  }
}

TEST_F(SqlcripCommandTest, UnreadableDatabases) {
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
}

TEST_F(SqlcripCommandTest, CommandLinesNotUnderstood) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"show", keyed_}, {"info"}, {"info", keyed_, "--textkey"},
                                             {"info", keyed_, "--textkey", "a", "--hexkey", "61"},
                                             {"info", keyed_, "--hexkey", "6"}, {"info", keyed_, "--hexkey", "zz"},
                                             {"info", keyed_, plain_}, {"info", keyed_, "--bogus"}}) {
    EXPECT_EQ(Run({args.begin(), args.end()}), kovctl::kExitUsage) << (args.empty() ? "" : args.back());
  }
  EXPECT_EQ(Run({"--help"}), kovctl::kExitOk);
  EXPECT_NE(out_.str().find("kovctl sqlcrip info"), std::string::npos);
}

}  // namespace
