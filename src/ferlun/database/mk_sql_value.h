// The values that travel between the database layer and its callers, and the typed parameters
// a statement is bound with.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ferlun/database/mk_datas.h"

namespace ferlun {

// A value: null, 32-bit integer, 64-bit integer, double, date-time, text (UTF-8) or bytes.
// An integer column value that fits 32 bits is an int32_t, a wider one an int64_t.
using TMkSqlValue = std::variant<std::monostate, std::int32_t, std::int64_t, double, TMkDateTime,
                                 std::string, std::vector<std::uint8_t>>;

// Field and parameter data types, with their conventional numbers (the number is what
// "unknown param type : %d" shows).
enum class TMkFieldType : int {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
};

// A statement parameter: its data type decides how `valor` is bound (see TMkSqlStmt::bindParam);
// a null `valor` always binds null. `nome` is used by bindParamByName (":nome", "@nome", ...
// exactly as written in the SQL text).
struct TMkSqlParam {
  TMkFieldType tipo = TMkFieldType::ftUnknown;
  TMkSqlValue valor;
  std::string nome;
};

using TMkSqlParams = std::vector<TMkSqlParam>;

// Builds a parameter whose data type follows the value: null → ftUnknown (binds null),
// int32_t → ftInteger, int64_t → ftLargeint, double → ftFloat, date-time → ftDateTime,
// text → ftString, bytes → ftBlob.
TMkSqlParam MkParam(TMkSqlValue valor);

// Returns the integer `v` holds: 32 or 64 bits (cut to int), a double (truncated; 0 when outside
// int or NaN), or a text read as a leading decimal number (columns declared INT are read as
// text); 0 for anything else.
int MkValorInteiro(const TMkSqlValue& v);

// True when `v` holds null.
inline bool MkIsNull(const TMkSqlValue& v) { return std::holds_alternative<std::monostate>(v); }

}  // namespace ferlun
