/*
 * Builds a column description from its declared type. The type is lower-cased and kept, then, when
 * data types are on, matched by substring in a fixed order. A size is read from the parentheses
 * only for char types.
 */
#include "ferlun/database/mk_sql_field_def.h"

#include <cctype>

namespace ferlun {

TmkSqlFieldDef TmkSqlFieldDef::FromDecl(std::string_view name, std::string_view declType,
                                        bool useDataTypes) {
  TmkSqlFieldDef f;
  f.name = std::string(name);
  f.declType.reserve(declType.size());
  for (char c : declType) {
    // The unsigned char cast keeps tolower defined for bytes above 127.
    f.declType.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (!useDataTypes) return f;
  const std::string_view t = f.declType;
  if (t.find("integer") != std::string_view::npos) {
    f.fieldType = TMkFieldType::ftInteger;
  } else if (t.find("double") != std::string_view::npos) {
    f.fieldType = TMkFieldType::ftFloat;
  } else if (t.find("date") != std::string_view::npos) {
    f.fieldType = TMkFieldType::ftDateTime;
  } else if (t.find("char") != std::string_view::npos) {
    f.fieldType = TMkFieldType::ftString;
    const auto abre = t.find('(');
    const auto fecha = abre == std::string_view::npos ? abre : t.find(')', abre + 1);
    if (fecha != std::string_view::npos) {
      int n = 0;
      bool algum = false;
      for (char c : t.substr(abre + 1, fecha - abre - 1)) {
        if (c == ' ') continue;
        // Any non-digit, or a value already past 100000000 when another digit arrives, drops the
        // size to 0; that limit keeps n * 10 + 9 inside int. Example: "CHAR( 3 )" skips the blanks
        // and gives 3.
        if (c < '0' || c > '9' || n > 100000000) {
          algum = false;
          break;
        }
        n = n * 10 + (c - '0');
        algum = true;
      }
      if (algum) f.size = n;
    }
  } else if (t.find("clob") != std::string_view::npos) {
    f.fieldType = TMkFieldType::ftMemo;
  } else if (t.find("blob") != std::string_view::npos) {
    f.fieldType = TMkFieldType::ftBlob;
  }
  return f;
}

}  // namespace ferlun
