/*
 * Runs FromDecl over a table of declared types, checking the field type, the size and the kept
 * name, then checks that the declared type is stored lower-cased.
 */
#include "ferlun/database/mk_sql_field_def.h"

#include <gtest/gtest.h>

namespace ferlun {
namespace {

TEST(TmkSqlFieldDef, FieldTypeFromDeclaredType) {
  using T = TMkFieldType;
  struct Caso {
    const char* decl;
    bool useDataTypes;
    T tipo;
    int size;
  };
  // Matching is by substring, so "bigint" holds no "integer" and stays ftString, while "unsigned
  // integer(8)" is ftInteger with size 0 because only char types read a size.
  const Caso casos[] = {
      {"varchar(20)", true, T::ftString, 20},
      {"CHAR( 3 )", true, T::ftString, 3},
      {"char", true, T::ftString, 0},
      {"INT", true, T::ftString, 0},  // only "integer" makes an integer
      {"bigint", true, T::ftString, 0},
      {"INTEGER", true, T::ftInteger, 0},
      {"unsigned integer(8)", true, T::ftInteger, 0},
      {"double precision", true, T::ftFloat, 0},
      {"DATETIME", true, T::ftDateTime, 0},
      {"date", true, T::ftDateTime, 0},
      {"clob", true, T::ftMemo, 0},
      {"BLOB", true, T::ftBlob, 0},
      {"text", true, T::ftString, 0},
      {"", true, T::ftString, 0},
      {"integer", false, T::ftString, 0},
      {"varchar(20)", false, T::ftString, 0},
  };
  for (const Caso& c : casos) {
    const TmkSqlFieldDef f = TmkSqlFieldDef::FromDecl("Col", c.decl, c.useDataTypes);
    EXPECT_EQ(f.fieldType, c.tipo) << c.decl;
    EXPECT_EQ(f.size, c.size) << c.decl;
    EXPECT_EQ(f.name, "Col");
  }
  EXPECT_EQ(TmkSqlFieldDef::FromDecl("c", "VarChar(20)", true).declType, "varchar(20)");
}

}  // namespace
}  // namespace ferlun
