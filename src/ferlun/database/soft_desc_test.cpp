/*
 * Checks the SOFTDESC operations against a real prods.db and against the hub's reader, comparing
 * what the package writes with what BK_EmprSdLe returns under protection modes 0, 1 and 2. The
 * fixture installs a prefix protector and a link to the keyed library. Abre closes both sides,
 * rebuilds the database, opens it in the package and then opens the reader, in that order. The
 * cases cover update versus insert, tables with and without protected columns, one row per
 * company, data that looks like SQL, and a database the package refuses.
 */
#include "ferlun/database/soft_desc.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ferlun/database/apibanco.h"
#include "ferlun/database/mksqlite3api.h"
#include "protection/protected_values.h"
#include "protection/prefix_protector_fixture.h"
#include "protection/protector.h"
#include "siteconf/merchant_description.h"
#include "siteconf/prods_db.h"
#include "siteconf/prods_fixture.h"

namespace ferlun {
namespace {

using siteconf::testing::ProdsDb;
using siteconf::testing::ProdsSchema;
using siteconf::testing::SoftDescRow;


// Most fields differ from Antiga's row (UF and Pais match), so an update that kept old values
// would fail the comparisons.
const TDadosSubAdquirencia kNovos{"Padaria Lua", "Rua B, 20", "Olinda", "PE", "BRA",
                                  "53000000",    "5813",      "99888777000166", "8131111111",
                                  "SUB02",       "novo@b.c"};

// An installation root with the keyed SQLite library and a prods.db; the hub's merchant
// description reader reads what the package wrote, under a protection mode chosen per case.
class SoftDescTest : public siteconf::testing::ProdsRootTest {
 protected:
  void SetUp() override {
    ProdsRootTest::SetUp();
    // Installed before any reader opens, so the mode 1 and 2 cases read through the prefix
    // protector.
    QX_ProtectorInstall(&protection::testing::kPrefixProtectorOps);
    std::filesystem::create_directories(At("aplic.win"));
    std::filesystem::create_symlink(KOVSQLITE3, At("aplic.win/libsqlite3.so"));
    banco_ = std::make_unique<Apibanco>(std::make_shared<TMksqlite3Api>(dir_));
  }
  // The package closes before the hub's reader lets go (see carteira_digital_test.cpp).
  void TearDown() override {
    banco_.reset();
    leitor_.reset();
    BK_VoltageFinaliza();
    QX_ProtectorInstall(nullptr);
    ProdsRootTest::TearDown();
  }

  // Builds prods.db with `schema`, lets `extra` add to it, closes it and opens it with the
  // package; then opens the hub's reader in protection mode `modo` (0, 1 or 2).
  void Abre(const ProdsSchema& schema, int modo,
            const std::function<void(ProdsDb&)>& extra = {}) {
    // Both the package's database and the reader are let go before the file is rebuilt, so neither
    // still holds the old prods.db.
    banco_->FinalizaBanco();
    leitor_.reset();
    {
      // Scoped so that ProdsDb closes the file before the package opens it.
      ProdsDb db(ProdsPath(), schema);
      if (extra) extra(db);
    }
    ASSERT_TRUE(banco_->InicializaVerificaBanco(At("config")));
    // Any previous mode is ended first, and mode 0 leaves it ended, so that case reads without
    // protection.
    BK_VoltageFinaliza();
    if (modo != 0) {
      // Habilita takes the mode (modo 2 writes Habilita=2), and the assertions below check that
      // the library took it.
      Put(At("voltage.ini"), "[Geral]\nHabilita=" + std::to_string(modo) + "\nLibraryPath32=x\n");
      ASSERT_EQ(BK_VoltageInicializa("test", dir_.c_str(), nullptr, 0), QX_OK);
      ASSERT_EQ(BK_VoltageModo(), modo);
    }
    BK_EMPRSD* raw = nullptr;
    // The reader opens last, after the package has initialised the database.
    ASSERT_EQ(BK_EmprSdInit(&raw), QX_OK);
    leitor_.reset(raw);
  }

  // What the hub reads for `empresa`.
  BK_SoftDesc LeNoHub(const char* empresa) {
    // Value-initialised, so fields the reader does not fill compare as empty strings.
    BK_SoftDesc sd{};
    EXPECT_EQ(BK_EmprSdLe(leitor_.get(), empresa, &sd), QX_OK) << empresa;
    return sd;
  }

