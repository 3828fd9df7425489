// Apikovrabase: the configuration database kovrabase.db of an installation, keyed with the
// package's database key. Per company and network it keeps the MD5 integrity hash of each piece
// of configuration the tools write, the networks whose configurator has run, and the
// configuration users with their key, counter and reset bookkeeping.
//
// Every value reaches SQLite as a bound parameter, never inside the SQL text, so a value equal
// to a column name (or holding quotes) is stored and found as data. Every operation answers
// empty, 0 or false while the database is not open; errors of an open database are raised as
// EMkSqlite, except where an operation says otherwise. One thread at a time.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferlun/database/data_hoje.h"
#include "ferlun/database/mk_sqlite.h"
#include "ferlun/host/evt_log.h"

namespace ferlun {

// Configuration kinds, in this order; each has a row of TipoConfig looked up by its name.
enum class TTipoCfg { tpCfgMultiBand, tpCfgEstab, tpCfgExtra };

// The TipoConfig name of `tipo`: "multibandeira", "estabelecimento", "extra".
std::string_view NomeTipoCfg(TTipoCfg tipo);

// One Usuario row in memory. Absent nullable dates are empty.
struct TAuthUsuario {
  std::string cnpj;
  std::string login;
  std::string chave;
  int contador = 0;
  int cod_estado = 0;
  std::string data_estado;
  std::string data_reset;
  int num_reset_dia = 0;
};

class Apikovrabase {
 public:
  // A closed database of the installation at PathRaiz (initially the hub's root,
  // RaizKovraPadrao). `api` binds the keyed SQLite library (shared; must not be null);
  // `texto_mensagem` gives the event log's labels; `hoje` gives today's date (the machine's by
  // default).
  Apikovrabase(std::shared_ptr<TMksqlite3Api> api, TEvtLog::TextoMensagem texto_mensagem,
               FonteDataHoje hoje = HojeLocal);
  ~Apikovrabase();

  Apikovrabase(const Apikovrabase&) = delete;
  Apikovrabase& operator=(const Apikovrabase&) = delete;

  // The installation root the database is found under; set it before InitDatabase.
  const std::string& PathRaiz() const { return path_raiz_; }
  void SetPathRaiz(std::string raiz) { path_raiz_ = std::move(raiz); }

  // The installation's CNPJ (NN.NNN.NNN/NNNN-NN), read by InitDatabase (see LeCnpjKovra).
  const std::string& CnpjKovra() const { return cnpj_kovra_; }

  // The connection, for callers that need the layer itself (e.g. a test adding a trigger).
  TMkSqlite& db() { return *db_; }
  bool Aberto() const { return db_->active(); }

  // --- Database ---

  // Reads CnpjKovra, creates <PathRaiz>/config/kovrabase/ when missing, opens kovrabase.db in
  // it, applies the database key and checks that the file reads with it; then creates the
  // schema (dropping an older Usuario layout), seeds TipoConfig and applies the pragmas.
  // Returns false, leaving the database closed, when any step fails: a file keyed with another
  // key, a plain or damaged file is left as it was (never recreated). An open database is
  // closed first.
  bool InitDatabase();

  // Closes the database (errors of the close are dropped).
  void CloseDatabase();

  // True when the database holds a table Usuario.
  bool VerificaExisteTabelaUsuario();

  // Drops table Usuario when it exists with fewer than 8 columns (an older layout).
  void RemoveTabelaUsuarioAntiga();

  // --- Hashes (see hash_dados.h; CnpjKovra as read by InitDatabase) ---

  std::string CalculaHashDados(std::string_view empresa, int rede, std::string_view dados);
  std::string CalculaHashDados(std::string_view empresa, int rede, std::string_view dados,
                               std::string_view extra);
  // The worker over `length` bytes at `buffer` (kept by the caller); form 0 plain, 1 labelled.
  std::string CalculaHashDados(std::string_view empresa, int rede, const void* buffer,
                               std::size_t length, int forma);
  std::string CalculaHashArquivo(std::string_view empresa, int rede, const std::string& caminho);

  // The hash stored for (empresa in upper case, rede, tipo); empty when absent or not open.
  std::string GetHash(std::string_view empresa, int rede, TTipoCfg tipo);
  // For tpCfgExtra the hash of HashExtra for `id_extra`; other kinds as above.
  std::string GetHash(std::string_view empresa, int rede, TTipoCfg tipo,
                      std::string_view id_extra);
  // Every (company, hash) of (rede, tipo) as "company=hash" texts; empty when not open.
  std::vector<std::string> GetAllHash(int rede, TTipoCfg tipo);
  // The hash given for `empresa` (compared ignoring ASCII case) in a list of GetAllHash; empty
  // when it has none.
  static std::string GetHash(std::string_view empresa, const std::vector<std::string>& lista);

