// TMkSqlite over the keyed library: opening, commands, pragmas, transactions, the busy/locked
// retry and the error texts.
#include "ferlun/database/mk_sqlite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ferlun/database/mk_sqlite_erro.h"
#include "ferlun/database/sqlite_teste_fixture.h"
#include "qxpr/temp_dir_fixture.h"

namespace ferlun {
namespace {

using teste::Erro;

class MkSqliteTest : public qxpr::testing::TempDirTest {
 protected:
  // An opened database on file `nome` of the test folder, retrying busy results at once.
  std::unique_ptr<TMkSqlite> Abre(const std::string& nome = "base.db") {
    auto db = std::make_unique<TMkSqlite>(teste::ApiSqliteTeste(), At(nome));
    db->setBusyRetryTimeout(0);
    db->open();
    return db;
  }
  // The first column of the first row `sql` gives through _exec; "" when none.
  static std::string Primeira(TMkSqlite& db, const std::string& sql) {
    std::string valor;
    db._exec(sql,
             [](void* p, int, char** valores, char**) {
               if (valores[0] != nullptr) *static_cast<std::string*>(p) = valores[0];
               return 1;
             },
             &valor);
    return valor;
  }
};

TEST_F(MkSqliteTest, OpensInMemoryWhenUnnamedAndClosesInEveryCase) {
  TMkSqlite db(teste::ApiSqliteTeste());
  EXPECT_FALSE(db.active());
  EXPECT_EQ(Erro([&] { db.getdb(); }), "Database is closed");
  db.open();
  EXPECT_TRUE(db.active());
  EXPECT_NE(db.version(), "");
  EXPECT_EQ(db.getPragmaValue("empty_result_callbacks"), 1);
  EXPECT_EQ(db.getPragmaValue("full_column_names"), 0);
  db.execCmd("create table t(x integer); insert into t values(1); insert into t values(2)");
  EXPECT_EQ(db.changeCount(), 1);
  EXPECT_EQ(db.totalChangeCount(), 2);
  EXPECT_EQ(db.LastInsertRowId(), 2);
  db.close();
  EXPECT_FALSE(db.active());
  db.close();  // closing a closed database is nothing
}

TEST_F(MkSqliteTest, ErrorsCarryCodeAndSqliteText) {
  auto db = Abre();
  struct Caso {
    std::string sql;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      {"selec 1", "1:near \"selec\": syntax error"},
      {"select * from nada", "1:no such table: nada"},
      {"create table t(x primary key); insert into t values(1); insert into t values(1)",
       "19:UNIQUE constraint failed: t.x"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(Erro([&] { db->execCmd(c.sql); }), c.texto) << c.sql;
    db->execCmd("drop table if exists t");
    EXPECT_EQ(Erro([&] { db->exec(c.sql); }), c.texto) << c.sql;
    db->execCmd("drop table if exists t");
  }
  try {
    db->execCmd("selec 1");
  } catch (const EMkSqlite& e) {
    EXPECT_EQ(e.codigo(), 1);
  }
}

TEST_F(MkSqliteTest, PragmaHelpersTakeIdentifiersOnly) {
  auto db = Abre();
  db->setSynchronous(1);
  EXPECT_EQ(db->getSynchronous(), 1);
  db->setCacheSize(123);
  EXPECT_EQ(db->getCacheSize(), 123);
  db->setPragma("foreign_keys", true);
  EXPECT_EQ(db->getPragmaValue("foreign_keys"), 1);
  db->setPragmavalue("main.user_version", 7);
  EXPECT_EQ(db->getPragmaValue("main.user_version"), 7);
  EXPECT_EQ(db->getPragmaValue("no_such_pragma"), -1);
  for (const char* nome : {"x;drop table t", "a b", "", "1abc", "a.", "a.b.c", "x'"}) {
    EXPECT_EQ(Erro([&] { db->setPragma(nome, true); }), std::string("invalid identifier : ") + nome);
    EXPECT_EQ(Erro([&] { db->getPragmaValue(nome); }), std::string("invalid identifier : ") + nome);
  }
  db->SetFullColumnNames(true);
  EXPECT_EQ(db->getPragmaValue("full_column_names"), 1);
  db->SetEmptyResultSets(false);
  EXPECT_EQ(db->getPragmaValue("empty_result_callbacks"), 0);
  db->checkIntegrity();
}

TEST_F(MkSqliteTest, SchemaQueriesTakeNamesAsData) {
  auto db = Abre();
  db->execCmd(
      "create table \"a'b\"(id integer primary key, nome varchar(20) unique);"
      "create table filho(pai integer references \"a'b\"(id));"
      "create index \"ix\"\"q\" on filho(pai)");
  auto info = db->SchemaTableInfo("a'b");
  EXPECT_EQ(info->rowCount(), 2);
  EXPECT_EQ(std::get<std::string>(info->get_valueof("name")), "id");
  EXPECT_EQ(db->SchemaIndexList("a'b")->rowCount(), 1);
  EXPECT_EQ(db->SchemaIndexInfo("ix\"q")->rowCount(), 1);
  EXPECT_EQ(db->SchemaForeignkeyInfo("filho")->rowCount(), 1);
  EXPECT_EQ(db->SchemaTableInfo("nada' or '1'='1")->rowCount(), 0);
  EXPECT_EQ(db->SchemaInfo()->rowCount(), 4);  // two tables, the unique index, ix"q
}

TEST_F(MkSqliteTest, NestedTransactionsCommitAtTheOuterOne) {
  auto db = Abre();
  auto outra = Abre();
  db->execCmd("create table t(x)");
  // count(*) has no declared type: it is read as text.
  auto linhas = [&](TMkSqlite& d) {
    const std::string t = std::get<std::string>(d.exec("select count(*) from t")->get_value(0));
    return std::stoi(t);
  };
  db->beginTransaction();
  db->beginTransaction();
  EXPECT_EQ(db->transactionDepth(), 2);
  db->execCmd("insert into t values(1)");
  db->Commit();
  EXPECT_EQ(db->transactionDepth(), 1);
  EXPECT_EQ(linhas(*outra), 0);  // still inside the outer transaction
  db->Commit();
  EXPECT_EQ(db->transactionDepth(), 0);
  EXPECT_EQ(linhas(*outra), 1);
  db->Commit();  // at depth 0: nothing
  EXPECT_EQ(db->transactionDepth(), 0);

  db->beginTransaction();
  db->beginTransaction();
  db->execCmd("insert into t values(2)");
  db->RollBack();
  EXPECT_EQ(db->transactionDepth(), 0);
  EXPECT_EQ(linhas(*db), 1);
  db->RollBack();  // at depth 0: nothing
}

// The retry against a second connection holding the write lock: the lock is released from the
// retry's own hook, once the retry is seen waiting, and the statement then goes through.
TEST_F(MkSqliteTest, BusyRetrySucceedsOnceTheOtherWriterReleases) {
  struct Caso {
    const char* nome;
    void (*escreve)(TMkSqlite&);
  };
  const Caso casos[] = {
      {"execCmd", [](TMkSqlite& d) { d.execCmd("insert into t values(1)"); }},
      {"exec", [](TMkSqlite& d) { d.execV("insert into t values(?)", TMkSqlValue(1)); }},
  };
  for (const Caso& c : casos) {
    auto db = Abre();
    auto dono = Abre();
    db->execCmd("create table if not exists t(x)");
    dono->execCmd("begin immediate");
    int esperas = 0;
    db->setRetryHook([&](int codigo, int tentativa) {
      EXPECT_EQ(codigo, 5);
      EXPECT_EQ(tentativa, ++esperas);
      if (tentativa == 1) dono->execCmd("commit");
    });
    EXPECT_EQ(Erro([&] { c.escreve(*db); }), "") << c.nome;
    EXPECT_EQ(esperas, 1) << c.nome;
  }
}

// A text of several statements retried after a busy one runs again only from that statement:
// the ones before it already ran and are not repeated.
TEST_F(MkSqliteTest, BusyRetryOfSeveralStatementsResumesAtTheBusyOne) {
  auto db = Abre();
  auto dono = Abre();
  db->execCmd("create table t(x); create table u(x)");
  dono->execCmd("begin immediate");
  int esperas = 0;
  db->setRetryHook([&](int, int tentativa) {
    ++esperas;
    if (tentativa == 1) dono->execCmd("commit");
  });
  // The temporary table is the connection's own, so its statements never wait for the other
  // writer; the insert into u does.
  EXPECT_EQ(Erro([&] {
              db->execCmd("create temp table n(x); insert into n values(1); "
                          "insert into u values(2); insert into n values(3)");
            }),
            "");
  EXPECT_EQ(esperas, 1);
  const std::string em_n = "select group_concat(x) from (select x from n order by x)";
  EXPECT_EQ(Primeira(*db, em_n), "1,3");
  EXPECT_EQ(Primeira(*db, "select count(*) from u"), "1");
  // A statement that fails ends the text: the ones after it do not run.
  EXPECT_NE(Erro([&] { db->execCmd("insert into n values(4); insert into nada values(5); "
                                   "insert into n values(6)"); }),
            "");
  EXPECT_EQ(Primeira(*db, em_n), "1,3,4");
}

TEST_F(MkSqliteTest, BusyRetryIsBoundedThenRaises) {
  auto db = Abre();
  auto dono = Abre();
  db->execCmd("create table t(x)");
  dono->execCmd("begin immediate");
  struct Caso {
    int statementTimeout;
    bool esperou;
  };
  // -1 asks for no limit: the bound (shortened here) ends it; 0 does not retry; 30 ms ends it.
  for (const Caso c : {Caso{-1, true}, Caso{-7, true}, Caso{0, false}, Caso{30, true}}) {
    db->setStatementTimeout(c.statementTimeout);
    db->setRetryLimit(std::chrono::milliseconds(40));
    int esperas = 0;
    db->setRetryHook([&](int, int) { ++esperas; });
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_EQ(Erro([&] { db->execCmd("insert into t values(1)"); }), "5:database is locked");
    EXPECT_EQ(Erro([&] { db->exec("insert into t values(1)"); }), "5:database is locked");
    EXPECT_EQ(esperas > 0, c.esperou) << c.statementTimeout;
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(20));
  }
  dono->execCmd("rollback");
}

TEST_F(MkSqliteTest, ExecCallbackSeesRowsAndItsErrorEndsTheStatement) {
  auto db = Abre();
  db->execCmd("create table t(x); insert into t values('a'); insert into t values('b')");
  std::vector<std::string> vistos;
  auto junta = [](void* u, int n, char** v, char**) {
    static_cast<std::vector<std::string>*>(u)->push_back(n == 1 && v[0] ? v[0] : "?");
    return 0;
  };
  EXPECT_EQ(db->_exec("select x from t order by x", junta, &vistos), 0);
  EXPECT_EQ(vistos, (std::vector<std::string>{"a", "b"}));
  vistos.clear();
  auto falha = [](void* u, int, char**, char**) -> int {
    static_cast<std::vector<std::string>*>(u)->push_back("x");
    throw EMkSqlite("parou");
  };
  EXPECT_EQ(Erro([&] { db->_exec("select x from t", falha, &vistos); }), "parou");
  EXPECT_EQ(vistos.size(), 1u);
  db->execCmd("insert into t values('c')");  // the connection goes on
}

class ExtensaoTeste : public TMkSqliteExtension {
 public:
  explicit ExtensaoTeste(bool ok) : ok_(ok) {}
  std::string Nome() const override { return ok_ ? "boa" : "ruim"; }
  bool Registra(sqlite3*, const TSqlite3Funcs&) override { return ok_; }

 private:
  bool ok_;
};

TEST_F(MkSqliteTest, FailedExtensionLeavesTheDatabaseClosed) {
  TMkSqlite db(teste::ApiSqliteTeste(), At("e.db"));
  db.registerExtensions({std::make_shared<ExtensaoTeste>(true)});
  db.open();
  EXPECT_TRUE(db.active());
  db.registerExtensions({std::make_shared<ExtensaoTeste>(false)});
  EXPECT_EQ(Erro([&] { db.open(); }), "Failed to add Extension ruim");
  EXPECT_FALSE(db.active());
}

TEST_F(MkSqliteTest, KeyedDatabaseIsNotPlainSqlite) {
  {
    auto db = Abre("k.db");
    ASSERT_EQ(db->key("0123456789abc", 13), 0);
    db->execCmd("create table t(x); insert into t values('segredo')");
  }
  EXPECT_NE(Read(At("k.db")).substr(0, 15), "SQLite format 3");
  auto db = Abre("k.db");
  ASSERT_EQ(db->key("0123456789abc", 13), 0);
  EXPECT_EQ(std::get<std::string>(db->exec("select x from t")->get_value(0)), "segredo");
}

}  // namespace
}  // namespace ferlun