  // The protected copies carry the test protector's P: prefix and differ from both the old and the
  // new plain values, so reading one would show up as a stale value.
  static SoftDescRow Antiga(const std::string& empresa) {
    return {empresa, "Padaria Sol", "Rua A, 10", "Recife", "PE", "BRA", "50000000", "5812",
            "11222333000144", "8130000000", "SUB01", "a@b.c",
            "P:00111222000133", "P:8100000000", "P:velho@b.c"};
  }

  std::unique_ptr<Apibanco> banco_;
  siteconf::EmprSdPtr leitor_;
};

// documentos_vazios is true only for the table with protected columns at user_version 1 read in
// mode 2, where the hub reads the emptied protected columns.
TEST_F(SoftDescTest, WhatThePackageWritesIsWhatTheHubReads) {
  struct Caso {
    int user_version;
    ProdsSchema::SoftDesc tabela;
    int modo;
    bool documentos_vazios;  // the hub reads only the (emptied) protected columns
  } casos[] = {
      {0, ProdsSchema::SoftDesc::kPlain, 0, false},  {0, ProdsSchema::SoftDesc::kPlain, 2, false},
      {0, ProdsSchema::SoftDesc::kCripto, 2, false}, {1, ProdsSchema::SoftDesc::kCripto, 0, false},
      {1, ProdsSchema::SoftDesc::kCripto, 1, false}, {1, ProdsSchema::SoftDesc::kCripto, 2, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(::testing::Message() << "user version " << c.user_version << ", mode "
                                      << c.modo);
    // LOJA1 already has Antiga's row, so its save goes through the UPDATE path.
    Abre({.softdesc = c.tabela, .user_version = c.user_version}, c.modo,
         [](ProdsDb& db) { db.AddSoftDesc(Antiga("LOJA1")); });
    // LOJA1 has a row (updated); LOJA2 has none (inserted).
    for (const char* empresa : {"LOJA1", "LOJA2"}) {
      SCOPED_TRACE(empresa);
      // The same kNovos is saved for both companies: LOJA1 tests the UPDATE and LOJA2 the INSERT
      // fallback.
      ASSERT_TRUE(GravaDadosSoftDesc(*banco_, empresa, kNovos));
      TDadosSubAdquirencia lido;
      ASSERT_TRUE(ObtemDadosSoftDesc(*banco_, empresa, lido));
      // A round trip through the package alone must give the struct back field for field.
      EXPECT_EQ(lido, kNovos);

      const BK_SoftDesc sd = LeNoHub(empresa);
      EXPECT_STREQ(sd.nome_fantasia.data(), "Padaria Lua");
      EXPECT_STREQ(sd.endereco.data(), "Rua B, 20");
      EXPECT_STREQ(sd.cidade.data(), "Olinda");
      EXPECT_STREQ(sd.uf.data(), "PE");
      EXPECT_STREQ(sd.pais.data(), "BRA");
      EXPECT_STREQ(sd.cep.data(), "53000000");
      EXPECT_STREQ(sd.mcc.data(), "5813");
      EXPECT_STREQ(sd.id.data(), "SUB02");
      // Never a stale protected value.
      EXPECT_STREQ(sd.cnpj_cpf.data(), c.documentos_vazios ? "" : "99888777000166");
      EXPECT_STREQ(sd.telefone.data(), c.documentos_vazios ? "" : "8131111111");
      EXPECT_STREQ(sd.email.data(), c.documentos_vazios ? "" : "novo@b.c");
    }
  }
}

TEST_F(SoftDescTest, AWriteKeepsOneRowPerCompanyAndItsOtherColumns) {
  // A table without a unique company and with a column of its own.
  Abre({.softdesc = ProdsSchema::SoftDesc::kNone, .user_version = 0}, 0, [](ProdsDb& db) {
    // Cod_Empresa has no UNIQUE constraint here, so a save that inserted instead of updating would
    // leave two rows; Observacao lies outside the eleven columns.
    db.Run("CREATE TABLE SOFTDESC (Cod_Empresa TEXT, Nome_Fantasia TEXT, Endereco TEXT, "
           "Cidade TEXT, UF TEXT, Pais TEXT, Cep TEXT, MCC TEXT, CNPJ_CPF TEXT, Telefone TEXT, "
           "ID TEXT, Email TEXT, Observacao TEXT)");
    db.Run("INSERT INTO SOFTDESC (Cod_Empresa, Nome_Fantasia, Observacao) VALUES (?, ?, ?)",
           {std::string("LOJA1"), std::string("Antiga"), std::string("manter")});
  });
  // Both saves find the existing row, so changeCount is above zero each time and neither inserts.
  for (int vez = 0; vez < 2; ++vez) ASSERT_TRUE(GravaDadosSoftDesc(*banco_, "LOJA1", kNovos));
  const IMkSqlStmtPtr q = banco_->Banco()->exec(
      "SELECT count(*), max(Observacao), max(Nome_Fantasia) FROM SOFTDESC");
  // A count of 1 shows that nothing was inserted; "manter" shows the column outside the eleven
  // survived.
  EXPECT_EQ(MkValorInteiro(q->get_value(0)), 1);
  EXPECT_EQ(std::get<std::string>(q->get_value(1)), "manter");
  EXPECT_EQ(std::get<std::string>(q->get_value(2)), "Padaria Lua");
}

TEST_F(SoftDescTest, QuotesPercentAndColumnNamesAreData) {
  Abre({}, 0, [](ProdsDb& db) { db.AddSoftDesc(Antiga("OUTRA")); });
  TDadosSubAdquirencia dados = kNovos;
  dados.Nome_Fantasia = "Bar \"do\" Z\u00e9's 100%";
  dados.Endereco = "Nome_Fantasia";
  dados.Email = "a'; DROP TABLE SOFTDESC; --";
  // "%" would match every company under LIKE, and "Cod_Empresa" would compare the column with
  // itself if it reached the SQL as a name.
  for (const char* empresa : {"Cod_Empresa", "Nome", "LO\"JA'%1", "%"}) {
    SCOPED_TRACE(empresa);
    TDadosSubAdquirencia lido;
    // With nothing stored yet, the read fails and leaves lido default-constructed.
    EXPECT_FALSE(ObtemDadosSoftDesc(*banco_, empresa, lido));
    EXPECT_EQ(lido, TDadosSubAdquirencia{});
    ASSERT_TRUE(GravaDadosSoftDesc(*banco_, empresa, dados));
    ASSERT_TRUE(ObtemDadosSoftDesc(*banco_, empresa, lido));
    EXPECT_EQ(lido, dados);
    EXPECT_STREQ(LeNoHub(empresa).endereco.data(), "Nome_Fantasia");
    EXPECT_TRUE(RemoveDadosSoftDesc(*banco_, empresa));
    // The second remove finds no row, so changeCount is zero and it returns false.
    EXPECT_FALSE(RemoveDadosSoftDesc(*banco_, empresa));
    EXPECT_FALSE(ObtemDadosSoftDesc(*banco_, empresa, lido));
  }
  // The other company's row was neither matched nor changed.
  EXPECT_STREQ(LeNoHub("OUTRA").nome_fantasia.data(), "Padaria Sol");
  TDadosSubAdquirencia outra;
  ASSERT_TRUE(ObtemDadosSoftDesc(*banco_, "OUTRA", outra));
  EXPECT_EQ(outra.Nome_Fantasia, "Padaria Sol");
}

// A prods.db built with patch 12 makes InicializaVerificaBanco fail; every operation then answers
// "not found" and the file keeps Antiga's row.
TEST_F(SoftDescTest, UnusableDatabaseAnswersNotFound) {
  {
    ProdsDb db(ProdsPath(), ProdsSchema{.patch = {12}});
    db.AddSoftDesc(Antiga("LOJA1"));
  }
  ASSERT_FALSE(banco_->InicializaVerificaBanco(At("config")));
  TDadosSubAdquirencia lido;
  EXPECT_FALSE(GravaDadosSoftDesc(*banco_, "LOJA1", kNovos));
  EXPECT_FALSE(ObtemDadosSoftDesc(*banco_, "LOJA1", lido));
  EXPECT_FALSE(RemoveDadosSoftDesc(*banco_, "LOJA1"));
  EXPECT_EQ(lido, TDadosSubAdquirencia{});
  BK_EMPRSD* raw = nullptr;
  // The reader is opened directly because Abre is not used here; it still reads "Padaria Sol",
  // which shows the refused save wrote nothing.
  ASSERT_EQ(BK_EmprSdInit(&raw), QX_OK);
  leitor_.reset(raw);
  EXPECT_STREQ(LeNoHub("LOJA1").nome_fantasia.data(), "Padaria Sol");
}

}  // namespace
}  // namespace ferlun
