// The product database prods.db and its groups of companies.
#include "ferlun/database/apibanco.h"

#include <filesystem>
#include <system_error>

#include "ferlun/database/mk_sqlite_erro.h"
#include "ferlun/helpers/caminho.h"
#include "ferlun/helpers/lib_versoes.h"
#include "ferlun/helpers/versao_arquivo.h"

namespace ferlun {
namespace {

constexpr char kPragmas[] =
    "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON; PRAGMA automatic_index = ON; PRAGMA "
    "temp_store = FILE; PRAGMA journal_mode = WAL; PRAGMA encoding = \"UTF-8\";";

constexpr char kSelectPatch[] = "Select Id FROM \"Patch\";";

constexpr char kSelectGrupos[] = "SELECT IdGrupo FROM GRUPO;";
constexpr char kSelectGrupoDaEmpresa[] =
    "SELECT GRUPO.IdGrupo FROM GRUPO, GRUPO_EMPRESA WHERE GRUPO_EMPRESA.Cod_empresa = ? and "
    "GRUPO_EMPRESA.GrpRowId = GRUPO.GrpRowId;";
constexpr char kSelectEmpresas[] =
    "SELECT GRUPO_EMPRESA.Cod_empresa FROM GRUPO, GRUPO_EMPRESA WHERE GRUPO.IdGrupo = ? and "
    "GRUPO_EMPRESA.GrpRowId = GRUPO.GrpRowId ORDER BY GRUPO_EMPRESA.Cod_empresa;";
constexpr char kSelectHab[] = "SELECT Hab FROM GRUPO_IF_HAB WHERE IF_Kovra = ?;";
constexpr char kContaGrupo[] = "SELECT count(*) FROM GRUPO WHERE IdGrupo = ?;";
constexpr char kSelectIdGrupo[] = "SELECT GrpRowId FROM GRUPO WHERE IdGrupo = ?";

constexpr char kSelectEstab[] =
    "SELECT GRUPO_IF_ESTAB.CodigoEstabelecimento FROM GRUPO_IF_ESTAB,  GRUPO WHERE "
    "GRUPO_IF_ESTAB.IF_Kovra = ? AND GRUPO.IdGrupo = ? and GRUPO_IF_ESTAB.GrpRowId = "
    "GRUPO.GrpRowId  ORDER BY GRUPO_IF_ESTAB.CodigoEstabelecimento;";
constexpr char kSelectEstabAdd[] =
    "SELECT GRUPO_IF_ESTAB.CodigoEstabelecimento, GRUPO_IF_ESTAB.CodigoAdicional FROM "
    "GRUPO_IF_ESTAB,  GRUPO WHERE GRUPO_IF_ESTAB.IF_Kovra = ? AND GRUPO.IdGrupo = ? and "
    "GRUPO_IF_ESTAB.GrpRowId = GRUPO.GrpRowId  ORDER BY GRUPO_IF_ESTAB.CodigoEstabelecimento;";
constexpr char kSelectEstabGrupo[] =
    "SELECT GRUPO_IF_ESTAB.CodigoEstabelecimento FROM GRUPO_IF_ESTAB, GRUPO WHERE "
    "GRUPO.idGrupo = ? and GRUPO.GrpRowId = GRUPO_IF_ESTAB.GrpRowId and GRUPO_IF_ESTAB.IF_Kovra "
    "= ?;";
constexpr char kInsereEstab[] =
    "INSERT INTO GRUPO_IF_ESTAB (IF_Kovra, GrpRowId, CodigoEstabelecimento) VALUES (?, ?, ?)";
constexpr char kInsereEstabAdd[] =
    "INSERT INTO GRUPO_IF_ESTAB (IF_Kovra, GrpRowId, CodigoEstabelecimento, CodigoAdicional) "
    "VALUES (?, ?, ?, ?)";
constexpr char kAtualizaEstab[] =
    "UPDATE GRUPO_IF_ESTAB SET CodigoEstabelecimento = ? WHERE IF_Kovra = ? AND GrpRowId = ?";
constexpr char kAtualizaEstabAdd[] =
    "UPDATE GRUPO_IF_ESTAB SET CodigoEstabelecimento = ?, CodigoAdicional = ? WHERE IF_Kovra = "
    "? AND GrpRowId = ?";
constexpr char kRemoveEstab[] =
    "DELETE FROM GRUPO_IF_ESTAB WHERE  CodigoEstabelecimento = ? AND  GrpRowId = ?  ;";
constexpr char kRemoveEstabRede[] =
    "DELETE FROM GRUPO_IF_ESTAB WHERE  CodigoEstabelecimento = ? AND  GrpRowId = ? AND  "
    "IF_Kovra = ?  ;";
constexpr char kRemoveEstabAdd[] =
    "DELETE FROM GRUPO_IF_ESTAB WHERE  CodigoEstabelecimento = ? AND  CodigoAdicional = ? AND  "
    "GrpRowId = ?  ;";

constexpr char kContaCodigoEstab[] =
    "Select count(*) FROM \"GRUPO_IF_ESTAB\" WHERE IF_Kovra = ? and CodigoEstabelecimento = ?;";
constexpr char kContaCodigoEstabAdicional[] =
    "Select count(*) FROM \"GRUPO_IF_ESTAB\" WHERE IF_Kovra = ? and ((CodigoEstabelecimento = "
    "?) or (CodigoAdicional = ?));";
constexpr char kContaCodigoParcial[] =
    "Select count(*) FROM \"GRUPO_IF_ESTAB\" WHERE IF_Kovra = ? and "
    "substr(CodigoEstabelecimento,?,?) = ?;";
constexpr char kContaCodigoParcialOutros[] =
    "Select count(*) FROM \"GRUPO_IF_ESTAB\" WHERE IF_Kovra = ?and "
    "substr(CodigoEstabelecimento,?,?) = ?and GrpRowId <> ? ;";
constexpr char kContaEstabOutros[] =
    "Select count(*) FROM \"GRUPO_IF_ESTAB\" WHERE IF_Kovra = ? and CodigoEstabelecimento = ? "
    "and  GrpRowId <> ?;";
constexpr char kContaCodigoEstabAdicionalOutros[] =
    "Select count(*) FROM \"GRUPO_IF_ESTAB\" WHERE IF_Kovra = ? and GrpRowId <> ? and "
    "((CodigoEstabelecimento = ?) or (CodigoAdicional = ?));";
constexpr char kContaAdicionalOutros[] =
    "Select count(*) FROM \"GRUPO_IF_ESTAB\" WHERE IF_Kovra = ? and CodigoAdicional = ? and  "
    "GrpRowId <> ?;";

// The text of a column value: empty for null; numbers in decimal.
std::string Texto(const TMkSqlValue& v) {
  // Texts come back as they are and whole numbers in decimal; any other alternative, a double as
  // well as null, gives the empty string.
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int32_t>(&v)) return std::to_string(*i);
  if (const auto* l = std::get_if<std::int64_t>(&v)) return std::to_string(*l);
  return {};
}

// A column value as a whole number: 0 for null or text that is not one.
std::int64_t Inteiro(const TMkSqlValue& v) {
  if (const auto* i = std::get_if<std::int32_t>(&v)) return *i;
  if (const auto* l = std::get_if<std::int64_t>(&v)) return *l;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(&v)) {
    try {
      // stoll reads leading digits, so "12ab" gives 12; text with no number or one outside the
      // 64-bit range throws, and that is caught as 0.
      return std::stoll(*s);
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

// These overloads choose the parameter's type: an int is bound as a 32-bit number, an int64 as a
// 64-bit one, and text as a copied string.
TMkSqlValue Valor(std::string_view t) { return std::string(t); }
TMkSqlValue Valor(int n) { return static_cast<std::int32_t>(n); }
TMkSqlValue Valor(std::int64_t n) { return n; }

}  // namespace

Apibanco::Apibanco(std::shared_ptr<TMksqlite3Api> api) : api_(std::move(api)) {}

Apibanco::~Apibanco() { Fecha(); }

// Can be called any number of times; a close error is swallowed and the handle is dropped all the
// same, so db_ is null afterwards whatever happened.
void Apibanco::Fecha() {
  if (db_) {
    try {
      db_->close();
    } catch (const EMkSqlite&) {
    }
    db_.reset();
  }
}

// --- Opening and closing ---

bool Apibanco::InicializaBanco(std::string_view pasta) {
  // Starts from a closed, unusable state, so a failure at any later step leaves no half-open
  // database behind.
  pode_usar_banco_ = false;
  Fecha();
  std::error_code ec;
  const std::filesystem::path biblioteca = api_->Biblioteca();
  // The SQLite library file must exist and meet kVersaoMinimaSqlite before anything is opened; an
  // unreadable version counts as too old.
  if (!std::filesystem::is_regular_file(biblioteca, ec)) return false;
  const std::string versao = GetVersion(biblioteca.string());
  if (versao.empty() || !ComparaVersaoMinima(kVersaoMinimaSqlite, versao)) return false;

  const std::filesystem::path base(NomeLinux(pasta));
  // path_db_ is always base/prods/, even when LocalizaPasta yields another folder below.
  path_db_ = (base / "prods").string() + "/";
  std::filesystem::path pasta_prods = LocalizaPasta(base / "prods");
  if (pasta_prods.empty()) pasta_prods = base / "prods";
  const std::filesystem::path arquivo = LocalizaArquivo(pasta_prods / "prods.db");
  // The handle is made before the file is checked and dropped again when the file is missing or
  // not a regular file.
  db_ = std::make_unique<TMkSqlite>(api_, arquivo.string());
  if (arquivo.empty() || !std::filesystem::is_regular_file(arquivo, ec)) {
    db_.reset();
    return false;
  }
  try {
    db_->open();
    db_->execCmd(kPragmas);
    return true;
  } catch (const EMkSqlite&) {
  }
  Fecha();
  return false;
}

bool Apibanco::InicializaVerificaBanco(std::string_view pasta) {
  // Gives false, without reopening, when a usable database is already open; FinalizaBanco must
  // come first.
  if (pode_usar_banco_) return false;
  if (!InicializaBanco(pasta)) return false;
  bool usavel = false;
  try {
    // Only a patch level of at least kPatchMinimoGrupos unlocks the group methods; a query error
    // counts as too old.
    usavel = GetVersaoProds() >= kPatchMinimoGrupos;
  } catch (const EMkSqlite&) {
  }
  if (!usavel) {
    Fecha();
    return false;
  }
  // The one place that sets the flag; every group method checks it, some directly and others
  // through SelecionaIDGrupo.
  pode_usar_banco_ = true;
  return true;
}

int Apibanco::GetVersaoProds() {
  if (!db_ || !db_->active()) return 0;
  const IMkSqlStmtPtr q = Consulta(kSelectPatch, {});
  // An empty Patch table is reported as version 0, the same as a closed database.
  if (q->get_eof()) return 0;
  return static_cast<int>(Inteiro(q->get_value(0)));
}

void Apibanco::FinalizaBanco() {
  // Closes only what InicializaVerificaBanco opened and approved; a database opened by
  // InicializaBanco alone stays open until the destructor calls Fecha.
  if (pode_usar_banco_) Fecha();
  pode_usar_banco_ = false;
}

// --- Helpers ---

IMkSqlStmtPtr Apibanco::Consulta(std::string_view sql, const std::vector<TMkSqlValue>& valores) {
  // Uses db_ without a check; callers reach this only while the flag set by
  // InicializaVerificaBanco is on.
  return db_->execV(sql, valores);
}

std::int64_t Apibanco::Contagem(std::string_view sql, const std::vector<TMkSqlValue>& valores) {
  const IMkSqlStmtPtr q = Consulta(sql, valores);
  // No row counts as 0, so a count query always gives a number.
  return q->get_eof() ? 0 : Inteiro(q->get_value(0));
}

bool Apibanco::PrimeiroTexto(std::string_view sql, const std::vector<TMkSqlValue>& valores,
                             std::string& texto) {
  const IMkSqlStmtPtr q = Consulta(sql, valores);
  if (q->get_eof()) return false;
  // Only the first row's first column is read; further rows are ignored.
  texto = Texto(q->get_value(0));
  return true;
}

// --- Groups ---

bool Apibanco::RetornaGrupos(std::vector<std::string>& lista) {
  if (!pode_usar_banco_) return false;
  const IMkSqlStmtPtr q = Consulta(kSelectGrupos, {});
  bool achou = false;
  // Appends to `lista` without clearing it; true only when at least one row was added.
  for (; !q->get_eof(); q->next()) {
    lista.push_back(Texto(q->get_value(0)));
    achou = true;
  }
  return achou;
}

bool Apibanco::RetornaGrupo(std::string_view empresa, std::string& grupo) {
  if (!pode_usar_banco_) return false;
  return PrimeiroTexto(kSelectGrupoDaEmpresa, {Valor(empresa)}, grupo);
}

bool Apibanco::RetornaEmpresas(std::string_view grupo, std::vector<std::string>& lista) {
  if (!pode_usar_banco_) return false;
  const IMkSqlStmtPtr q = Consulta(kSelectEmpresas, {Valor(grupo)});
  bool achou = false;
  for (; !q->get_eof(); q->next()) {
    lista.push_back(Texto(q->get_value(0)));
    achou = true;
  }
  return achou;
}

bool Apibanco::GrupoHabilitado(int rede) {
  if (!pode_usar_banco_) return false;
  const IMkSqlStmtPtr q = Consulta(kSelectHab, {Valor(rede)});
  // Only a Hab of exactly 1 enables the group; no row, null, or any other number gives false.
  return !q->get_eof() && Inteiro(q->get_value(0)) == 1;
}

bool Apibanco::ExisteGrupo(std::string_view grupo) {
  if (!pode_usar_banco_) return false;
  return Contagem(kContaGrupo, {Valor(grupo)}) > 0;
}

bool Apibanco::SelecionaIDGrupo(std::string_view grupo, std::int64_t& id) {
  if (!pode_usar_banco_) return false;
  const IMkSqlStmtPtr q = Consulta(kSelectIdGrupo, {Valor(grupo)});
  if (q->get_eof()) return false;
  // GrpRowId is the key the establishment rows refer to; SelecionaIDGrupo is how writes and
  // cross-group checks turn a group name into it.
  id = Inteiro(q->get_value(0));
  return true;
}

// --- Establishment rows ---

bool Apibanco::RetornaEstabelecimento(int rede, std::string_view grupo, std::string& codigo) {
  if (!pode_usar_banco_) return false;
  return PrimeiroTexto(kSelectEstab, {Valor(rede), Valor(grupo)}, codigo);
}

bool Apibanco::RetornaEstabelecimentoAdd(int rede, std::string_view grupo, std::string& codigo,
                                         std::string& adicional) {
  if (!pode_usar_banco_) return false;
  const IMkSqlStmtPtr q = Consulta(kSelectEstabAdd, {Valor(rede), Valor(grupo)});
  if (q->get_eof()) return false;
  codigo = Texto(q->get_value(0));
  adicional = Texto(q->get_value(1));
  return true;
}

bool Apibanco::RetornaEstabGrupo(std::string_view grupo, int rede, std::string& codigo) {
  if (!pode_usar_banco_) return false;
  return PrimeiroTexto(kSelectEstabGrupo, {Valor(grupo), Valor(rede)}, codigo);
}

bool Apibanco::InsereEstabelecimento(int rede, std::string_view grupo, std::string_view codigo) {
  std::int64_t id = 0;
  // The usable-flag check happens inside SelecionaIDGrupo, so an unknown group and a closed
  // database both give false here.
  if (!SelecionaIDGrupo(grupo, id)) return false;
  Consulta(kInsereEstab, {Valor(rede), Valor(id), Valor(codigo)});
  // True means the statement was run, not that a row was written.
  return true;
}

bool Apibanco::InsereEstabelecimentoAdd(int rede, std::string_view grupo, std::string_view codigo,
                                        std::string_view adicional) {
  std::int64_t id = 0;
  if (!SelecionaIDGrupo(grupo, id)) return false;
  Consulta(kInsereEstabAdd, {Valor(rede), Valor(id), Valor(codigo), Valor(adicional)});
  return true;
}

bool Apibanco::AtualizaEstabelecimento(int rede, std::string_view grupo,
                                       std::string_view codigo) {
  std::int64_t id = 0;
  if (!SelecionaIDGrupo(grupo, id)) return false;
  // The order follows the placeholders: the new code for SET, then network and group for WHERE.
  Consulta(kAtualizaEstab, {Valor(codigo), Valor(rede), Valor(id)});
  return true;
}

bool Apibanco::AtualizaEstabelecimentoAdd(int rede, std::string_view grupo,
                                          std::string_view codigo, std::string_view adicional) {
  std::int64_t id = 0;
  if (!SelecionaIDGrupo(grupo, id)) return false;
  Consulta(kAtualizaEstabAdd, {Valor(codigo), Valor(adicional), Valor(rede), Valor(id)});
  return true;
}

bool Apibanco::RemoveEstabelecimento(std::string_view grupo, std::string_view codigo) {
  std::int64_t id = 0;
  if (!SelecionaIDGrupo(grupo, id)) return false;
  // No network condition, so the code is deleted from the group under every network.
  Consulta(kRemoveEstab, {Valor(codigo), Valor(id)});
  return true;
}

bool Apibanco::RemoveEstabelecimento(int rede, std::string_view grupo, std::string_view codigo) {
  std::int64_t id = 0;
  if (!SelecionaIDGrupo(grupo, id)) return false;
  // As above but limited to the one network `rede`.
  Consulta(kRemoveEstabRede, {Valor(codigo), Valor(id), Valor(rede)});
  return true;
}

bool Apibanco::RemoveEstabelecimentoAdd(std::string_view grupo, std::string_view codigo,
                                        std::string_view adicional) {
  std::int64_t id = 0;
  if (!SelecionaIDGrupo(grupo, id)) return false;
  Consulta(kRemoveEstabAdd, {Valor(codigo), Valor(adicional), Valor(id)});
  return true;
}

// --- Uniqueness checks ---

bool Apibanco::ExisteCodigoEstabGrupo(int rede, std::string_view codigo) {
  if (!pode_usar_banco_) return false;
  return Contagem(kContaCodigoEstab, {Valor(rede), Valor(codigo)}) > 0;
}

bool Apibanco::ExisteCodigoEstabAdicionalGrupo(int rede, std::string_view codigo,
                                               std::string_view adicional, TVerificaEstab tipo) {
  if (!pode_usar_banco_) return false;
  // Queries only for the cross type with an empty `adicional`; in every other case the answer is
  // false without a query.
  if (tipo != TVerificaEstab::EstabECodigoADDCross || !adicional.empty()) return false;
  // The code is bound twice so that it is found either as a main code or as an additional code
  // within the network.
  return Contagem(kContaCodigoEstabAdicional, {Valor(rede), Valor(codigo), Valor(codigo)}) > 0;
}

bool Apibanco::ExisteCodigoGrupo(int rede, std::string_view codigo, int inicio, int tamanho) {
  if (!pode_usar_banco_) return false;
  // SQLite's substr counts from 1: with inicio 3 and tamanho 4, "12345678" is compared as "3456".
  return Contagem(kContaCodigoParcial,
                  {Valor(rede), Valor(inicio), Valor(tamanho), Valor(codigo)}) > 0;
}

bool Apibanco::ExisteEstabGrupo(int rede, std::string_view codigo, int inicio,
                                std::string_view grupo, int tamanho) {
  std::int64_t id = 0;
  if (!SelecionaIDGrupo(grupo, id)) return false;
  // The last bound value excludes the group's own rows, so this finds the partial code only in
  // other groups.
  return Contagem(kContaCodigoParcialOutros,
                  {Valor(rede), Valor(inicio), Valor(tamanho), Valor(codigo), Valor(id)}) > 0;
}

bool Apibanco::ExisteEstabSemGrupo(int rede, std::string_view grupo, std::string_view codigo) {
  std::int64_t id = 0;
  if (!SelecionaIDGrupo(grupo, id)) return false;
  return Contagem(kContaEstabOutros, {Valor(rede), Valor(codigo), Valor(id)}) > 0;
}

bool Apibanco::ExisteCodigoEstabAdicionalSemGrupo(int rede, std::string_view grupo,
                                                  std::string_view codigo, TVerificaEstab tipo,
                                                  std::string_view adicional) {
  // Same gate as ExisteCodigoEstabAdicionalGrupo, checked before the group look-up, so a wrong
  // type never touches the database.
  if (tipo != TVerificaEstab::EstabECodigoADDCross || !adicional.empty()) return false;
  std::int64_t id = 0;
  if (!SelecionaIDGrupo(grupo, id)) return false;
  return Contagem(kContaCodigoEstabAdicionalOutros,
                  {Valor(rede), Valor(id), Valor(codigo), Valor(codigo)}) > 0;
}

bool Apibanco::ExisteEstabAddSemGrupo(int rede, std::string_view grupo,
                                      std::string_view adicional) {
  std::int64_t id = 0;
  if (!SelecionaIDGrupo(grupo, id)) return false;
  // Checks only the additional code column, in other groups of the same network.
  return Contagem(kContaAdicionalOutros, {Valor(rede), Valor(adicional), Valor(id)}) > 0;
}

}  // namespace ferlun
