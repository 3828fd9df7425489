// Apibanco: the installation's product database prods.db, shared with the hub, which reads the
// same tables. This unit opens it (through the keyed SQLite library, without a key) and keeps
// the groups of companies: which companies form a group, whether groups are enabled for a
// network and the establishment code (and additional code) a group carries on a network.
//
// Every value reaches SQLite as a bound parameter, never inside the SQL text, so a value holding
// quotes, '%' or equal to a column name is stored and found as data. Every operation answers
// "not found" (false, 0 or empty) while PodeUsarBanco is false; errors of an open database are
// raised as EMkSqlite. One thread at a time; the hub reads the file concurrently (WAL).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ferlun/database/mk_sqlite.h"

namespace ferlun {

// How an establishment code is checked for uniqueness, in this order.
enum class TVerificaEstab { Estab, CodigoADD, EstabECodigoADD, EstabECodigoADDCross };

// The lowest file version of the SQLite library the database is opened with: 3.16, the first
// release with the table-valued pragma functions (pragma_table_info) the checks of the tables
// use.
inline constexpr std::string_view kVersaoMinimaSqlite = "3.16.0.0";

// The lowest PATCH level at which the group tables are usable.
inline constexpr int kPatchMinimoGrupos = 13;

class Apibanco {
 public:
  // A closed product database using `api` (shared; must not be null): the library whose file
  // version InicializaBanco checks is api->Biblioteca().
  explicit Apibanco(std::shared_ptr<TMksqlite3Api> api);
  // Closes the database when open (errors of the close are dropped).
  ~Apibanco();

  Apibanco(const Apibanco&) = delete;
  Apibanco& operator=(const Apibanco&) = delete;

  // The database object while one exists (after InicializaBanco got past the library check),
  // owned by this object; null otherwise.
  TMkSqlite* db() { return db_.get(); }
  // The open connection for operations written over this object; null unless PodeUsarBanco.
  TMkSqlite* Banco() { return pode_usar_banco_ ? db_.get() : nullptr; }
  // The folder of the database: <folder>/prods/ as given to InicializaBanco; "" before.
  const std::string& PathDB() const { return path_db_; }
  // True while the database is open and usable (set by InicializaVerificaBanco).
  bool PodeUsarBanco() const { return pode_usar_banco_; }

  // --- Opening and closing ---

  // Sets PodeUsarBanco to false; checks that the library file exists and that its file version
  // is at least kVersaoMinimaSqlite (compared number by number); sets PathDB to
  // <pasta>/prods/, makes the database object on <PathDB>prods.db (the folder and the file are
  // found by exact name first, then by their one case-insensitive match) and opens it without
  // a key, running the six pragmas in order. Returns false, the database closed, when any step
  // fails (an SQL failure included: nothing is raised).
  bool InicializaBanco(std::string_view pasta);
  // False when PodeUsarBanco is already true (the open database is kept). Otherwise true only
  // when InicializaBanco succeeds and GetVersaoProds is above 12, which sets PodeUsarBanco;
  // on false the database is left closed.
  bool InicializaVerificaBanco(std::string_view pasta);
  // The first PATCH row's Id; 0 when there is none or the database is not open.
  int GetVersaoProds();
  // When PodeUsarBanco: closes and frees the database object. PodeUsarBanco becomes false.
  void FinalizaBanco();

  // --- Groups ---

  // Appends every group code to `lista`; true when there was one.
  bool RetornaGrupos(std::vector<std::string>& lista);
  // The group of company `empresa` into `grupo` (left as it was when none); true when found.
  bool RetornaGrupo(std::string_view empresa, std::string& grupo);
  // Appends the companies of `grupo`, in order, to `lista`; true when there was one.
  bool RetornaEmpresas(std::string_view grupo, std::vector<std::string>& lista);
  // True when GRUPO_IF_HAB enables groups (Hab = 1) for network `rede`.
  bool GrupoHabilitado(int rede);
  // True when group `grupo` exists.
  bool ExisteGrupo(std::string_view grupo);
  // The GrpRowId of `grupo` into `id` (left as it was when unknown); true when found.
  bool SelecionaIDGrupo(std::string_view grupo, std::int64_t& id);

  // --- Establishment rows of a group (GRUPO_IF_ESTAB) ---