  // Stores `hash` for (empresa, rede, tipo), the company upper-cased; an empty hash deletes the
  // row. When the insert of a new row or the final statement cannot run, logs "Erro na gravacao
  // do hash" (warning, kind 1, source "ConfigApi", executable "SetHash") and returns false.
  // False when not open.
  bool SetHash(std::string_view empresa, int rede, TTipoCfg tipo, std::string_view hash);
  // For tpCfgExtra, in turn: an empty `id_extra` deletes the row of id "*"; then a non-empty
  // hash updates the row of `id_extra` (the empty id included) or inserts it when the update
  // changed nothing (a failed update logs "Erro na atualização do hash", a failed insert "Erro
  // na gravacao do hash"), while an empty hash with an id deletes that id's row. False when a
  // statement could not run. Other kinds go to the form above.
  bool SetHash(std::string_view empresa, int rede, TTipoCfg tipo, std::string_view hash,
               std::string_view id_extra);

  // --- Networks ---

  // True when network `cod_if` is listed.
  bool GetRede(int cod_if);
  // Lists network `cod_if` named `nome`; false when it was already listed or not open.
  bool SetRede(int cod_if, std::string_view nome);

  // --- Users (scoped by CnpjKovra unless said otherwise) ---

  // The row of `login` and `cnpj` (by login alone when `cnpj` is empty); nullopt when absent
  // or not open.
  std::optional<TAuthUsuario> LeUsuario(std::string_view login, std::string_view cnpj);
  bool ExistsUser(std::string_view login);
  // The key and counter of `login` (empty and 0 when absent); false when not open.
  bool GetChaveUser(std::string_view login, std::string& chave, int& contador);
  // cod_estado of (login, cnpj) (by login alone when `cnpj` is empty); 0 when absent.
  int GetEstadoUser(std::string_view login, std::string_view cnpj);
  // The CNPJ of the first row of `login` whatever its CNPJ; empty when absent.
  std::string GetCnpjUser(std::string_view login);
  // Moves every row of `login` to this installation's CNPJ.
  void SetCnpjUser(std::string_view login);
  // Sets the key and counter of `login`, creating the user (state 0, no resets) when missing.
  void SetChaveUser(std::string_view login, std::string_view chave, int contador);
  void SetCountUser(std::string_view login, int contador);
  // Sets the state with today's date.
  void SetEstadoUser(std::string_view login, int cod_estado);
  // The date and number the next reset of `login` takes: today and 1, or the stored reset
  // date and, when that is today, the stored number + 1. False when the row cannot be read.
  bool GetDadosResetUser(std::string_view login, std::string& data, int& numero);
  // Clears the key, counter and state of `login` and records a reset today.
  void ResetChaveUser(std::string_view login);
  // Records a reset of `login` today, creating the user (empty key, counter 0) when missing.
  void UpdateNumResetUser(std::string_view login);

  // --- Daily reset sequence (sequencial_reset.h, under PathRaiz) ---

  bool SetSequencialResetCfg(std::string_view data, int n);
  bool GetSequencialResetCfg(std::string& data, int& n);

 private:
  // Runs `sql` with `valores` bound in order and returns the statement (rows in memory).
  IMkSqlStmtPtr Consulta(std::string_view sql, const std::vector<TMkSqlValue>& valores);
  // Runs the write `sql` with `valores`; false (nothing raised) when it cannot run.
  bool Executa(std::string_view sql, const std::vector<TMkSqlValue>& valores);
  bool AbreEChecaChave();
  void CriaEsquema();
  std::string Hoje() const;
  // The id of `tipo` in TipoConfig, as looked up by its name when the database was opened.
  TMkSqlValue IdTipo(TTipoCfg tipo) const;
  // Logs `texto` as a warning of kind 1 under ConfigApi/SetHash.
  void LogaFalhaHash(std::string_view texto);

  std::shared_ptr<TMksqlite3Api> api_;
  TEvtLog::TextoMensagem texto_mensagem_;
  FonteDataHoje hoje_;
  std::string path_raiz_;
  std::string cnpj_kovra_;
  std::unique_ptr<TMkSqlite> db_;
  std::unique_ptr<TEvtLog> evt_;  // alive only while SetHash writes
  std::array<int, 3> id_tipo_{};  // by TTipoCfg; 0 for a name TipoConfig lacks
};

}  // namespace ferlun
