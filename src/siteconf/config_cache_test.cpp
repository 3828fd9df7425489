/*
 * Exercises the per-company configuration cache through its public calls, against an installation
 * root holding a products database and company files. Each test writes the database rows and
 * company files it needs, then asks for group codes or whole entries. The cache and its
 * groups-enabled answers are process-wide, so TearDown resets them before the next test. Entries
 * taken with BK_CnfEmpresaObtem are given back with BK_CnfEmpresaLibera before the test ends.
 */
#include "siteconf/config_cache.h"

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "siteconf/company_file.h"
#include "siteconf/prods_fixture.h"

namespace {

using siteconf::testing::ProdsDb;
using siteconf::testing::ProdsSchema;

class ConfigCacheTest : public siteconf::testing::ProdsRootTest {
 protected:
  void TearDown() override {
    // Without this reset, a later test would be answered from entries loaded from this test's
    // files.
    siteconf::ConfigCacheReset();
    ProdsRootTest::TearDown();
  }

  // Writes the company file of `code` with document `doc` of kind 0.
  void Company(const char* code, const char* doc = "11222333000181") {
    std::filesystem::create_directories(At("config"));
    BK_EmpresaCnfNova data;
    data.documento = doc;
    ASSERT_EQ(BK_EmpresaCnfCria("config", code, &data, true), QX_OK);
  }

  // A database where LOJA0001 is in group GRP001, groups are enabled for network 329 (and 1000)
  // and the group has establishment code "GRPEST329" there.
  void GroupedDatabase(ProdsSchema schema = {}) {
    ProdsDb db(ProdsPath(), schema);
    const auto grp = db.AddGroup("GRP001", "99888777000166");
    db.AddMember(grp, "LOJA0001");
    db.SetEnabled(329, 1);
    // Network 1000 is enabled in the database, but the cache only asks about networks 1 to 999, so
    // it still gets no group.
    db.SetEnabled(1000, 1);
    db.AddEstablishment(grp, 329, "GRPEST329");
    if (schema.softdesc != ProdsSchema::SoftDesc::kNone) {
      siteconf::testing::SoftDescRow row;
      // The row is stored in lower case while the cache looks it up with the upper-cased key; the
      // check of nome_fantasia below depends on that match.
      row.cod_empresa = "loja0001";
      row.nome_fantasia = "Padaria Central";
      db.AddSoftDesc(row);
    }
  }

  static std::string Group(int network, const char* company, QX_RESULT expected) {
    // The prefilled text shows that BK_CnfEmpresaGrupo empties the buffer even when it fails.
    char group[7] = "junk";
    EXPECT_EQ(BK_CnfEmpresaGrupo(network, company, group), expected) << network << company;
    return group;
  }
};

TEST_F(ConfigCacheTest, AnEntryGathersFileAndDatabaseAndIsSharedAcrossLetterCase) {
  GroupedDatabase();
  Company("LOJA0001");
  EXPECT_EQ(Group(329, "loja0001", QX_OK), "GRP001");

  BK_CNFEMPRESA* e = nullptr;
  // The key keeps only the first 8 characters, upper-cased: 329 and "Loja0001.cnf" give
  // "00329LOJA0001".
  ASSERT_EQ(BK_CnfEmpresaObtem(329, "Loja0001.cnf", &e), QX_OK);
  EXPECT_STREQ(e->chave, "00329LOJA0001");
  EXPECT_EQ(e->carregada, 1);
  EXPECT_STREQ(e->documento_estab, "11222333000181");
  EXPECT_STREQ(e->documento_grupo, "99888777000166");
  EXPECT_STREQ(e->codigo_estab_grupo, "GRPEST329");
  EXPECT_STREQ(e->soft_desc.nome_fantasia.data(), "Padaria Central");
  BK_CNFEMPRESA* again = nullptr;
  ASSERT_EQ(BK_CnfEmpresaObtem(329, "LOJA0001", &again), QX_OK);  // the holder may take it again
  EXPECT_EQ(again, e);
  BK_CnfEmpresaLibera(again);
  BK_CnfEmpresaLibera(e);
}

TEST_F(ConfigCacheTest, WithoutGroupsTheCodeIsNoData) {
  GroupedDatabase();
  Company("LOJA0001");
  Company("LOJA0002");
  EXPECT_EQ(Group(329, "LOJA0002", QX_ENODATA), "");   // in no group
  // Network 271 is not enabled in the database.
  EXPECT_EQ(Group(271, "LOJA0001", QX_ENODATA), "");   // network without groups
  EXPECT_EQ(Group(1000, "LOJA0001", QX_ENODATA), "");  // never has groups
}

TEST_F(ConfigCacheTest, ACompanyWithoutFileLeavesNoEntryUntilTheFileExists) {
  GroupedDatabase();
  EXPECT_EQ(Group(329, "LOJA0001", QX_ENOENT), "");
  // A failed load leaves no entry behind, so the second request tries the load again.
  EXPECT_EQ(Group(329, "LOJA0001", QX_ENOENT), "");
  Company("LOJA0001");
  EXPECT_EQ(Group(329, "LOJA0001", QX_OK), "GRP001");
}

TEST_F(ConfigCacheTest, WithoutMerchantDescriptionsEveryRequestFails) {
  ProdsSchema schema;
  schema.softdesc = ProdsSchema::SoftDesc::kNone;
  GroupedDatabase(schema);
  Company("LOJA0001");
  // The merchant-description set cannot be opened, so each load fails and is reported as
  // QX_ENOENT.
  EXPECT_EQ(Group(329, "LOJA0001", QX_ENOENT), "");
  EXPECT_EQ(Group(329, "LOJA0001", QX_ENOENT), "");
}

TEST_F(ConfigCacheTest, ACompanyWithoutMerchantDescriptionLoads) {
  GroupedDatabase();
  Company("LOJA0003");
  BK_CNFEMPRESA* e = nullptr;
  // A missing merchant-description row counts as success; network 271 has no groups, so
  // grupo_conhecido stays 0.
  ASSERT_EQ(BK_CnfEmpresaObtem(271, "LOJA0003", &e), QX_OK);
  EXPECT_EQ(e->soft_desc.nome_fantasia[0], '\0');
  EXPECT_EQ(e->grupo_conhecido, 0);
  BK_CnfEmpresaLibera(e);
}

TEST_F(ConfigCacheTest, BadArguments) {
  BK_CNFEMPRESA* e = nullptr;
  EXPECT_EQ(BK_CnfEmpresaObtem(329, nullptr, &e), QX_EINVAL);
  // The key holds five digits, so the highest network is 99999.
  EXPECT_EQ(BK_CnfEmpresaObtem(100000, "LOJA0001", &e), QX_EINVAL);
  EXPECT_EQ(BK_CnfEmpresaGrupo(329, "LOJA0001", nullptr), QX_EINVAL);
  EXPECT_EQ(BK_CnfEmpresaLibera(nullptr), QX_EINVAL);
}

}  // namespace
