// TMkSqlStmt over the keyed library: the multi-statement loop, reading by field type, binding,
// navigation and the error texts.
#include "ferlun/database/mk_sql_stmt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ferlun/database/mk_sqlite.h"
#include "ferlun/database/mk_sqlite_erro.h"
#include "ferlun/database/sqlite_teste_fixture.h"

namespace ferlun {
namespace {

using teste::Erro;

using T = TMkFieldType;
using Bytes = std::vector<std::uint8_t>;

// Builds a parameter from type, value and name in that order; bindParams ignores the name and
// binds by position.
TMkSqlParam P(T tipo, TMkSqlValue valor, std::string nome = {}) {
  return TMkSqlParam{tipo, std::move(valor), std::move(nome)};
}

class MkSqlStmtTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so every test opens its own TMkSqlite.
  void SetUp() override { db_.open(); }
  // The first value of the first row of `sql`.
  TMkSqlValue Valor(const std::string& sql, const TMkSqlParams& p = {}) {
    // Column 0 of the current row, or the empty value when the result has no rows.
    return db_.exec(sql, p)->get_value(0);
  }
  TMkSqlite db_{teste::ApiSqliteTeste()};
};

TEST_F(MkSqlStmtTest, MultiStatementTextKeepsTheLastResult) {
  struct Caso {
    const char* sql;
    int colunas;
    int linhas;
    TMkSqlValue primeiro;  // first value of the first row (null when none)
  };
  // The trailing-comment, empty-separator and empty cases show that text with no statement left
  // keeps the previous result. Text with no statement at all gives an active statement with no
  // columns.
  const Caso casos[] = {
      {"select 1 as a; select 'dois' as b", 1, 1, std::string("dois")},
      {"create table t(x integer); insert into t values(5); insert into t values(6);"
       "select x from t order by x",
       1, 2, std::int32_t{5}},
      {"select 'só' as a; -- a comment closes the text", 1, 1, std::string("só")},
      {"select 'c' as a; /* trailing */  ", 1, 1, std::string("c")},
      {"select 'x' as a;;  ;", 1, 1, std::string("x")},
      {"-- only a comment", 0, 0, std::monostate{}},
      {"", 0, 0, std::monostate{}},
  };
  for (const Caso& c : casos) {
    // Drops t first so the second case's create always succeeds.
    db_.execCmd("drop table if exists t");
    IMkSqlStmtPtr s = db_.exec(c.sql);
    // Active even when nothing was prepared.
    EXPECT_TRUE(s->get_active()) << c.sql;
    EXPECT_EQ(s->fieldCount(), c.colunas) << c.sql;
    EXPECT_EQ(s->rowCount(), c.linhas) << c.sql;
    EXPECT_EQ(s->get_eof(), c.linhas == 0) << c.sql;
    if (c.colunas > 0) {
      EXPECT_EQ(s->get_value(0), c.primeiro) << c.sql;
    }
  }
}

// The columns come from the prepared statement before any row, so an empty result still has them,
// while the row accessors give null and SQLITE_NULL.
TEST_F(MkSqlStmtTest, EmptyResultIsAtEofWithItsColumns) {
  db_.execCmd("create table t(id integer, nome varchar(20))");
  IMkSqlStmtPtr s = db_.exec("select id, nome from t");
  EXPECT_TRUE(s->get_eof());
  EXPECT_EQ(s->rowCount(), 0);
  EXPECT_EQ(s->fieldCount(), 2);
  EXPECT_TRUE(s->isNull(0));
  EXPECT_EQ(s->storageClass(1), SQLITE_NULL);
  EXPECT_EQ(Erro([&] { s->set_value(0, std::int32_t{1}); }), "at eof");
  // next and first keep an empty in-memory result at eof.
  s->next();
  s->first();
  EXPECT_TRUE(s->get_eof());
}

TEST_F(MkSqlStmtTest, ColumnsReadByDeclaredType) {
  db_.execCmd(
      "create table t(i integer, n INT, d double, dt datetime, c varchar(20), m clob, b blob);"
      "insert into t values(7, 8, 1.5, '2023/03/15 12:00:00.000', 'txt', 'memo', x'00ff');"
      "insert into t values(null, null, null, 45000.5, null, null, null);"
      "insert into t values(1, 2, 3, 'não é data', 'c', 'm', x'')");
  IMkSqlStmtPtr s = db_.exec("select * from t");
  // "INT" holds no "integer", so it stays ftString; varchar(20) gets size 20.
  const std::vector<std::pair<T, int>> tipos = {
      {T::ftInteger, 0}, {T::ftString, 0}, {T::ftFloat, 0},   {T::ftDateTime, 0},
      {T::ftString, 20}, {T::ftMemo, 0},   {T::ftBlob, 0}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(s->get_field(i).fieldType, tipos[i].first) << i;
    EXPECT_EQ(s->get_field(i).size, tipos[i].second) << i;
  }
  // The INT column reads as the text "8", and the date-time text parses to day 45000.5.
  const std::vector<TMkSqlValue> linha1 = {std::int32_t{7},
                                           std::string("8"),
                                           1.5,
                                           TMkDateTime{45000.5},
                                           std::string("txt"),
                                           std::string("memo"),
                                           Bytes{0x00, 0xff}};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s->get_value(i), linha1[i]) << i;
  EXPECT_EQ(s->storageClass(0), SQLITE_INTEGER);
  s->next();
  EXPECT_EQ(s->get_value(3), TMkSqlValue(TMkDateTime{45000.5}));  // a number is a date-time
  for (int i : {0, 1, 2, 4, 5, 6}) EXPECT_TRUE(s->isNull(i)) << i;
  s->next();
  EXPECT_EQ(s->get_value(3), TMkSqlValue(std::string("não é data")));  // kept as text
  // x'' is stored as a zero-length blob and reads as an empty vector, not null.
  EXPECT_EQ(s->get_value(6), TMkSqlValue(Bytes{}));
  s->next();
  EXPECT_TRUE(s->get_eof());
  // 7 is one past the seven columns.
  EXPECT_EQ(Erro([&] { s->get_field(7); }), "field index out of range : 7");

