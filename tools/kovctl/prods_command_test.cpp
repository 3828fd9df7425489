/*
 * Tests `kovctl prods` from start to finish. Each test runs the command through Run, then checks
 * the result in two ways: raw counts read by Query, and the hub's own readers (BK_GrupoInit,
 * BK_EmprSdInit and their lookups). The fixture's folder is the installation root, so the command
 * and the readers meet at the same database file. Within a test the commands build on one another
 * in order: criar comes first, then grupo, habilita or carteira. Refused cases are run against a
 * populated database and then shown to have left it unchanged.
 */
#include "kovctl/prods_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "siteconf/group_statements.h"
#include "siteconf/merchant_description.h"
#include "siteconf/prods_db.h"
#include "siteconf/prods_fixture.h"
#include "siteconf/prods_schema.h"

namespace {

// The test's folder is the installation root, so the hub's readers find the database that
// `kovctl prods` makes below it.
class ProdsCommandTest : public siteconf::testing::ProdsRootTest {
 protected:
  // Runs the command with `args`; out_ and err_ hold what it printed.
  int Run(std::vector<std::string_view> args) {
    // Both streams are cleared on each call, so a case's check on err_ sees only the text of that
    // run and not text left over from an earlier case.
    out_.str("");
    err_.str("");
    return kovctl::RunProdsCommand(args, out_, err_);
  }
  // Runs the command and expects it to succeed.
  void Ok(std::vector<std::string_view> args) {
    // An ASSERT inside this helper returns only from the helper, not from the test. A failing
    // setup call is recorded, but the test body goes on running after it.
    ASSERT_EQ(Run(args), kovctl::kExitOk) << err_.str();
  }
  // The first column of the first row of `sql` on the database, as an integer.
  sqlite3_int64 Query(const std::string& sql) {
    sqlite3* raw = nullptr;
    // Each query opens and closes its own handle with BK_PRODS_SO_EXISTENTE. It therefore reads
    // what the command committed and keeps no connection open across commands.
    EXPECT_EQ(abreProds_v2(dir_.c_str(), &raw, 0, BK_PRODS_SO_EXISTENTE), QX_OK);
    siteconf::ProdsWriter w(raw);
    sqlite3_int64 n = -1;
    EXPECT_EQ(w.Scalar(sql, {}, &n), SQLITE_OK) << w.error();
    sqlite3_close_v2(raw);
    return n;
  }

  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ProdsCommandTest, RefusalsAndCommandLinesNotUnderstood) {
  struct Case {
    std::vector<std::string_view> args;
    int exit;
    std::string_view says;  // a part of what is printed on err
  };
  // This root was never made. criar on it must fail without creating it, which the last checks of
  // this test confirm.
  const std::string outra = At("nenhuma");
  // The group, company and product made here give the duplicate cases something to collide with.
  // They also give the final counts a known base: one row per table and no autorizador row.
  Ok({"criar", dir_});
  Ok({"grupo", dir_, "GRP001", "LOJA0001"});
  Ok({"carteira", "produto", dir_, "Carteira X", "1", "2"});
  // The cases run in order against the same database and none is meant to change it. Usage
  // mistakes must print text containing `says` and return kExitUsage; refusals decided against the
  // database return kExitFailure.
  const Case cases[] = {
      {{}, kovctl::kExitUsage, "usage:"},
      {{"apaga", dir_}, kovctl::kExitUsage, "unknown sub-command"},
      {{"criar"}, kovctl::kExitUsage, "give the installation root"},
      {{"criar", outra, "--patch"}, kovctl::kExitUsage, "--patch needs a value"},
      {{"criar", outra, "--patch", "0"}, kovctl::kExitUsage, "above 0"},
      {{"criar", outra, "--patch", "13x"}, kovctl::kExitUsage, "above 0"},
      {{"criar", outra, "--chave"}, kovctl::kExitUsage, "unknown argument"},
      {{"criar", dir_}, kovctl::kExitFailure, "already exists"},
      {{"criar", outra}, kovctl::kExitFailure, "no installation root"},
      {{"grupo", dir_, "GRP002"}, kovctl::kExitUsage, "at least one company"},
      {{"grupo", dir_, "GRP0002", "LOJA0002"}, kovctl::kExitUsage, "1 to 6 characters"},
      {{"grupo", dir_, "GRP002", "LOJA0002", "--cnpj"}, kovctl::kExitUsage, "needs a value"},
      {{"grupo", outra, "GRP002", "LOJA0002"}, kovctl::kExitFailure, "no database"},
      {{"grupo", dir_, "GRP002", "LOJA0002", "LOJA0001"}, kovctl::kExitFailure,
       "already belongs to another group"},
      {{"habilita", dir_}, kovctl::kExitUsage, "network"},
      {{"habilita", dir_, "0"}, kovctl::kExitUsage, "above 0"},
      {{"habilita", dir_, "229", "2"}, kovctl::kExitUsage, "0 or 1"},
      {{"carteira"}, kovctl::kExitUsage, "produto, digital or autorizador"},
      {{"carteira", "bolsa", dir_}, kovctl::kExitUsage, "unknown carteira sub-command"},
      {{"carteira", "produto", dir_, "Y", "1"}, kovctl::kExitUsage, "needs <root>"},
      {{"carteira", "produto", dir_, "Y", "-1", "2"}, kovctl::kExitUsage, "needs <root>"},
      {{"carteira", "produto", dir_, "Carteira X", "5", "6"}, kovctl::kExitFailure,
       "already exists"},
      {{"carteira", "produto", dir_, "Y", "1", "2"}, kovctl::kExitFailure, "already exists"},
      {{"carteira", "digital", dir_, "7", "7", "CX0001"}, kovctl::kExitFailure, "no product"},
      {{"carteira", "autorizador", dir_, "A1", "Autorizador", "229", "1"}, kovctl::kExitUsage,
       "pairs"},
      {{"carteira", "autorizador", dir_, "A1", "Autorizador", "229", "1", "2", "7", "7"},
       kovctl::kExitFailure, "no product with ids 7 7"},
  };
  // The cases carry no label, so the joined argument line is printed with a failure to name the
  // case.
  for (const Case& c : cases) {
    std::string line;
    for (std::string_view a : c.args) line += std::string(a) + " ";
    EXPECT_EQ(Run(c.args), c.exit) << line << "\n" << err_.str();
    EXPECT_NE(err_.str().find(c.says), std::string::npos) << line << "\n" << err_.str();
  }
  // Nothing of a refused change is kept, and the existing database was not replaced.
  EXPECT_EQ(Query("SELECT count(*) FROM GRUPO"), 1);
  // One row means GRP002's LOJA0002 was not kept. The case that added it alongside the
  // already-grouped LOJA0001 was refused as a whole.
  EXPECT_EQ(Query("SELECT count(*) FROM GRUPO_EMPRESA"), 1);
  EXPECT_EQ(Query("SELECT count(*) FROM PRODUTO"), 1);
  // No autorizador row exists after the last case. It named a valid product pair followed by a
  // missing one, and the valid pair was not kept either.
  EXPECT_EQ(Query("SELECT count(*) FROM MULTCARTDIG_AUTORIZADORES"), 0);
  // The criar case that failed with "no installation root" created nothing under that path.
  EXPECT_FALSE(std::filesystem::exists(At("nenhuma")));
  // Help returns kExitOk and prints the usage on out, while a command line that is not understood
  // prints it on err.
  EXPECT_EQ(Run({"--help"}), kovctl::kExitOk);
  EXPECT_NE(out_.str().find("kovctl prods criar"), std::string::npos);
}

TEST_F(ProdsCommandTest, SchemaLevelAndUserVersionAsTheHubReadsThem) {
  struct Case {
    std::vector<std::string_view> options;
    QX_RESULT groups;  // what the hub's group statements answer
    sqlite3_int64 user_version;
  };
  // With the options given, --patch 12 makes the hub's group statements answer QX_EEXIST, while
  // the default and --patch 14 are accepted. --protegido gives user_version 1 in both cases where
  // it is used.
  const Case cases[] = {
      {{}, QX_OK, 0},
      {{"--protegido"}, QX_OK, 1},
      {{"--patch", "12"}, QX_EEXIST, 0},
      {{"--patch", "14", "--protegido"}, QX_OK, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> args{"criar", dir_};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(Run(args), kovctl::kExitOk) << err_.str();
    // Exactly one PATCH row is written whatever --patch says.
    EXPECT_EQ(Query("SELECT count(*) FROM PATCH"), 1);
    EXPECT_EQ(Query("PRAGMA user_version"), c.user_version);

    BK_GRUPO* grupos = nullptr;
    // args.size() tells the four cases apart in a failure message: 2, 3, 4 and 5 arguments.
    EXPECT_EQ(BK_GrupoInit(&grupos), c.groups) << args.size();
    BK_GrupoFim(grupos);
    // The merchant-description statements prepare only when the columns match the version.
    BK_EMPRSD* descricoes = nullptr;
    EXPECT_EQ(BK_EmprSdInit(&descricoes), QX_OK) << args.size();
    BK_EmprSdFim(descricoes);

    std::error_code ignored;
    // Removing the config folder lets the next case's criar succeed, since criar refuses an
    // existing database. The error_code overload keeps this cleanup from throwing.
    std::filesystem::remove_all(At("config"), ignored);
  }
}

TEST_F(ProdsCommandTest, GroupsAndNetworksFoundByTheHubsReaders) {
  Ok({"criar", dir_});
  Ok({"grupo", dir_, "GRP001", "--cnpj", "12345678000199", "LOJA0001", "LOJA0002"});
  Ok({"grupo", dir_, "GRP001", "LOJA0002", "LOJA0003"});  // adds to the group, no twin rows
  Ok({"habilita", dir_, "229"});
  Ok({"habilita", dir_, "125", "1"});
  Ok({"habilita", dir_, "125", "0"});  // changes the network's row

  BK_GRUPO* set = nullptr;
  ASSERT_EQ(BK_GrupoInit(&set), QX_OK);
  // Sixteen bytes fits a group code of at most 6 characters and the 14-digit document, each with
  // its terminator.
  char text[16];
  for (const char* loja : {"LOJA0001", "LOJA0002", "LOJA0003"}) {
    EXPECT_EQ(BK_GrupoDaEmpresa(set, loja, text, sizeof text), QX_OK) << loja;
    EXPECT_STREQ(text, "GRP001");
  }
  // A company that belongs to no group reads as QX_ENODATA, not as a failure of the lookup.
  EXPECT_EQ(BK_GrupoDaEmpresa(set, "LOJA0004", text, sizeof text), QX_ENODATA);
  EXPECT_EQ(BK_GrupoDocumento(set, "GRP001", text, sizeof text), QX_OK);
  EXPECT_STREQ(text, "12345678000199");
  // hab starts at -1, outside both 0 and 1, so a call that never writes it cannot pass by chance.
  int hab = -1;
  // Network 229 was enabled with no 0 or 1 given, and it reads back as 1.
  EXPECT_EQ(BK_GrupoHabilitado(set, 229, &hab), QX_OK);
  EXPECT_EQ(hab, 1);
  // Network 125 was set to 1 and then to 0. The second call changed the existing row instead of
  // adding one, which the two-row count below also shows.
  EXPECT_EQ(BK_GrupoHabilitado(set, 125, &hab), QX_OK);
  EXPECT_EQ(hab, 0);
  BK_GrupoFim(set);
  // Three rows for three companies, although LOJA0002 was named in both grupo calls.
  EXPECT_EQ(Query("SELECT count(*) FROM GRUPO_EMPRESA"), 3);
  EXPECT_EQ(Query("SELECT count(*) FROM GRUPO_IF_HAB"), 2);
}

TEST_F(ProdsCommandTest, WalletsAuthorizersAndTheirSupport) {
  Ok({"criar", dir_});
  // The quotes and percent sign in the name are stored as given, as the lookup by exact name below
  // shows.
  Ok({"carteira", "produto", dir_, "Carteira \"X\" 100%", "10", "20"});
  Ok({"carteira", "produto", dir_, "Nome", "11", "21"});
  Ok({"carteira", "digital", dir_, "10", "20", "CX0001"});
  Ok({"carteira", "autorizador", dir_, "AUT1", "O'Autorizador", "229", "10", "20", "11", "21"});
  Ok({"carteira", "autorizador", dir_, "AUT2", "Outro", "125", "10", "20"});
  // An authorizer given no product pairs is accepted and adds no support rows.
  Ok({"carteira", "autorizador", dir_, "AUT3", "Sem produtos", "0"});
  // A second wallet code for the same product 10/20 is refused after CX0001.
  EXPECT_EQ(Run({"carteira", "digital", dir_, "10", "20", "CX0002"}), kovctl::kExitFailure);

  EXPECT_EQ(Query("SELECT Id_Produto FROM PRODUTO WHERE Nome = 'Carteira \"X\" 100%'"), 20);
  EXPECT_EQ(Query("SELECT Id_Bandeira FROM PRODUTO WHERE Nome = 'Nome'"), 11);
  EXPECT_EQ(Query("SELECT count(*) FROM CARTEIRA_DIG WHERE Codigo_Carteira = 'CX0001'"), 1);
  // The doubled quote is SQL escaping; the stored name is O'Autorizador.
  EXPECT_EQ(Query("SELECT Codigo_Rede FROM MULTCARTDIG_AUTORIZADORES WHERE "
                  "Nome_Autorizador = 'O''Autorizador'"),
            229);
  // Bandeira 10 is supported twice: once by AUT1 and once by AUT2.
  EXPECT_EQ(Query("SELECT count(*) FROM MULTCARTDIG_SUPORTE WHERE Id_Bandeira = 10"), 2);
  // The count is 3: two pairs from AUT1, one from AUT2 and none from AUT3.
  EXPECT_EQ(Query("SELECT count(*) FROM MULTCARTDIG_SUPORTE"), 3);
  // A company has one routing row per product.
  EXPECT_EQ(Query("INSERT INTO MULTCARTDIG_ROTEAMENTO VALUES ('LOJA0001', 10, 20, 'AUT1', 229) "
                  "RETURNING 1"),
            1);
  // Routing rows and merchant descriptions are written here through a ProdsWriter opened directly.
  // AddSoftDesc is used with the kPlain layout.
  sqlite3* raw = nullptr;
  ASSERT_EQ(abreProds_v2(dir_.c_str(), &raw, 0, BK_PRODS_SO_EXISTENTE), QX_OK);
  siteconf::ProdsWriter w(raw, siteconf::ProdsLayout::SoftDesc::kPlain);
  // This uses the same company and product as the routing row inserted above, with a different
  // authorizer, and is refused with SQLITE_CONSTRAINT.
  EXPECT_EQ(w.AddRouting("LOJA0001", 10, 20, "AUT2", 125), SQLITE_CONSTRAINT);
  siteconf::SoftDescRow row;
  row.cod_empresa = "LOJA0001";
  EXPECT_EQ(w.AddSoftDesc(row), SQLITE_OK) << w.error();
  // The identical row for LOJA0001 is refused the second time, after the first was accepted.
  EXPECT_EQ(w.AddSoftDesc(row), SQLITE_CONSTRAINT);
  sqlite3_close_v2(raw);
}

}  // namespace
