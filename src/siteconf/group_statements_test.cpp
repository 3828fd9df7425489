/*
 * Tests the group statement set against databases that the ProdsDb fixture writes at ProdsPath().
 * Each test builds a database, opens a set with BK_GrupoInit or calls BK_GrupoCodigoEstab, and
 * checks result codes and outputs case by case. BK_ProdsUsuarios counts the held references of the
 * shared connection: it must be 1 while a set is open and 0 after a failed open, a close or any
 * BK_GrupoCodigoEstab call. Output buffers start as "stale" so that the reset to "" on failure
 * shows.
 */
#include "siteconf/group_statements.h"

#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "siteconf/prods_db.h"
#include "siteconf/prods_fixture.h"

namespace {

using siteconf::testing::ProdsDb;
using siteconf::testing::ProdsSchema;

class GroupStatementsTest : public siteconf::testing::ProdsRootTest {
 protected:
  // Two groups on network 229: GRP001 (LOJA0001, LOJA0002) and GRUPO9 (LOJA0009).
  void Fill(ProdsDb& db) {
    // GRP001 carries a 14-character document, read back unchanged by BK_GrupoDocumento; GRUPO9 is
    // a second group, so a lookup that picked the wrong row would fail.
    const auto grp = db.AddGroup("GRP001", "12345678000199");
    db.AddMember(grp, "LOJA0001");
    db.AddMember(grp, "LOJA0002");
    const auto other = db.AddGroup("GRUPO9", "98765432000111");
    db.AddMember(other, "LOJA0009");
    // Network 229 has an enabled row and 100 a row with 0, so a disabled row and a missing one
    // (network 5) can both be checked to give 0.
    db.SetEnabled(229, 1);
    db.SetEnabled(100, 0);
    // Establishment rows exist only on network 229, which makes network 100 give QX_ENODATA in
    // BK_GrupoCodigoEstab.
    db.AddEstablishment(grp, 229, "000123456789", "TV01");
    db.AddEstablishment(other, 229, "000999999999", "TV09");
  }