  // With data types off every column is ftString, so the integer 7 comes back as "7".
  db_.setUseDataTypes(false);
  EXPECT_EQ(db_.exec("select i from t")->get_field(0).fieldType, T::ftString);
  EXPECT_EQ(db_.exec("select i from t")->get_value(0), TMkSqlValue(std::string("7")));
}

TEST_F(MkSqlStmtTest, IntegerColumnsKeepSixtyFourBits) {
  db_.execCmd("create table t(i integer)");
  const std::int64_t i32min = std::numeric_limits<std::int32_t>::min();
  const std::int64_t i32max = std::numeric_limits<std::int32_t>::max();
  // Values at the int32 bounds read as int32; one past either bound reads as int64.
  const std::vector<std::pair<std::int64_t, TMkSqlValue>> casos = {
      {0, std::int32_t{0}},
      {i32max, std::int32_t{std::numeric_limits<std::int32_t>::max()}},
      {i32min, std::int32_t{std::numeric_limits<std::int32_t>::min()}},
      {i32max + 1, std::int64_t{i32max + 1}},
      {i32min - 1, std::int64_t{i32min - 1}},
      {5000000000, std::int64_t{5000000000}},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& [guardado, lido] : casos) {
    db_.execCmd("delete from t");
    db_.exec("insert into t values(?)", {MkParam(guardado)});
    EXPECT_EQ(Valor("select i from t"), lido) << guardado;
  }
}