  // The lowest establishment code of `grupo` on `rede` into `codigo`; true when found.
  bool RetornaEstabelecimento(int rede, std::string_view grupo, std::string& codigo);
  // As RetornaEstabelecimento, with the same row's additional code into `adicional` (empty
  // when null).
  bool RetornaEstabelecimentoAdd(int rede, std::string_view grupo, std::string& codigo,
                                 std::string& adicional);
  // The establishment code of `grupo` on `rede` (the first row SQLite gives); true when found.
  bool RetornaEstabGrupo(std::string_view grupo, int rede, std::string& codigo);
  // Inserts `codigo` for `grupo` on `rede`. False, nothing written, for an unknown group.
  bool InsereEstabelecimento(int rede, std::string_view grupo, std::string_view codigo);
  // As InsereEstabelecimento with the additional code `adicional`.
  bool InsereEstabelecimentoAdd(int rede, std::string_view grupo, std::string_view codigo,
                                std::string_view adicional);
  // Sets the code of the rows of `grupo` on `rede`; false for an unknown group, true otherwise
  // (also when the group has no row on `rede`).
  bool AtualizaEstabelecimento(int rede, std::string_view grupo, std::string_view codigo);
  // As AtualizaEstabelecimento, setting the additional code too.
  bool AtualizaEstabelecimentoAdd(int rede, std::string_view grupo, std::string_view codigo,
                                  std::string_view adicional);
  // Deletes the rows of `grupo` with code `codigo` on EVERY network (rows of other networks
  // with the same code go too); kept for callers that mean that. False for an unknown group.
  bool RemoveEstabelecimento(std::string_view grupo, std::string_view codigo);
  // Deletes the rows of `grupo` with code `codigo` on network `rede` only. False for an
  // unknown group.
  bool RemoveEstabelecimento(int rede, std::string_view grupo, std::string_view codigo);
  // Deletes the rows of `grupo` with code `codigo` and additional code `adicional` (any
  // network). False for an unknown group.
  bool RemoveEstabelecimentoAdd(std::string_view grupo, std::string_view codigo,
                                std::string_view adicional);

  // --- Uniqueness checks ---

  // True when some row of `rede` has establishment code `codigo`.
  bool ExisteCodigoEstabGrupo(int rede, std::string_view codigo);
  // Only for `tipo` EstabECodigoADDCross with an empty `adicional`: true when some row of
  // `rede` has `codigo` as its establishment or additional code. False otherwise.
  bool ExisteCodigoEstabAdicionalGrupo(int rede, std::string_view codigo,
                                       std::string_view adicional, TVerificaEstab tipo);
  // True when some row of `rede` has `codigo` as the `tamanho` characters of its establishment
  // code from position `inicio` (1-based, as substr counts).
  bool ExisteCodigoGrupo(int rede, std::string_view codigo, int inicio, int tamanho);
  // As ExisteCodigoGrupo over the rows of groups other than `grupo`; false for an unknown group.
  bool ExisteEstabGrupo(int rede, std::string_view codigo, int inicio, std::string_view grupo,
                        int tamanho);
  // True when a group other than `grupo` has code `codigo` on `rede`; false for an unknown
  // group.
  bool ExisteEstabSemGrupo(int rede, std::string_view grupo, std::string_view codigo);
  // Only for `tipo` EstabECodigoADDCross with an empty `adicional` and a known group: true when
  // a group other than `grupo` has `codigo` as its establishment or additional code on `rede`.
  bool ExisteCodigoEstabAdicionalSemGrupo(int rede, std::string_view grupo,
                                          std::string_view codigo, TVerificaEstab tipo,
                                          std::string_view adicional);
  // True when a group other than `grupo` has additional code `adicional` on `rede`; false for
  // an unknown group.
  bool ExisteEstabAddSemGrupo(int rede, std::string_view grupo, std::string_view adicional);

 private:
  // Runs `sql` with `valores` bound in order; the statement holds its rows.
  IMkSqlStmtPtr Consulta(std::string_view sql, const std::vector<TMkSqlValue>& valores);
  // The first column of the first row of `sql` as an integer; 0 when no row.
  std::int64_t Contagem(std::string_view sql, const std::vector<TMkSqlValue>& valores);
  // The first column of the first row of `sql` as text into `texto`; false when no row.
  bool PrimeiroTexto(std::string_view sql, const std::vector<TMkSqlValue>& valores,
                     std::string& texto);
  // Closes and frees the database object (errors of the close are dropped).
  void Fecha();

  std::shared_ptr<TMksqlite3Api> api_;
  std::unique_ptr<TMkSqlite> db_;
  std::string path_db_;
  bool pode_usar_banco_ = false;
};

}  // namespace ferlun
