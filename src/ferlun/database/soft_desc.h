// The sub-acquirer merchant descriptor of a company (table SOFTDESC of prods.db), which the hub
// reads when it builds transactions (siteconf/merchant_description.h).
//
// Operations over the database of an Apibanco, which keeps owning it. Every value reaches SQLite
// as a bound parameter. Each answers "not found" (false or empty) while the database is not
// usable (PodeUsarBanco false); errors of the open database are raised as EMkSqlite. The
// company is compared exactly (the hub's reader ignores ASCII case: keep one spelling per
// company). One thread at a time; the hub reads the table concurrently (WAL).
#pragma once

#include <string>
#include <string_view>

#include "ferlun/database/apibanco.h"

namespace ferlun {

// The eleven descriptor fields, in the table's column order.
struct TDadosSubAdquirencia {
  std::string Nome_Fantasia;
  std::string Endereco;
  std::string Cidade;
  std::string UF;
  std::string Pais;
  std::string Cep;
  std::string MCC;
  std::string CNPJ_CPF;
  std::string Telefone;
  std::string ID;
  std::string Email;

  bool operator==(const TDadosSubAdquirencia&) const = default;
};

// Stores `dados` as the descriptor of company `empresa`: the eleven columns of its row are
// updated (its other columns kept), or a row is inserted when it has none. Where the table has
// the protected copies of the document, telephone and e-mail (CNPJ_CPF_Cripto, Telefone_Cripto,
// Email_Cripto) they are emptied: this package cannot protect values, so the hub reads the new
// plain values in protection mode 1, and in mode 2 (protected values only) reads those three
// fields empty instead of stale. True once the write has run.
bool GravaDadosSoftDesc(Apibanco& banco, std::string_view empresa,
                        const TDadosSubAdquirencia& dados);

// The descriptor of company `empresa` (the first row) into `dados`; left as it was and false
// when the company has none.
bool ObtemDadosSoftDesc(Apibanco& banco, std::string_view empresa, TDadosSubAdquirencia& dados);

// Deletes the descriptor of company `empresa`. True when a row was deleted.
bool RemoveDadosSoftDesc(Apibanco& banco, std::string_view empresa);

}  // namespace ferlun