  siteconf::GrupoPtr Open() {
    BK_GRUPO* raw = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; callers ASSERT the pointer themselves.
    EXPECT_EQ(BK_GrupoInit(&raw), QX_OK);
    return siteconf::GrupoPtr(raw);
  }
};

TEST_F(GroupStatementsTest, OpenNeedsLevelThirteenAndTheGroupTables) {
  struct Case {
    const char* what;
    bool database;
    ProdsSchema schema;
    QX_RESULT expected;
  } cases[] = {
      {"no database", false, {}, QX_ENOENT},
      {"level 12", true, {.patch = {12}}, QX_EEXIST},
      {"two PATCH rows", true, {.patch = {13, 14}}, QX_EEXIST},
      {"no PATCH table", true, {.patch_table = false}, QX_EEXIST},
      {"no group tables", true, {.groups = false}, BK_PRODS_EPREPARE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The database object lives only for this statement, yet its file stays for the open below;
    // the "no database" case writes no file at all.
    if (c.database) ProdsDb made(ProdsPath(), c.schema);
    BK_GRUPO* set = nullptr;
    EXPECT_EQ(BK_GrupoInit(&set), c.expected);
    // Every failed open leaves `set` null and holds no connection reference.
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(BK_ProdsUsuarios(), 0);
  }
  EXPECT_EQ(BK_GrupoInit(nullptr), QX_EINVAL);
}

TEST_F(GroupStatementsTest, GroupOfCompanyMatchesTheCodeExactly) {
  // Level 14 is accepted: the level only has to reach 13.
  ProdsDb db(ProdsPath(), {.patch = {14}});
  Fill(db);
  // A 10-character group code, longer than BK_GRUPO_CODIGO_MAX, so its member reads back as
  // "GRUPO1" even with a 32-byte buffer.
  const auto long_group = db.AddGroup("GRUPO12345", "1");
  db.AddMember(long_group, "LOJA0005");
  siteconf::GrupoPtr set = Open();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(BK_ProdsUsuarios(), 1);

  struct Case {
    const char* company;
    std::size_t size;
    QX_RESULT expected;
    const char* group;
  } cases[] = {
      {"LOJA0001", 7, QX_OK, "GRP001"},
      {"LOJA0009", 7, QX_OK, "GRUPO9"},
      {"loja0001", 7, QX_ENODATA, ""},  // plain equality: letter case counts
      {"LOJA0001 ", 7, QX_ENODATA, ""},
      {"LOJA0404", 7, QX_ENODATA, ""},
      {"LOJA0005", 32, QX_OK, "GRUPO1"},  // cut to the six characters of a group code
      {"LOJA0001", 4, QX_OK, "GRP"},      // and to the caller's buffer
  };
  for (const Case& c : cases) {
    char group[32] = "stale";
    EXPECT_EQ(BK_GrupoDaEmpresa(set.get(), c.company, group, c.size), c.expected) << c.company;
    EXPECT_STREQ(group, c.group) << c.company;
  }
  char group[7];
  EXPECT_EQ(BK_GrupoDaEmpresa(set.get(), nullptr, group, sizeof group), QX_EINVAL);
  EXPECT_EQ(BK_GrupoDaEmpresa(set.get(), "LOJA0001", group, 0), QX_EINVAL);
  EXPECT_EQ(BK_GrupoDaEmpresa(nullptr, "LOJA0001", group, sizeof group), QX_EINVAL);
}

TEST_F(GroupStatementsTest, EnabledNetworksAndGroupDocuments) {
  ProdsDb db(ProdsPath());
  Fill(db);
  // An 18-character document, which comes back cut to BK_GRUPO_DOCUMENTO_MAX, 14 characters.
  db.AddGroup("LONGDC", "123456789012345678");
  siteconf::GrupoPtr set = Open();
  ASSERT_NE(set, nullptr);

  // Networks without a row (5, -1) give QX_OK with 0, not QX_ENODATA.
  const std::pair<int, int> networks[] = {{229, 1}, {100, 0}, {5, 0}, {-1, 0}};
  for (const auto& [network, expected] : networks) {
    int hab = -9;
    EXPECT_EQ(BK_GrupoHabilitado(set.get(), network, &hab), QX_OK) << network;
    EXPECT_EQ(hab, expected) << network;
  }
  EXPECT_EQ(BK_GrupoHabilitado(set.get(), 229, nullptr), QX_EINVAL);

  struct Case {
    const char* group;
    QX_RESULT expected;
    const char* document;
  } cases[] = {
      {"GRP001", QX_OK, "12345678000199"},
      {"LONGDC", QX_OK, "12345678901234"},  // at most 14 characters
      {"grp001", QX_ENODATA, ""},
      {"GRP404", QX_ENODATA, ""},
  };
  for (const Case& c : cases) {
    char document[32] = "stale";
    EXPECT_EQ(BK_GrupoDocumento(set.get(), c.group, document, sizeof document), c.expected)
        << c.group;
    EXPECT_STREQ(document, c.document) << c.group;
  }
}

TEST_F(GroupStatementsTest, DatabaseErrorsAreReportedAndTheSetStaysUsable) {
  ProdsDb db(ProdsPath());
  Fill(db);
  siteconf::GrupoPtr set = Open();
  ASSERT_NE(set, nullptr);
  // The table goes after its statement was prepared, so only stepping it fails; the company lookup
  // uses another table and must still answer afterwards.
  db.Run("DROP TABLE GRUPO_IF_HAB");
  int hab = -9;
  EXPECT_EQ(BK_GrupoHabilitado(set.get(), 229, &hab), QX_EFAULT);
  EXPECT_EQ(hab, 0);
  char group[7] = "stale";
  EXPECT_EQ(BK_GrupoDaEmpresa(set.get(), "LOJA0001", group, sizeof group), QX_OK);
  EXPECT_STREQ(group, "GRP001");
  // Closing through the GrupoPtr gives the reference back.
  set.reset();
  EXPECT_EQ(BK_ProdsUsuarios(), 0);
}

TEST_F(GroupStatementsTest, EstablishmentCodeOfGroup) {
  ProdsDb db(ProdsPath());
  Fill(db);
  struct Case {
    int network;
    const char* group;
    QX_RESULT expected;
    const char* code;
    const char* additional;
  } cases[] = {
      {229, "GRP001", QX_OK, "000123456789", "TV01"},
      {229, "GRUPO9", QX_OK, "000999999999", "TV09"},
      {100, "GRP001", QX_ENODATA, "", ""},
      {229, "grp001", QX_ENODATA, "", ""},
      {229, "GRP404", QX_ENODATA, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.network << "/" << c.group);
    char code[33] = "stale";
    char additional[33] = "stale";
    EXPECT_EQ(BK_GrupoCodigoEstab(c.network, c.group, code, sizeof code, additional,
                                  sizeof additional),
              c.expected);
    EXPECT_STREQ(code, c.code);
    EXPECT_STREQ(additional, c.additional);
    EXPECT_EQ(BK_ProdsUsuarios(), 0);  // its reference is given back
  }
  // Five bytes hold four characters, so "000123456789" is cut to "0001".
  char code[5];
  EXPECT_EQ(BK_GrupoCodigoEstab(229, "GRP001", code, sizeof code, nullptr, 0), QX_OK);
  EXPECT_STREQ(code, "0001");
  EXPECT_EQ(BK_GrupoCodigoEstab(229, nullptr, code, sizeof code, nullptr, 0), QX_EINVAL);
  EXPECT_EQ(BK_GrupoCodigoEstab(229, "GRP001", code, 0, nullptr, 0), QX_EINVAL);
  // An additional buffer with a size of 0 is refused even though `code` itself is valid.
  EXPECT_EQ(BK_GrupoCodigoEstab(229, "GRP001", code, sizeof code, code, 0), QX_EINVAL);
}

TEST_F(GroupStatementsTest, EstablishmentCodeOnOlderOrMissingSchemas) {
  char code[33];
  char additional[33];
  // No usable database: the shared connection cannot be had.
  EXPECT_EQ(BK_GrupoCodigoEstab(229, "GRP001", code, sizeof code, nullptr, 0), QX_ENOENT);
  {
    // A level 12 database: unlike BK_GrupoInit's QX_EEXIST, BK_GrupoCodigoEstab reports QX_ENOENT.
    ProdsDb db(ProdsPath(), {.patch = {12}});
    Fill(db);
  }
  EXPECT_EQ(BK_GrupoCodigoEstab(229, "GRP001", code, sizeof code, nullptr, 0), QX_ENOENT);
  // No additional code column: the establishment code still comes.
  {
    // Without the additional code column the establishment code still comes and `additional` is
    // set to "".
    ProdsDb db(ProdsPath(), {.additional_code = false});
    Fill(db);
  }
  std::strcpy(additional, "stale");
  EXPECT_EQ(BK_GrupoCodigoEstab(229, "GRP001", code, sizeof code, additional, sizeof additional),
            QX_OK);
  EXPECT_STREQ(code, "000123456789");
  EXPECT_STREQ(additional, "");
  // No group tables at all.
  { ProdsDb db(ProdsPath(), {.groups = false}); }
  // Missing group tables fail at prepare, and the reference is still given back.
  EXPECT_EQ(BK_GrupoCodigoEstab(229, "GRP001", code, sizeof code, nullptr, 0), BK_PRODS_EPREPARE);
  EXPECT_EQ(BK_ProdsUsuarios(), 0);
}

}  // namespace
