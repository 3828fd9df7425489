/*
 * Exercises Apibanco against a real prods.db written by the ProdsDb fixture under a temporary
 * root. Each test writes the file in an inner block, lets the writer go, then opens it through
 * InicializaVerificaBanco with the <root>/config folder, so Apibanco itself must find
 * <root>/config/prods/prods.db. Most tests check results against the fixed rows Preenche writes.
 * Some tests also read back through the hub's reader BK_GrupoCodigoEstab, and one installs patched
 * copies of the keyed library to test the version check.
 */
#include "ferlun/database/apibanco.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <variant>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferlun/database/libgrupo.h"
#include "ferlun/database/sqlite_teste_fixture.h"
#include "siteconf/group_statements.h"
#include "siteconf/prods_fixture.h"

namespace ferlun {
namespace {

using siteconf::testing::ProdsDb;
using siteconf::testing::ProdsSchema;

// Company groups used by most tests: GRP001 (LOJA0002, LOJA0001) and GRP002 (LOJA0003), groups
// enabled for 229 and disabled for 100; GRP001 has 229/"000123"/"TV01" and 229/"000999"/"TV99",
// GRP002 has 229/"000777"/"TV07" and 100/"000123"/"".
struct Grupos {
  // GrpRowId values returned by AddGroup; 0 until Preenche fills them.
  std::int64_t grp1 = 0;
  std::int64_t grp2 = 0;
};

// Members go in as LOJA0002 before LOJA0001, and GRP001's 000999 before 000123, so sorted reads
// can be told apart from insertion order.
Grupos Preenche(ProdsDb& db) {
  Grupos g;
  g.grp1 = db.AddGroup("GRP001", "12345678000199");
  g.grp2 = db.AddGroup("GRP002", "98765432000155");
  db.AddMember(g.grp1, "LOJA0002");
  db.AddMember(g.grp1, "LOJA0001");
  db.AddMember(g.grp2, "LOJA0003");
  // 229 enabled and 100 disabled; 125 gets no row at all, so GrupoHabilitado(125) answers false
  // for a missing row.
  db.SetEnabled(229, 1);
  db.SetEnabled(100, 0);
  db.AddEstablishment(g.grp1, 229, "000999", "TV99");
  db.AddEstablishment(g.grp1, 229, "000123", "TV01");
  db.AddEstablishment(g.grp2, 229, "000777", "TV07");
  // The same code 000123 as GRP001's row on 229, but on 100: this lets tests tell per-network
  // checks from checks over every network.
  db.AddEstablishment(g.grp2, 100, "000123", "");
  return g;
}

class ApibancoTest : public siteconf::testing::ProdsRootTest {
 protected:
  void SetUp() override {
    ProdsRootTest::SetUp();
    // Without a test library root, ApiSqliteTeste has nothing to load and every open would fail
    // for that reason alone.
    ASSERT_FALSE(teste::RaizSqliteTeste().empty());
  }
  void TearDown() override {
    // Closes before the fixture removes the root; FinalizaBanco does nothing when the database was
    // never made usable.
    banco_.FinalizaBanco();
    ProdsRootTest::TearDown();
  }

  // The configuration folder the screens pass: <root>/config.
  std::string Config() const { return At("config"); }

  // Writes prods.db with `schema` and the groups above, then opens it through Apibanco.
  void Abre(const ProdsSchema& schema = {}) {
    {
      // The inner block ends the writer's lifetime before Apibanco opens the same file.
      ProdsDb db(ProdsPath(), schema);
      Preenche(db);
    }
    // The default schema must pass the PATCH check (above 12), or every test using Abre stops
    // here.
    ASSERT_TRUE(banco_.InicializaVerificaBanco(Config()));
  }

  // The number of GRUPO_IF_ESTAB rows, read through the open database.
  int LinhasEstab() {
    // Banco() is null unless PodeUsarBanco, so this helper needs a successful open first.
    const IMkSqlStmtPtr q = banco_.Banco()->exec("SELECT count(*) FROM GRUPO_IF_ESTAB");
    return MkValorInteiro(q->get_value(0));
  }

