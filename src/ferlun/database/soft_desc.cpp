/*
 * Reads, writes and deletes one company's row in SOFTDESC, passing every value as a bound
 * parameter. Campos and Valores fix the eleven-field order that every statement's columns and
 * placeholders follow, so SELECT column indexes and UPDATE/INSERT parameter positions line up with
 * the struct. A save tries an UPDATE first and falls back to the INSERT only when no row changed.
 * It picks the UPDATE that also empties the protected copies when TemProtegidos finds all three of
 * those columns. Each public function first asks the Apibanco for its open database and returns
 * false without running any SQL when there is none.
 */
#include "ferlun/database/soft_desc.h"

#include <array>
#include <vector>

#include "ferlun/database/mk_sql_stmt.h"
#include "ferlun/database/mk_sql_value.h"
#include "ferlun/database/mk_sqlite.h"

namespace ferlun {
namespace {

constexpr char kAtualiza[] =
    "UPDATE SOFTDESC SET Nome_Fantasia = ?, Endereco = ?, Cidade = ?, UF = ?, Pais = ?, Cep = ?, "
    "MCC = ?, CNPJ_CPF = ?, Telefone = ?, ID = ?, Email = ? WHERE Cod_Empresa = ?";
// Chosen when all three protected columns exist; emptying them in the same statement stops the
// protected copies from outliving the plain values that the eleven placeholders replace.
constexpr char kAtualizaLimpaProtegidos[] =
    "UPDATE SOFTDESC SET Nome_Fantasia = ?, Endereco = ?, Cidade = ?, UF = ?, Pais = ?, Cep = ?, "
    "MCC = ?, CNPJ_CPF = ?, Telefone = ?, ID = ?, Email = ?, CNPJ_CPF_Cripto = '', "
    "Telefone_Cripto = '', Email_Cripto = '' WHERE Cod_Empresa = ?";
// The company code is the first parameter here but the last in both UPDATEs; GravaDadosSoftDesc
// reorders the same vector between the two.
constexpr char kInsere[] =
    "INSERT INTO SOFTDESC (Cod_Empresa, Nome_Fantasia, Endereco, Cidade, UF, Pais, Cep, MCC, "
    "CNPJ_CPF, Telefone, ID, Email) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr char kLe[] =
    "SELECT Nome_Fantasia, Endereco, Cidade, UF, Pais, Cep, MCC, CNPJ_CPF, Telefone, ID, Email "
    "FROM SOFTDESC WHERE Cod_Empresa = ?;";
constexpr char kRemove[] = "DELETE FROM SOFTDESC WHERE Cod_Empresa = ?";
// How many of the three protected columns the table has.
constexpr char kContaProtegidos[] =
    "SELECT count(*) FROM pragma_table_info(?) WHERE name IN (?, ?, ?)";

// The eleven fields of `d` in column order.
std::array<std::string*, 11> Campos(TDadosSubAdquirencia& d) {
  // Pointers into `d` let ObtemDadosSoftDesc fill the fields by SELECT column index, so this order
  // must match kLe's column list.
  return {&d.Nome_Fantasia, &d.Endereco, &d.Cidade,   &d.UF, &d.Pais, &d.Cep,
          &d.MCC,           &d.CNPJ_CPF, &d.Telefone, &d.ID, &d.Email};
}

// The eleven fields of `d` as values, in column order.
std::vector<TMkSqlValue> Valores(const TDadosSubAdquirencia& d) {
  return {d.Nome_Fantasia, d.Endereco, d.Cidade,   d.UF, d.Pais, d.Cep,
          d.MCC,           d.CNPJ_CPF, d.Telefone, d.ID, d.Email};
}

// True when SOFTDESC has the three protected columns.
bool TemProtegidos(TMkSqlite& db) {
  const IMkSqlStmtPtr q =
      db.execV(kContaProtegidos, std::vector<TMkSqlValue>{std::string("SOFTDESC"),
                                                          std::string("CNPJ_CPF_Cripto"),
                                                          std::string("Telefone_Cripto"),
                                                          std::string("Email_Cripto")});
  // Only exactly 3 counts: a table with two of the three columns gets the plain kAtualiza.
  return !q->get_eof() && MkValorInteiro(q->get_value(0)) == 3;
}

}  // namespace

bool GravaDadosSoftDesc(Apibanco& banco, std::string_view empresa,
                        const TDadosSubAdquirencia& dados) {
  TMkSqlite* db = banco.Banco();
  if (db == nullptr) return false;
  std::vector<TMkSqlValue> valores = Valores(dados);
  // The company goes last to fill the WHERE placeholder of either UPDATE.
  valores.emplace_back(std::string(empresa));
  db->execV(TemProtegidos(*db) ? kAtualizaLimpaProtegidos : kAtualiza, valores);
  // changeCount above zero means the UPDATE matched at least one row for the company, so no INSERT
  // is needed.
  if (db->changeCount() > 0) return true;
  valores.pop_back();
  // Turns the UPDATE's parameters into the INSERT's: [Nome_Fantasia..Email, LOJA2] becomes [LOJA2,
  // Nome_Fantasia..Email].
  valores.insert(valores.begin(), std::string(empresa));
  db->execV(kInsere, valores);
  // The result does not depend on the INSERT's change count.
  return true;
}

bool ObtemDadosSoftDesc(Apibanco& banco, std::string_view empresa, TDadosSubAdquirencia& dados) {
  TMkSqlite* db = banco.Banco();
  if (db == nullptr) return false;
  // Only the first matching row is read; any further rows for the same company are ignored.
  const IMkSqlStmtPtr q = db->execV(kLe, TMkSqlValue(std::string(empresa)));
  // With no row this returns before the loop, so `dados` keeps every field it had.
  if (q->get_eof()) return false;
  int i = 0;
  for (std::string* campo : Campos(dados)) {
    const TMkSqlValue v = q->get_value(i++);
    // get_if yields null for any non-text value, sending it to the null or integer branches: an
    // integer 5813 stored in MCC reads as "5813", and NULL reads as "".
    const auto* texto = std::get_if<std::string>(&v);
    // Columns declared TEXT give text; a number stored in one is shown in decimal.
    *campo = texto != nullptr ? *texto
             : MkIsNull(v)    ? std::string()
                              : std::to_string(MkValorInteiro(v));
  }
  return true;
}

bool RemoveDadosSoftDesc(Apibanco& banco, std::string_view empresa) {
  TMkSqlite* db = banco.Banco();
  if (db == nullptr) return false;
  db->execV(kRemove, TMkSqlValue(std::string(empresa)));
  // True only when the DELETE removed a row, so a second call for the same company gives false.
  return db->changeCount() > 0;
}

}  // namespace ferlun