TEST_F(MkSqlStmtTest, ParametersBoundByDataType) {
  db_.execCmd("create table t(v)");
  struct Caso {
    TMkSqlParam param;
    const char* tipo;   // typeof() of what was stored
    const char* texto;  // quote() of what was stored
  };
  // quote() shows the stored form. Text "42" is parsed for ftSmallint, the int 3 becomes real 3.0
  // for ftCurrency, and the date text is rewritten into stored form. An empty byte vector is still
  // a blob, and an empty value is NULL even for ftUnknown.
  const Caso casos[] = {
      {P(T::ftString, std::string("a\"b'c%d")), "text", "'a\"b''c%d'"},
      {P(T::ftFixedChar, std::string("v")), "text", "'v'"},
      {P(T::ftMemo, std::int32_t{12}), "text", "'12'"},
      {P(T::ftInteger, std::int32_t{-3}), "integer", "-3"},
      {P(T::ftSmallint, std::string("42")), "integer", "42"},
      {P(T::ftInteger, std::int64_t{5000000000}), "integer", "5000000000"},
      {P(T::ftBoolean, std::int32_t{7}), "integer", "1"},
      {P(T::ftBoolean, std::string("false")), "integer", "0"},
      {P(T::ftFloat, 2.5), "real", "2.5"},
      {P(T::ftCurrency, std::int32_t{3}), "real", "3.0"},
      {P(T::ftDateTime, TMkDateTime{45000.5}), "text", "'2023/03/15 12:00:00.000'"},
      {P(T::ftDate, std::string("2023/3/5")), "text", "'2023/03/05 00:00:00.000'"},
      {P(T::ftBlob, Bytes{1, 2}), "blob", "X'0102'"},
      {P(T::ftVarBytes, Bytes{}), "blob", "X''"},
      {P(T::ftLargeint, std::int64_t{-9000000000}), "integer", "-9000000000"},
      {P(T::ftString, std::monostate{}), "null", "NULL"},
      {P(T::ftUnknown, std::monostate{}), "null", "NULL"},
  };
  for (const Caso& c : casos) {
    db_.execCmd("delete from t");
    db_.exec("insert into t values(?)", {c.param});
    IMkSqlStmtPtr s = db_.exec("select typeof(v) as tipo, quote(v) as texto from t");
    // "TIPO" finds the column tipo because fieldIndex ignores case.
    EXPECT_EQ(s->get_valueof("TIPO"), TMkSqlValue(std::string(c.tipo))) << c.texto;
    EXPECT_EQ(s->get_valueof("texto"), TMkSqlValue(std::string(c.texto))) << c.texto;
  }
}

TEST_F(MkSqlStmtTest, BindingErrors) {
  db_.execCmd("create table t(v)");
  struct Caso {
    TMkSqlParam param;
    const char* sql;
    const char* erro;
  };
  // "12x" fails because the whole text must parse. Each bind error raises before the insert is
  // stepped.
  const Caso casos[] = {
      {P(T::ftBlob, std::string("texto")), "insert into t values(?)",
       "invalid format for blob data"},
      {P(T::ftUnknown, std::int32_t{1}), "insert into t values(?)", "unknown param type : 0"},
      {P(T::ftGraphic, Bytes{1}), "insert into t values(?)", "unknown param type : 17"},
      {P(T::ftInteger, std::string("12x")), "insert into t values(?)",
       "invalid value for param type : 3"},
      {P(T::ftString, std::string("a"), ":nome"), "insert into t values(:outro)",
       "parameter not found : :nome"},
  };
  for (const Caso& c : casos) {
    IMkSqlStmtPtr s = db_.createStmt();
    EXPECT_EQ(Erro([&] {
                if (c.param.nome.empty()) {
                  s->open(c.sql, {c.param});
                } else {
                  // Binding by name happens on a prepared server cursor statement.
                  s->set_serverCursor(true);
                  // The prepared statement exposes :outro, so the name :nome is not found.
                  s->open("select :outro as v");
                  s->bindParamByName(c.param);
                }
              }),
              c.erro)
        << c.sql;
  }
  // No failed open inserted a row; count(*) is an expression with no declared type, so it reads as
  // the text "0".
  EXPECT_EQ(Valor("select count(*) from t"), TMkSqlValue(std::string("0")));
}

TEST_F(MkSqlStmtTest, ValuesEqualToColumnNamesAreData) {
  db_.execCmd("create table t(Nome varchar(20), hash varchar(32))");
  // Values spelled like column names or holding quote and percent characters go in as parameters,
  // so they compare as plain data.
  for (const char* nome : {"Nome", "hash", "a\"b", "o'k", "50%"}) {
    db_.execV("insert into t values(?, ?)", {std::string(nome), std::string("h")});
  }
  for (const char* nome : {"Nome", "hash", "a\"b", "o'k", "50%"}) {
    IMkSqlStmtPtr s = db_.execV("select Nome from t where Nome = ?", TMkSqlValue(std::string(nome)));
    EXPECT_EQ(s->rowCount(), 1) << nome;
    EXPECT_EQ(s->get_value(0), TMkSqlValue(std::string(nome)));
  }
}