  // Shared library API; tests that need their own object build a local Apibanco with the same API.
  Apibanco banco_{teste::ApiSqliteTeste()};
};

// What the hub's reader returns for `grupo` on 229 as "code/additional"; its result otherwise.
std::string CodigoDoHub(const char* grupo) {
  // Zeroed 33-byte buffers whose sizes go to the reader, so the results are terminated strings.
  char codigo[33] = {};
  char adicional[33] = {};
  const QX_RESULT r =
      BK_GrupoCodigoEstab(229, grupo, codigo, sizeof codigo, adicional, sizeof adicional);
  // A non-OK result becomes "result N", so expectations compare it as text against QX_ENODATA.
  if (r != QX_OK) return "result " + std::to_string(r);
  return std::string(codigo) + "/" + adicional;
}

// Writes group codes through Apibanco and checks each change with the hub's reader on network 229.
TEST_F(ApibancoTest, GroupCodesWrittenAreWhatTheHubReads) {
  {
    ProdsDb db(ProdsPath());
    db.AddGroup("GRP001", "12345678000199");
    db.AddGroup("GRP002", "98765432000155");
  }
  ASSERT_TRUE(banco_.InicializaVerificaBanco(Config()));
  // GRP001 has no GRUPO_IF_ESTAB row yet, so the reader reports no data.
  EXPECT_EQ(CodigoDoHub("GRP001"), "result " + std::to_string(QX_ENODATA));

  ASSERT_TRUE(banco_.InsereEstabelecimentoAdd(229, "GRP001", "000123456789", "TV01"));
  EXPECT_EQ(CodigoDoHub("GRP001"), "000123456789/TV01");

  // The update replaces both the code and the additional code of the row.
  ASSERT_TRUE(banco_.AtualizaEstabelecimentoAdd(229, "GRP001", "000555000555", "TV05"));
  EXPECT_EQ(CodigoDoHub("GRP001"), "000555000555/TV05");

  ASSERT_TRUE(banco_.InsereEstabelecimento(229, "GRP002", "000777"));
  // A row written without an additional code reads back as an empty text after the slash.
  EXPECT_EQ(CodigoDoHub("GRP002"), "000777/");
  ASSERT_TRUE(banco_.AtualizaEstabelecimento(229, "GRP002", "000778"));
  EXPECT_EQ(CodigoDoHub("GRP002"), "000778/");

  // Removing on 229 deletes the only row of GRP001, so the reader is back to no data.
  ASSERT_TRUE(banco_.RemoveEstabelecimento(229, "GRP001", "000555000555"));
  EXPECT_EQ(CodigoDoHub("GRP001"), "result " + std::to_string(QX_ENODATA));
  EXPECT_EQ(BK_ProdsUsuarios(), 0);
}

// Each case rewrites prods.db with its own PATCH rows. "13 after 12" stores rows {12, 13}:
// GetVersaoProds reads the first row, 12, so the database stays unusable even though 13 is
// present.
TEST_F(ApibancoTest, UsableOnlyFromPatch13) {
  struct Caso {
    const char* nome;
    bool tabela;
    std::vector<sqlite3_int64> patch;
    bool usavel;
    int versao;  // GetVersaoProds after InicializaBanco
  } casos[] = {
      {"12", true, {12}, false, 12},
      {"13", true, {13}, true, 13},
      {"14", true, {14}, true, 14},
      {"13 after 12", true, {12, 13}, false, 12},
      {"no row", true, {}, false, 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    {
      ProdsSchema schema;
      schema.patch_table = c.tabela;
      schema.patch = c.patch;
      ProdsDb db(ProdsPath(), schema);
      Preenche(db);
    }
    // A fresh object per case, so a usable state from one case cannot make the next open be
    // refused.
    Apibanco banco(teste::ApiSqliteTeste());
    EXPECT_EQ(banco.InicializaVerificaBanco(Config()), c.usavel);
    EXPECT_EQ(banco.PodeUsarBanco(), c.usavel);
    EXPECT_EQ(banco.Banco() != nullptr, c.usavel);
    // While unusable, reads and writes alike answer false or "not found" instead of touching the
    // file.
    EXPECT_EQ(banco.ExisteGrupo("GRP001"), c.usavel);  // "not found" while unusable
    std::vector<std::string> grupos;
    EXPECT_EQ(banco.RetornaGrupos(grupos), c.usavel);
    // Starts at -1 so a read that writes nothing would be visible.
    std::int64_t id = -1;
    EXPECT_EQ(banco.InsereEstabelecimento(229, "GRP001", "000555"), c.usavel);
    EXPECT_EQ(banco.SelecionaIDGrupo("GRP001", id), c.usavel);
    banco.FinalizaBanco();

    // InicializaBanco alone skips the PATCH check, so it opens even at level 12 or with no row,
    // but leaves PodeUsarBanco false.
    ASSERT_TRUE(banco.InicializaBanco(Config()));  // opens whatever its level
    EXPECT_EQ(banco.PathDB(), Config() + "/prods/");
    EXPECT_EQ(banco.GetVersaoProds(), c.versao);
    EXPECT_FALSE(banco.PodeUsarBanco());
  }
}

// With no prods.db both opens fail, no database object remains, and GetVersaoProds answers 0.
TEST_F(ApibancoTest, MissingDatabaseOrPatchTableLeavesItUnusable) {
  EXPECT_FALSE(banco_.InicializaBanco(Config()));
  EXPECT_FALSE(banco_.InicializaVerificaBanco(Config()));
  EXPECT_EQ(banco_.db(), nullptr);
  EXPECT_EQ(banco_.GetVersaoProds(), 0);
  {
    ProdsSchema schema;
    // A database without a PATCH table cannot be made usable.
    schema.patch_table = false;
    ProdsDb db(ProdsPath(), schema);
  }
  EXPECT_FALSE(banco_.InicializaVerificaBanco(Config()));
  EXPECT_FALSE(banco_.PodeUsarBanco());
}

// A second InicializaVerificaBanco is refused, but the first connection stays open; only after
// FinalizaBanco does reopening succeed.
TEST_F(ApibancoTest, OpeningTwiceIsRefusedAndKeepsTheDatabaseOpen) {
  Abre();
  EXPECT_FALSE(banco_.InicializaVerificaBanco(Config()));
  EXPECT_TRUE(banco_.PodeUsarBanco());
  EXPECT_TRUE(banco_.ExisteGrupo("GRP001"));
  banco_.FinalizaBanco();
  EXPECT_FALSE(banco_.PodeUsarBanco());
  EXPECT_EQ(banco_.db(), nullptr);
  EXPECT_FALSE(banco_.ExisteGrupo("GRP001"));
  EXPECT_TRUE(banco_.InicializaVerificaBanco(Config()));
  EXPECT_TRUE(banco_.ExisteGrupo("GRP001"));
}

// The journal mode comes back as text; synchronous 2 is FULL.
TEST_F(ApibancoTest, OpenedInWalModeWithForeignKeys) {
  Abre();
  const auto pragma = [&](const char* nome) {
    return banco_.Banco()->exec(std::string("PRAGMA ") + nome)->get_value(0);
  };
  EXPECT_EQ(std::get<std::string>(pragma("journal_mode")), "wal");
  EXPECT_EQ(MkValorInteiro(pragma("foreign_keys")), 1);
  EXPECT_EQ(MkValorInteiro(pragma("synchronous")), 2);
}

// Writes a copy of the keyed library under <raiz>/aplic.win whose version note says `versao`
// (four numbers); false when the copy cannot be made or has no note.
bool InstalaComVersao(const std::filesystem::path& raiz, const std::uint32_t (&versao)[4]) {
  // The whole library file is read into memory, then patched and written under the new root.
  std::ifstream in(KOVSQLITE3, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  static const char kDono[] = {'K', 'O', 'V', 'R', 'A', '\0', '\0', '\0'};
  // Looks for the eight-byte marker; the four version numbers are written into the 16 bytes that
  // follow it.
  const auto it = std::search(bytes.begin(), bytes.end(), std::begin(kDono), std::end(kDono));
  // Fewer than 8 + 16 bytes from the marker to the end leaves no room for the four numbers.
  if (it == bytes.end() || bytes.end() - it < 8 + 16) return false;
  // Each number goes in least significant byte first: for 16 the bytes are 0x10, 0, 0, 0 at
  // offsets 8 + 4i to 11 + 4i.
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 4; ++b) {
      *(it + 8 + 4 * i + b) = static_cast<char>((versao[i] >> (8 * b)) & 0xFF);
    }
  }
  // The copy goes in the place the TMksqlite3Api built on the same root is given.
  std::filesystem::create_directories(raiz / "aplic.win");
  std::ofstream out(raiz / "aplic.win" / "libsqlite3.so", std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flushed stream converts to false when the write failed.
  return static_cast<bool>(out.flush());
}

TEST_F(ApibancoTest, LibraryBelow3_16IsRefusedComparingNumbers) {
  {
    ProdsDb db(ProdsPath());
    Preenche(db);
  }
  struct Caso {
    const char* nome;
    std::uint32_t versao[4];
  } casos[] = {
      {"3.9 (above 3.16 as text)", {3, 9, 0, 0}},
      {"3.15.2 (no table-valued pragma functions)", {3, 15, 2, 0}},
      {"3.13", {3, 13, 0, 0}},
      {"3.12.9", {3, 12, 9, 99}},
      {"2.1", {2, 1, 0, 0}},
      {"1.0", {1, 0, 0, 0}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case gets its own root, so the copies never overwrite one another.
    const std::filesystem::path raiz = At(std::string("raiz ") + c.nome);
    ASSERT_TRUE(InstalaComVersao(raiz, c.versao));
    Apibanco banco(std::make_shared<TMksqlite3Api>(raiz));
    EXPECT_FALSE(banco.InicializaBanco(Config()));
    EXPECT_FALSE(banco.InicializaVerificaBanco(Config()));
    EXPECT_EQ(banco.db(), nullptr);
  }
  // A root with no library file at all is refused too.
  Apibanco sem_biblioteca(std::make_shared<TMksqlite3Api>(At("vazia")));
  EXPECT_FALSE(sem_biblioteca.InicializaVerificaBanco(Config()));
  // The keyed library itself carries the SQLite release it is built on.
  EXPECT_TRUE(banco_.InicializaVerificaBanco(Config()));
}

// Group reads against Preenche's rows.
TEST_F(ApibancoTest, GroupReads) {
  Abre();
  // "antes" stays in front, showing that RetornaGrupos appends rather than clearing the list.
  std::vector<std::string> lista{"antes"};
  EXPECT_TRUE(banco_.RetornaGrupos(lista));
  EXPECT_EQ(lista, (std::vector<std::string>{"antes", "GRP001", "GRP002"}));
  lista.clear();
  EXPECT_TRUE(banco_.RetornaEmpresas("GRP001", lista));
  // Sorted, although LOJA0002 was added first.
  EXPECT_EQ(lista, (std::vector<std::string>{"LOJA0001", "LOJA0002"}));
  EXPECT_FALSE(banco_.RetornaEmpresas("GRP404", lista));

  std::string grupo = "x";
  EXPECT_TRUE(banco_.RetornaGrupo("LOJA0003", grupo));
  EXPECT_EQ(grupo, "GRP002");
  EXPECT_FALSE(banco_.RetornaGrupo("LOJA0404", grupo));

  EXPECT_TRUE(banco_.GrupoHabilitado(229));
  EXPECT_FALSE(banco_.GrupoHabilitado(100));
  EXPECT_FALSE(banco_.GrupoHabilitado(125));

  std::string codigo, adicional;
  EXPECT_TRUE(banco_.RetornaEstabelecimentoAdd(229, "GRP001", codigo, adicional));
  // 000123 is returned although 000999 was inserted first, as the lowest code.
  EXPECT_EQ(codigo + "/" + adicional, "000123/TV01");  // the lowest code
  EXPECT_TRUE(banco_.RetornaEstabelecimento(100, "GRP002", codigo));
  EXPECT_EQ(codigo, "000123");
  EXPECT_TRUE(banco_.RetornaEstabGrupo("GRP002", 229, codigo));
  EXPECT_EQ(codigo, "000777");
  // GRP001 has no row on network 100.
  EXPECT_FALSE(banco_.RetornaEstabGrupo("GRP001", 100, codigo));
}

// The calls run while the array is built, all before the loop; the loop only compares and names
// the failing case.
TEST_F(ApibancoTest, UniquenessChecks) {
  Abre();
  const auto cross = TVerificaEstab::EstabECodigoADDCross;
  struct Caso {
    const char* nome;
    bool esperado;
    bool obtido;
  } casos[] = {
      {"code on 229", true, banco_.ExisteCodigoEstabGrupo(229, "000777")},
      {"code on another network", false, banco_.ExisteCodigoEstabGrupo(125, "000777")},
      {"cross by additional", true, banco_.ExisteCodigoEstabAdicionalGrupo(229, "TV07", "", cross)},
      {"cross by code", true, banco_.ExisteCodigoEstabAdicionalGrupo(229, "000999", "", cross)},
      {"cross with additional", false,
       banco_.ExisteCodigoEstabAdicionalGrupo(229, "TV07", "X", cross)},
      {"not cross", false,
       banco_.ExisteCodigoEstabAdicionalGrupo(229, "TV07", "", TVerificaEstab::Estab)},
      {"substr", true, banco_.ExisteCodigoGrupo(229, "77", 4, 2)},
      {"substr elsewhere", false, banco_.ExisteCodigoGrupo(229, "77", 1, 2)},
      {"substr other group", true, banco_.ExisteEstabGrupo(229, "0007", 1, "GRP001", 4)},
      {"substr own group", false, banco_.ExisteEstabGrupo(229, "0009", 1, "GRP001", 4)},
      {"own group ignored", false, banco_.ExisteEstabSemGrupo(229, "GRP001", "000123")},
      {"other group", true, banco_.ExisteEstabSemGrupo(229, "GRP002", "000123")},
      {"other group, other network", false, banco_.ExisteEstabSemGrupo(100, "GRP002", "000123")},
      {"additional own group", false, banco_.ExisteEstabAddSemGrupo(229, "GRP002", "TV07")},
      {"additional other group", true, banco_.ExisteEstabAddSemGrupo(229, "GRP001", "TV07")},
      {"cross other group", true,
       banco_.ExisteCodigoEstabAdicionalSemGrupo(229, "GRP001", "TV07", cross, "")},
      {"cross own group", false,
       banco_.ExisteCodigoEstabAdicionalSemGrupo(229, "GRP001", "TV01", cross, "")},
      {"cross not asked", false,
       banco_.ExisteCodigoEstabAdicionalSemGrupo(229, "GRP001", "TV07", TVerificaEstab::Estab,
                                                 "")},
      {"Libgrupo code", true, ExistCodigoGrupo(banco_, "ignored", 229, "000999")},
      {"Libgrupo additional", true, ExistCodigoAdicionalGrupo(banco_, "", 229, "TV99")},
      {"Libgrupo additional absent", false, ExistCodigoAdicionalGrupo(banco_, "", 100, "TV99")},
      {"Libgrupo generic", true, ExistCodigoGenericoGrupo(banco_, "", 100, "0123", 3, 4)},
  };
  for (const Caso& c : casos) EXPECT_EQ(c.obtido, c.esperado) << c.nome;
}

// Of the networks tried, only 125 is treated per flag; negatives and 0 are not.
TEST_F(ApibancoTest, TratamentoPorBandeiraOnlyFor125) {
  for (const auto& [rede, esperado] :
       std::vector<std::pair<int, bool>>{{125, true}, {229, false}, {0, false}, {-125, false}}) {
    EXPECT_EQ(TratamentoPorBandeira(rede), esperado) << rede;
  }
}

// Every operation on an unknown group answers false, and neither the row count nor the orphan
// check changes.
TEST_F(ApibancoTest, UnknownGroupWritesNothing) {
  Abre();
  const auto cross = TVerificaEstab::EstabECodigoADDCross;
  const int antes = LinhasEstab();
  std::int64_t id = -1;
  // The out parameter is left as it was when the group is unknown.
  EXPECT_FALSE(banco_.SelecionaIDGrupo("GRP404", id));
  EXPECT_EQ(id, -1);
  struct Caso {
    const char* nome;
    bool obtido;
  } casos[] = {
      {"insert", banco_.InsereEstabelecimento(229, "GRP404", "000555")},
      {"insert add", banco_.InsereEstabelecimentoAdd(229, "GRP404", "000555", "TV55")},
      {"update", banco_.AtualizaEstabelecimento(229, "GRP404", "000555")},
      {"update add", banco_.AtualizaEstabelecimentoAdd(229, "GRP404", "000555", "TV55")},
      {"remove", banco_.RemoveEstabelecimento("GRP404", "000123")},
      {"remove on network", banco_.RemoveEstabelecimento(229, "GRP404", "000123")},
      {"remove add", banco_.RemoveEstabelecimentoAdd("GRP404", "000123", "TV01")},
      {"substr", banco_.ExisteEstabGrupo(229, "0001", 1, "GRP404", 4)},
      {"without group", banco_.ExisteEstabSemGrupo(229, "GRP404", "000123")},
      {"additional", banco_.ExisteEstabAddSemGrupo(229, "GRP404", "TV01")},
      {"cross", banco_.ExisteCodigoEstabAdicionalSemGrupo(229, "GRP404", "TV01", cross, "")},
  };
  for (const Caso& c : casos) EXPECT_FALSE(c.obtido) << c.nome;
  EXPECT_EQ(LinhasEstab(), antes);
  // No GRUPO_IF_ESTAB row points at a group missing from GRUPO.
  const IMkSqlStmtPtr orfas = banco_.Banco()->exec(
      "SELECT count(*) FROM GRUPO_IF_ESTAB WHERE GrpRowId NOT IN (SELECT GrpRowId FROM GRUPO)");
  EXPECT_EQ(MkValorInteiro(orfas->get_value(0)), 0);
}

// GRP002 gets 000123 on both 229 and 100. Removing on 229 keeps the 100 row; removing on every
// network deletes both. GRP001's own 000123 on 229 stays either way.
TEST_F(ApibancoTest, RemoveOnANetworkKeepsOtherNetworksRows) {
  struct Caso {
    const char* nome;
    bool por_rede;
    bool fica_em_100;
  } casos[] = {{"network 229 only", true, true}, {"every network", false, false}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    {
      ProdsDb db(ProdsPath());
      const Grupos g = Preenche(db);
      db.AddEstablishment(g.grp2, 229, "000123", "TV23");
    }
    ASSERT_TRUE(banco_.InicializaVerificaBanco(Config()));
    EXPECT_TRUE(c.por_rede ? banco_.RemoveEstabelecimento(229, "GRP002", "000123")
                           : banco_.RemoveEstabelecimento("GRP002", "000123"));
    std::string codigo;
    // With its 000123 row on 229 gone, GRP002's code on 229 is 000777 in both cases.
    EXPECT_TRUE(banco_.RetornaEstabGrupo("GRP002", 229, codigo));
    EXPECT_EQ(codigo, "000777");
    // No group other than GRP001 keeps 000123 on 229 after the removal.
    EXPECT_FALSE(banco_.ExisteEstabSemGrupo(229, "GRP001", "000123"));
    EXPECT_EQ(banco_.RetornaEstabGrupo("GRP002", 100, codigo), c.fica_em_100);
    EXPECT_TRUE(banco_.ExisteCodigoEstabGrupo(229, "000123"));  // GRP001's row stays
    // Closed each round, so the next InicializaVerificaBanco is not refused as already open.
    banco_.FinalizaBanco();
  }
}

// A group name holding quotes and '%' and a company named like a column must be stored and matched
// only as data.
TEST_F(ApibancoTest, ValuesAreDataNotSql) {
  {
    ProdsDb db(ProdsPath());
    const Grupos g = Preenche(db);
    const std::int64_t estranho = db.AddGroup("G\"'%", "11111111000111");
    db.AddMember(estranho, "Cod_empresa");
    (void)g;
  }
  ASSERT_TRUE(banco_.InicializaVerificaBanco(Config()));
  // Values with quotes, a LIKE wildcard, column names and an always-true condition. Each is
  // written on 125, which Preenche leaves empty, and removed again, so the next round starts with
  // no row there.
  for (const std::string valor :
       {"a\"b", "it's", "100%", "%", "Nome", "CodigoEstabelecimento", "\" or \"1\"=\"1"}) {
    SCOPED_TRACE(valor);
    EXPECT_FALSE(banco_.ExisteCodigoEstabGrupo(229, valor));
    EXPECT_FALSE(banco_.ExisteEstabAddSemGrupo(229, "GRP001", valor));
    ASSERT_TRUE(banco_.InsereEstabelecimentoAdd(125, "G\"'%", valor, valor));
    std::string codigo, adicional;
    EXPECT_TRUE(banco_.RetornaEstabelecimentoAdd(125, "G\"'%", codigo, adicional));
    EXPECT_EQ(codigo, valor);
    EXPECT_EQ(adicional, valor);
    EXPECT_TRUE(banco_.ExisteCodigoEstabGrupo(125, valor));
    // The new row belongs to the odd group, not GRP001, so it counts as another group's additional
    // code.
    EXPECT_TRUE(banco_.ExisteEstabAddSemGrupo(125, "GRP001", valor));
    EXPECT_TRUE(banco_.RemoveEstabelecimentoAdd("G\"'%", valor, valor));
    EXPECT_FALSE(banco_.ExisteCodigoEstabGrupo(125, valor));
  }
  std::string grupo;
  EXPECT_TRUE(banco_.RetornaGrupo("Cod_empresa", grupo));
  EXPECT_EQ(grupo, "G\"'%");
  // Text naming a qualified column matches no company.
  EXPECT_FALSE(banco_.RetornaGrupo("GRUPO_EMPRESA.Cod_empresa", grupo));
  EXPECT_FALSE(banco_.ExisteGrupo("IdGrupo"));
  std::vector<std::string> empresas;
  EXPECT_TRUE(banco_.RetornaEmpresas("G\"'%", empresas));
  EXPECT_EQ(empresas, std::vector<std::string>{"Cod_empresa"});
}

}  // namespace
}  // namespace ferlun
