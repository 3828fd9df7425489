/*
 * Turns values into typed statement parameters and reads an integer back out of any kind of value.
 */
#include "ferlun/database/mk_sql_value.h"

#include <charconv>
#include <limits>

namespace ferlun {

TMkSqlParam MkParam(TMkSqlValue valor) {
  // Indexed by the variant's alternative order, so an int64_t (index 2) gets ftLargeint; the
  // static_assert stops the build if the variant's alternative count changes.
  static constexpr TMkFieldType kTipos[] = {
      TMkFieldType::ftUnknown,  TMkFieldType::ftInteger, TMkFieldType::ftLargeint,
      TMkFieldType::ftFloat,    TMkFieldType::ftDateTime, TMkFieldType::ftString,
      TMkFieldType::ftBlob};
  static_assert(std::size(kTipos) == std::variant_size_v<TMkSqlValue>);
  TMkSqlParam p;
  p.tipo = kTipos[valor.index()];
  p.valor = std::move(valor);
  return p;
}

int MkValorInteiro(const TMkSqlValue& v) {
  if (const auto* i = std::get_if<std::int32_t>(&v)) return *i;
  if (const auto* l = std::get_if<std::int64_t>(&v)) return static_cast<int>(*l);
  if (const auto* d = std::get_if<double>(&v)) {
    // A stored REAL may lie outside int (or be NaN); converting it then is undefined.
    if (!(*d > std::numeric_limits<int>::min() - 1.0 && *d < std::numeric_limits<int>::max() + 1.0)) return 0;
    return static_cast<int>(*d);
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    int n = 0;
    // Reads an optional minus and leading digits: "42abc" gives 42, while " 7", "+7" or a value
    // outside int leave n at 0.
    std::from_chars(s->data(), s->data() + s->size(), n);
    return n;
  }
  return 0;
}

}  // namespace ferlun
