/*
 * Tests the merchant description reader against configuration databases that the fixture builds
 * under the test's installation root. Each test writes SOFTDESC rows, opens a statement set, reads
 * companies and checks the 249-byte record field by field. The protection mode is switched through
 * a written voltage.ini, with a prefix protector installed for the whole test. Because the set
 * fixes its columns when it opens, each case that changes the mode opens a fresh set through
 * ReadOnce. Shared-connection reference counts are checked so that every path, including failed
 * opens, gives its reference back.
 */
#include "siteconf/merchant_description.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "protection/protected_values.h"
#include "protection/prefix_protector_fixture.h"
#include "protection/protector.h"
#include "siteconf/prods_fixture.h"

namespace {

using siteconf::testing::ProdsDb;
using siteconf::testing::ProdsSchema;
using siteconf::testing::SoftDescRow;


// The prefix protector is installed after the base setup and removed before the base teardown, so
// reads can unprotect values only while the fixture's root exists.
class MerchantDescriptionTest : public siteconf::testing::ProdsRootTest {
 protected:
  void SetUp() override {
    ProdsRootTest::SetUp();
    QX_ProtectorInstall(&protection::testing::kPrefixProtectorOps);
  }
  void TearDown() override {
    BK_VoltageFinaliza();
    QX_ProtectorInstall(nullptr);
    ProdsRootTest::TearDown();
  }

  // Puts the process in protection mode `mode` (0, 1 or 2).
  void Mode(int mode) {
    // Finalising first drops any mode left by an earlier case; mode 0 then stays with nothing
    // initialised.
    BK_VoltageFinaliza();
    if (mode == 0) return;
    Put(At("voltage.ini"), "[Geral]\nHabilita=" + std::to_string(mode) + "\nLibraryPath32=x\n");
    // Initialising reads the voltage.ini just written in the test folder, and the assertion below
    // confirms the process took the requested mode.
    ASSERT_EQ(BK_VoltageInicializa("test", dir_.c_str(), nullptr, 0), QX_OK);
    ASSERT_EQ(BK_VoltageModo(), mode);
  }

  // Opens a set, reads `company` and closes the set again.
  QX_RESULT ReadOnce(const char* company, BK_SoftDesc* out) {
    // A failed open returns at once with nothing to close; after a successful open, the owner
    // closes the set and gives back its connection reference on every return path.
    BK_EMPRSD* raw = nullptr;
    const QX_RESULT rc = BK_EmprSdInit(&raw);
    if (rc != QX_OK) return rc;
    siteconf::EmprSdPtr set(raw);
    return BK_EmprSdLe(set.get(), company, out);
  }

