/*
 * Tests the read-only listing of an installation's configuration database. The fixture registers
 * the sqlcrip codec and makes the root's config/kovrabase folder. Cria writes an encrypted
 * database with a chosen key and a few rows, including a secret in Usuario. The tests check the
 * exact listing and the absence of the secret. They also check failure on a wrong key or a missing
 * file, and the command lines that are refused. The last test checks that `kovctl sqlcrip info
 * --kovrabase` reads a database written with the package's key.
 */
#include "kovctl/kovrabase_command.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ferlun/database/chave_kovrabase.h"
#include "kovctl/command_test_fixture.h"
#include "kovctl/sqlcrip_command.h"
#include "sqlcrip/test_db.h"

namespace {

// An installation root whose kovrabase.db is written with the package's key.
class KovrabaseCommandTest : public kovctl::testing::CommandTest<kovctl::RunKovrabaseCommand> {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // The codec is registered before any keyed database is opened.
    ASSERT_EQ(sqlcrip::Register(), SQLITE_OK);
    std::filesystem::create_directories(At("config/kovrabase"));
    db_ = At("config/kovrabase/kovrabase.db");
  }
  // Creates the database with `chave` and a few rows, a user's key among them.
  void Cria(std::span<const std::uint8_t> chave) {
    // The TestDb closes when Cria returns, so the command reads a finished file.
    sqlcrip::testing::TestDb db(db_);
    ASSERT_EQ(sqlcrip::Key(db.get(), "main", chave), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db.get(),
                           "CREATE TABLE TipoConfig(id_tipoconfig int, nome nvarchar(64));"
                           "INSERT INTO TipoConfig VALUES(1,'estabelecimento'),(3,'extra');"
                           "CREATE TABLE Rede(cod_if int, nome nvarchar(64));"
                           "INSERT INTO Rede VALUES(229,'Dorn');"
                           "CREATE TABLE Hash(empresa, rede, id_tipoconfig, hash);"
                           "INSERT INTO Hash VALUES('ABCD1234',229,1,'0123456789ABCDEF');"
                           "CREATE TABLE HashExtra(empresa, rede, id_extra, hash);"
                           "INSERT INTO HashExtra VALUES('ABCD1234',229,'tef.ini','FEDCBA');"
                           "CREATE TABLE Usuario(cnpj, login, chave, contador);"
                           "INSERT INTO Usuario VALUES('c','joao','SEGREDO1234',1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db.get());
  }
  std::string db_;
};

TEST_F(KovrabaseCommandTest, ListsHashesAndNetworksNeverUserKeys) {
  Cria(ferlun::ChaveCriptoDb());
  ASSERT_EQ(Run({"hashes", dir_}), kovctl::kExitOk) << err_.str();
  // Each listing has its title, then tab-separated columns. The Hash row carries the type name
  // joined from TipoConfig.
  EXPECT_EQ(out_.str(),
            "Hash (empresa, rede, id_tipoconfig, tipo, hash)\n"
            "ABCD1234\t229\t1\testabelecimento\t0123456789ABCDEF\n"
            "HashExtra (empresa, rede, id_extra, hash)\n"
            "ABCD1234\t229\ttef.ini\tFEDCBA\n");
  ASSERT_EQ(Run({"redes", dir_}), kovctl::kExitOk) << err_.str();
  // The equality shows that out_ holds only the latest run's output.
  EXPECT_EQ(out_.str(), "Rede (cod_if, nome)\n229\tDorn\n");
  // The user's key in Usuario must never reach the output.
  EXPECT_EQ(out_.str().find("SEGREDO"), std::string::npos);
}

TEST_F(KovrabaseCommandTest, DatabaseThatDoesNotReadFails) {
  // A three-byte key that differs from the package's key.
  const std::uint8_t outra[] = {1, 2, 3};
  Cria(outra);
  EXPECT_EQ(Run({"hashes", dir_}), kovctl::kExitFailure);
  EXPECT_NE(err_.str().find("cannot read the database"), std::string::npos) << err_.str();
  // A root that has no database file at all.
  EXPECT_EQ(Run({"redes", At("nenhuma")}), kovctl::kExitFailure);
  EXPECT_NE(err_.str().find("no database"), std::string::npos) << err_.str();
}

TEST_F(KovrabaseCommandTest, CommandLinesNotUnderstood) {
  for (const std::vector<std::string_view>& args : std::vector<std::vector<std::string_view>>{
           {}, {"usuarios", "/x"}, {"hashes"}, {"hashes", "/x", "/y"}}) {
    EXPECT_EQ(Run(args), kovctl::kExitUsage);
  }
  EXPECT_EQ(Run({"--help"}), kovctl::kExitOk);
}

// The package's key is known to `kovctl sqlcrip info`.
class SqlcripKovrabaseKeyTest : public kovctl::testing::CommandTest<kovctl::RunSqlcripCommand> {};

TEST_F(SqlcripKovrabaseKeyTest, ReadsWithThePackagesKey) {
  ASSERT_EQ(sqlcrip::Register(), SQLITE_OK);
  {
    sqlcrip::testing::TestDb db(At("k.db"));
    ASSERT_EQ(sqlcrip::Key(db.get(), "main", ferlun::ChaveCriptoDb()), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db.get(), "CREATE TABLE t(x);", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ASSERT_EQ(Run({"info", At("k.db"), "--kovrabase"}), kovctl::kExitOk) << err_.str();
  EXPECT_EQ(Line("encrypted:"), "encrypted:   yes");
  EXPECT_EQ(Line("integrity:"), "integrity:   ok");
  // --kovrabase already supplies the key, so adding --textkey is a usage mistake.
  EXPECT_EQ(Run({"info", At("k.db"), "--kovrabase", "--textkey", "x"}), kovctl::kExitUsage);
}

}  // namespace
