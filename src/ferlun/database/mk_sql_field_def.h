// TmkSqlFieldDef: one result column's description, its field type taken from the declared type.
#pragma once

#include <string>
#include <string_view>

#include "ferlun/database/mk_sql_value.h"

namespace ferlun {

struct TmkSqlFieldDef {
  std::string name;      // column name as SQLite reports it
  std::string declType;  // declared type in lower case ("" for an expression)
  TMkFieldType fieldType = TMkFieldType::ftString;
  int size = 0;          // for "char" types, the digits between "(" and ")"; else 0

  // Describes column `name` of declared type `declType` (any case). With `useDataTypes` the
  // field type comes from the first of these found in the lower-cased type: "integer" →
  // ftInteger, "double" → ftFloat, "date" → ftDateTime, "char" → ftString with the size,
  // "clob" → ftMemo, "blob" → ftBlob; anything else, or `useDataTypes` false, → ftString.
  static TmkSqlFieldDef FromDecl(std::string_view name, std::string_view declType,
                                 bool useDataTypes);
};

}  // namespace ferlun