  static SoftDescRow Row(const std::string& code) {
    // The last three values are the protected columns, left empty, so in mode 1 the plain
    // document, telephone and e-mail serve.
    return {code,     "Padaria Sol", "Rua A, 10", "Recife", "PE",  "BRA", "50000000",
            "5812",   "11222333000144", "8130000000", "SUB01", "a@b.c", "", "", ""};
  }
};

TEST_F(MerchantDescriptionTest, OpenFailuresHoldNothing) {
  struct Case {
    const char* what;
    bool database;
    ProdsSchema schema;
    QX_RESULT expected;
  } cases[] = {
      {"no database", false, {}, BK_PRODS_EUSERVERSION},
      {"schema level 0", true, {.patch = {0}}, BK_PRODS_EUSERVERSION},
      {"no SOFTDESC", true, {.softdesc = ProdsSchema::SoftDesc::kNone}, QX_ENOENT},
      {"user version 1 without protected columns", true,
       {.softdesc = ProdsSchema::SoftDesc::kPlain, .user_version = 1}, BK_PRODS_EPREPARE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is destroyed at the end of this statement, so the database file is written and
    // closed before the open is tried.
    if (c.database) ProdsDb made(ProdsPath(), c.schema);
    BK_EMPRSD* set = nullptr;
    EXPECT_EQ(BK_EmprSdInit(&set), c.expected);
    EXPECT_EQ(set, nullptr);
    // A zero count after every failed open shows that no connection reference leaks.
    EXPECT_EQ(BK_ProdsUsuarios(), 0);
  }
  EXPECT_EQ(BK_EmprSdInit(nullptr), QX_EINVAL);
}

TEST_F(MerchantDescriptionTest, ReadsByCompanyWithoutRegardToCase) {
  ProdsDb db(ProdsPath(), {.softdesc = ProdsSchema::SoftDesc::kPlain, .user_version = 0});
  db.AddSoftDesc(Row("Loja0001"));
  BK_EMPRSD* raw = nullptr;
  ASSERT_EQ(BK_EmprSdInit(&raw), QX_OK);
  siteconf::EmprSdPtr set(raw);
  EXPECT_EQ(BK_ProdsUsuarios(), 1);

  for (const char* code : {"LOJA0001", "loja0001", "Loja0001"}) {
    BK_SoftDesc sd;
    // Filling with 'x' makes any byte the reader fails to clear or fill show up in the checks
    // below.
    std::memset(&sd, 'x', sizeof sd);
    ASSERT_EQ(BK_EmprSdLe(set.get(), code, &sd), QX_OK) << code;
    EXPECT_STREQ(sd.nome_fantasia.data(), "Padaria Sol");
    EXPECT_STREQ(sd.endereco.data(), "Rua A, 10");
    EXPECT_STREQ(sd.cidade.data(), "Recife");
    EXPECT_STREQ(sd.uf.data(), "PE");
    EXPECT_STREQ(sd.pais.data(), "BRA");
    EXPECT_STREQ(sd.cep.data(), "50000000");
    EXPECT_STREQ(sd.mcc.data(), "5812");
    EXPECT_STREQ(sd.cnpj_cpf.data(), "11222333000144");
    EXPECT_STREQ(sd.telefone.data(), "8130000000");
    EXPECT_STREQ(sd.id.data(), "SUB01");
    EXPECT_STREQ(sd.email.data(), "a@b.c");
    // The record is cleared before it is filled: no stale byte survives behind a text.
    EXPECT_EQ(sd.nome_fantasia.back(), '\0');
    EXPECT_EQ(sd.email.back(), '\0');
  }
  // The last step of a found row is SQLITE_ROW; a miss below leaves SQLITE_DONE instead.
  EXPECT_EQ(BK_EmprSdUltimoPasso(set.get()), SQLITE_ROW);

  BK_SoftDesc none;
  std::memset(&none, 'x', sizeof none);
  EXPECT_EQ(BK_EmprSdLe(set.get(), "LOJA0002", &none), QX_ENODATA);
  EXPECT_EQ(BK_EmprSdUltimoPasso(set.get()), SQLITE_DONE);
  const BK_SoftDesc cleared{};
  // Even on a miss the record is zeroed, so it matches a value-initialised one byte for byte.
  EXPECT_EQ(std::memcmp(&none, &cleared, sizeof none), 0);

  EXPECT_EQ(BK_EmprSdLe(set.get(), nullptr, &none), QX_EINVAL);
  EXPECT_EQ(BK_EmprSdLe(set.get(), "LOJA0001", nullptr), QX_EINVAL);
  EXPECT_EQ(BK_EmprSdLe(nullptr, "LOJA0001", &none), QX_EINVAL);
  // Closing the set returns the only reference, so the shared connection is closed.
  set.reset();
  EXPECT_EQ(BK_ProdsUsuarios(), 0);
}

TEST_F(MerchantDescriptionTest, LongValuesAreCutToTheFieldWidthLessOne) {
  // In mode 1 with the fixture's default schema, the protected e-mail is read instead of the plain
  // one.
  Mode(1);
  ProdsDb db(ProdsPath());
  SoftDescRow r;
  r.cod_empresa = "LOJA0001";
  std::string* plain[] = {&r.nome_fantasia, &r.endereco, &r.cidade,   &r.uf,
                          &r.pais,          &r.cep,      &r.mcc,      &r.cnpj_cpf,
                          &r.telefone,      &r.id,       &r.email};
  char letter = 'a';
  // Each plain column gets 150 copies of its own letter, 'a' to 'k', so a wrong offset shows as a
  // wrong letter.
  for (std::string* value : plain) *value = std::string(150, letter++);
  // A protected e-mail longer than its field is cut as well, not dropped for the plain one.
  r.email_cripto = "P:" + std::string(150, 'Z');
  db.AddSoftDesc(r);

  BK_SoftDesc sd;
  ASSERT_EQ(ReadOnce("LOJA0001", &sd), QX_OK);
  const struct {
    std::size_t offset, width;
    char letter;
  } fields[] = {
      {BK_SD_OFS_NOME_FANTASIA, BK_SD_LEN_NOME_FANTASIA, 'a'},
      {BK_SD_OFS_ENDERECO, BK_SD_LEN_ENDERECO, 'b'},
      {BK_SD_OFS_CIDADE, BK_SD_LEN_CIDADE, 'c'},
      {BK_SD_OFS_UF, BK_SD_LEN_UF, 'd'},
      {BK_SD_OFS_PAIS, BK_SD_LEN_PAIS, 'e'},
      {BK_SD_OFS_CEP, BK_SD_LEN_CEP, 'f'},
      {BK_SD_OFS_MCC, BK_SD_LEN_MCC, 'g'},
      {BK_SD_OFS_CNPJ_CPF, BK_SD_LEN_CNPJ_CPF, 'h'},
      {BK_SD_OFS_TELEFONE, BK_SD_LEN_TELEFONE, 'i'},
      {BK_SD_OFS_ID, BK_SD_LEN_ID, 'j'},
      {BK_SD_OFS_EMAIL, BK_SD_LEN_EMAIL, 'Z'},
  };
  // The bytes are read by the header's offsets, which also checks the layout: the UF field at 78,
  // three wide, must hold "dd" and a NUL.
  const auto* bytes = reinterpret_cast<const char*>(&sd);
  for (const auto& f : fields) {
    EXPECT_EQ(std::string(bytes + f.offset, f.width),
              std::string(f.width - 1, f.letter) + std::string(1, '\0'))
        << "field at " << f.offset;
  }
}

// Nine cases cross the three protection modes with a protected value that unprotects, empty
// protected values, and values the protector refuses.
TEST_F(MerchantDescriptionTest, ProtectedColumnsFollowTheProtectionMode) {
  ProdsDb db(ProdsPath());
  // Protected value set: it wins from mode 1 on.
  SoftDescRow both = Row("BOTH");
  both.cnpj_cpf_cripto = "P:99888777000166";
  both.telefone_cripto = "P:8199999999";
  both.email_cripto = "P:x@y.z";
  db.AddSoftDesc(both);
  // Protected values empty: the plain ones serve in mode 1; mode 2 never reads them.
  db.AddSoftDesc(Row("PLAIN"));
  // Protected values the protector refuses: the plain ones serve instead.
  SoftDescRow bad = Row("BAD");
  bad.cnpj_cpf_cripto = bad.telefone_cripto = bad.email_cripto = "not protected";
  db.AddSoftDesc(bad);

  struct Expected {
    const char* cnpj;
    const char* telefone;
    const char* email;
  };
  const Expected plain{"11222333000144", "8130000000", "a@b.c"};
  const Expected clear{"99888777000166", "8199999999", "x@y.z"};
  const Expected empty{"", "", ""};
  struct Case {
    int mode;
    const char* company;
    Expected expected;
  } cases[] = {
      {0, "BOTH", plain}, {0, "PLAIN", plain}, {0, "BAD", plain},
      {1, "BOTH", clear}, {1, "PLAIN", plain}, {1, "BAD", plain},
      {2, "BOTH", clear}, {2, "PLAIN", empty}, {2, "BAD", empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", " << c.company);
    // The mode changes before each read, and ReadOnce opens a new set, because the choice of
    // columns is made when a set opens.
    Mode(c.mode);
    BK_SoftDesc sd;
    ASSERT_EQ(ReadOnce(c.company, &sd), QX_OK);
    EXPECT_STREQ(sd.cnpj_cpf.data(), c.expected.cnpj);
    EXPECT_STREQ(sd.telefone.data(), c.expected.telefone);
    EXPECT_STREQ(sd.email.data(), c.expected.email);
    // A column with no protected form reads the same in every mode.
    EXPECT_STREQ(sd.nome_fantasia.data(), "Padaria Sol");
  }
}

TEST_F(MerchantDescriptionTest, UserVersionZeroReadsPlainColumnsInEveryMode) {
  struct Case {
    int user_version;
    ProdsSchema::SoftDesc table;
  } cases[] = {
      {0, ProdsSchema::SoftDesc::kCripto},
      {0, ProdsSchema::SoftDesc::kPlain},
      {-3, ProdsSchema::SoftDesc::kPlain},  // a negative version counts as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "user version " << c.user_version);
    ProdsDb db(ProdsPath(), {.softdesc = c.table, .user_version = c.user_version});
    SoftDescRow r = Row("LOJA0001");
    r.cnpj_cpf_cripto = "P:99888777000166";
    db.AddSoftDesc(r);
    Mode(2);
    BK_SoftDesc sd;
    ASSERT_EQ(ReadOnce("LOJA0001", &sd), QX_OK);
    EXPECT_STREQ(sd.cnpj_cpf.data(), "11222333000144");
  }
}

TEST_F(MerchantDescriptionTest, DatabaseErrorDuringReadIsReported) {
  ProdsDb db(ProdsPath());
  db.AddSoftDesc(Row("LOJA0001"));
  BK_EMPRSD* raw = nullptr;
  ASSERT_EQ(BK_EmprSdInit(&raw), QX_OK);
  siteconf::EmprSdPtr set(raw);
  // The table is dropped behind an open set, so the prepared reading statement fails when it
  // steps.
  db.Run("DROP TABLE SOFTDESC");
  BK_SoftDesc sd;
  EXPECT_EQ(BK_EmprSdLe(set.get(), "LOJA0001", &sd), QX_EFAULT);
  // The database code is kept for the caller, while the read itself reports only QX_EFAULT.
  EXPECT_EQ(BK_EmprSdUltimoPasso(set.get()), SQLITE_ERROR);
  // The table comes back: the same set reads again.
  db.Run("CREATE TABLE SOFTDESC (Cod_Empresa TEXT PRIMARY KEY, Nome_Fantasia TEXT, Endereco, "
         "Cidade, UF, Pais, Cep, MCC, CNPJ_CPF, Telefone, ID, Email, CNPJ_CPF_Cripto, "
         "Telefone_Cripto, Email_Cripto)");
  db.AddSoftDesc(Row("LOJA0001"));
  EXPECT_EQ(BK_EmprSdLe(set.get(), "LOJA0001", &sd), QX_OK);
  EXPECT_STREQ(sd.nome_fantasia.data(), "Padaria Sol");
}

}  // namespace