TEST_F(MkSqlStmtTest, NavigationAndBufferedValues) {
  db_.execCmd("create table t(i integer); insert into t values(1); insert into t values(2);"
              "insert into t values(3)");
  // In memory, recno is 1-based and set_recno(3) picks the last row.
  IMkSqlStmtPtr s = db_.exec("select i from t order by i");
  EXPECT_EQ(s->rowCount(), 3);
  EXPECT_EQ(s->get_recno(), 1);
  s->set_recno(3);
  EXPECT_EQ(s->get_value(0), TMkSqlValue(std::int32_t{3}));
  s->next();
  EXPECT_TRUE(s->get_eof());
  // Row 0 is outside 1..rowCount, so the result is at eof.
  s->set_recno(0);
  EXPECT_TRUE(s->get_eof());
  s->first();
  // Changes only the buffer; "I" then finds column i whatever the case.
  s->set_value(0, std::string("um"));
  EXPECT_EQ(s->get_valueof("I"), TMkSqlValue(std::string("um")));
  EXPECT_EQ(Erro([&] { s->get_valueof("nada"); }), "no such field : nada");
  EXPECT_EQ(Erro([&] { s->open("select 1"); }), "wrong active state");
  // reset applies only to a server cursor.
  EXPECT_EQ(Erro([&] { s->reset(); }), "wrong cursor state");
  s->close();
  EXPECT_FALSE(s->get_active());
  // A closed statement reports -1 for both.
  EXPECT_EQ(s->rowCount(), -1);
  EXPECT_EQ(s->get_recno(), -1);
}

TEST_F(MkSqlStmtTest, ServerCursorStepsAsItGoesAndClosesWithTheDatabase) {
  db_.execCmd("create table t(i integer); insert into t values(1); insert into t values(2)");
  IMkSqlStmtPtr s = db_.createStmt();
  s->set_serverCursor(true);
  // The first row is read during open; rowCount is -1 because the cursor does not know its rows
  // ahead.
  s->open("select i from t order by i");
  EXPECT_NE(s->get_handle(), nullptr);
  EXPECT_EQ(s->rowCount(), -1);
  EXPECT_EQ(s->get_value(0), TMkSqlValue(std::int32_t{1}));
  s->next();
  EXPECT_EQ(s->get_value(0), TMkSqlValue(std::int32_t{2}));
  // Rewinds to row 1 with the statement kept.
  s->reset();
  EXPECT_EQ(s->get_value(0), TMkSqlValue(std::int32_t{1}));
  s->next();
  // The second next finds no row and, without retain, finalizes, so the handle is null and reset
  // raises "cursor closed".
  s->next();
  EXPECT_TRUE(s->get_eof());
  EXPECT_EQ(s->get_handle(), nullptr);  // ended without retain
  EXPECT_EQ(Erro([&] { s->reset(); }), "cursor closed");

  IMkSqlStmtPtr r = db_.createStmt();
  r->set_serverCursor(true);
  r->set_retain(true);
  // With retain the statement outlives its last row.
  r->open("select i from t");
  r->next();
  r->next();
  EXPECT_TRUE(r->get_eof());
  EXPECT_NE(r->get_handle(), nullptr);  // retained at its end
  db_.close();                          // closes its cursors first, so the close succeeds
  // The database closing the cursor leaves it inactive with its handle finalized.
  EXPECT_FALSE(r->get_active());
  EXPECT_EQ(r->get_handle(), nullptr);
}

TEST(MkSqlStmtVida, StatementOutlivingItsDatabaseIsDetached) {
  IMkSqlStmtPtr s;
  {
    TMkSqlite db(teste::ApiSqliteTeste());
    db.open();
    s = db.createStmt();
    s->set_serverCursor(true);
    s->open("select 1 as a");
    EXPECT_EQ(s->dataBase(), &db);
  }
  // These are the states Desliga leaves: db_ null and the statement closed.
  EXPECT_EQ(s->dataBase(), nullptr);
  EXPECT_FALSE(s->get_active());
  // open checks db_ after the active check, so a detached statement raises "Database is closed".
  EXPECT_EQ(Erro([&] { s->open("select 1"); }), "Database is closed");
}

}  // namespace
}  // namespace ferlun
