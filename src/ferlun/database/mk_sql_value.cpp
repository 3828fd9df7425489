#include "ferlun/database/mk_sql_value.h"

namespace ferlun {

TMkSqlParam MkParam(TMkSqlValue valor) {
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

}  // namespace ferlun
