// The configuration database kovrabase.db.
#include "ferlun/database/apikovrabase.h"

#include <charconv>
#include <limits>
#include <filesystem>
#include <system_error>

#include "ferlun/database/chave_kovrabase.h"
#include "ferlun/database/hash_dados.h"
#include "ferlun/database/instalacao_kovrabase.h"
#include "ferlun/database/mk_sqlite_erro.h"
#include "ferlun/database/sequencial_reset.h"
#include "ferlun/helpers/caminho.h"
#include "qxpr/memory.h"

namespace ferlun {
namespace {

// The schema, in the order it is created; the old Usuario layout is dropped between HashExtra
// and Usuario.
constexpr std::string_view kEsquemaAntesUsuario[] = {
    "CREATE TABLE IF NOT EXISTS TipoConfig ( id_tipoconfig int NOT NULL PRIMARY KEY, nome "
    "nvarchar(64) NOT NULL);",
    "CREATE TABLE IF NOT EXISTS Rede ( cod_if int NOT NULL PRIMARY KEY, nome nvarchar(64) NOT "
    "NULL);",
    "CREATE TABLE IF NOT EXISTS Hash ( empresa NVARCHAR(8) NOT NULL, rede INT NOT NULL, "
    "id_tipoconfig INT NOT NULL, hash CHAR(32) NOT NULL,  CONSTRAINT unique_hash_idx "
    "UNIQUE(empresa, rede, id_tipoconfig),  CONSTRAINT id_tipoconfig_idx FOREIGN KEY "
    "(id_tipoconfig)   REFERENCES TipoConfig (id_tipoconfig)   ON DELETE NO ACTION ON UPDATE NO "
    "ACTION);",
    "CREATE TABLE IF NOT EXISTS HashExtra ( empresa NVARCHAR(8) NOT NULL, rede INT NOT NULL, "
    "id_extra CHAR(256) NOT NULL, hash CHAR(32) NOT NULL,  CONSTRAINT unique_hash_idx "
    "UNIQUE(empresa, rede, id_extra));",
};
// Created after RemoveTabelaUsuarioAntiga: with CREATE IF NOT EXISTS, an old Usuario layout still
// present would otherwise be kept.
constexpr std::string_view kEsquemaDepoisUsuario[] = {
    "CREATE TABLE IF NOT EXISTS Usuario ( cnpj NVARCHAR(18) NOT NULL, login NVARCHAR(64) NOT "
    "NULL, chave NVARCHAR(16) NOT NULL, contador INT NOT NULL, cod_estado INT NOT NULL, "
    "data_estado VARCHAR(10) NULL, data_reset VARCHAR(10) NULL, num_reset_dia INT NOT NULL,  "
    "CONSTRAINT unique_user_idx UNIQUE(cnpj, login));",
    "CREATE TABLE IF NOT EXISTS Controle ( chave NVARCHAR(256) NOT NULL, valor NVARCHAR(256) NOT "
    "NULL,  CONSTRAINT unique_chave_idx UNIQUE(chave));",
};
// OR IGNORE lets CriaEsquema run again on an existing file without failing on the primary key.
constexpr char kSementeTipoConfig[] =
    "INSERT OR IGNORE INTO TipoConfig(id_tipoconfig,nome) VALUES(?,?)";
// Run once the schema exists, at the end of the creation steps in CriaEsquema.
constexpr char kPragmas[] =
    "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON; PRAGMA automatic_index = ON; PRAGMA "
    "temp_store = FILE; PRAGMA journal_mode = WAL; PRAGMA encoding = 'UTF-8';";

// Columns of the current Usuario layout.
constexpr int kColunasUsuario = 8;

// LeUsuario reads these columns by position 0-7 and appends its own WHERE conditions.
constexpr char kSelectUsuario[] =
    "SELECT cnpj, login, chave, contador, cod_estado, data_estado, data_reset, num_reset_dia "
    "FROM Usuario WHERE ";

// Logged through LogaFalhaHash when a hash write fails.
constexpr char kErroGravacao[] = "Erro na gravacao do hash";
constexpr char kErroAtualizacao[] = "Erro na atualização do hash";


// ASCII letters only; any other byte, a UTF-8 accent included, is left as it is.
std::string Maiusculas(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IguaisSemCaixa(std::string_view a, std::string_view b) {
  return Maiusculas(a) == Maiusculas(b);
}

// The text of a column value: empty for null; numbers in decimal.
std::string Texto(const TMkSqlValue& v) {
  // Any other alternative, null included, gives the empty text.
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int32_t>(&v)) return std::to_string(*i);
  if (const auto* l = std::get_if<std::int64_t>(&v)) return std::to_string(*l);
  return {};
}

// Binding helpers: an int is bound as a 32-bit integer, and a config type is bound as its name,
// not its number.
TMkSqlValue Valor(std::string_view t) { return std::string(t); }
TMkSqlValue Valor(int n) { return static_cast<std::int32_t>(n); }
TMkSqlValue Valor(TTipoCfg t) { return std::string(NomeTipoCfg(t)); }

// The enum value as the index into id_tipo_.
std::size_t Indice(TTipoCfg t) { return static_cast<std::size_t>(t); }

}  // namespace

// A value outside the three cases gives the empty name.
std::string_view NomeTipoCfg(TTipoCfg tipo) {
  switch (tipo) {
    case TTipoCfg::tpCfgMultiBand:
      return "multibandeira";
    case TTipoCfg::tpCfgEstab:
      return "estabelecimento";
    case TTipoCfg::tpCfgExtra:
      return "extra";
  }
  return {};
}

// The database object is made up front, so db_ is never null; root and CNPJ start at their
// defaults until InitDatabase reads the CNPJ from the root.
Apikovrabase::Apikovrabase(std::shared_ptr<TMksqlite3Api> api,
                           TEvtLog::TextoMensagem texto_mensagem, FonteDataHoje hoje)
    : api_(std::move(api)),
      texto_mensagem_(std::move(texto_mensagem)),
      hoje_(std::move(hoje)),
      path_raiz_(RaizKovraPadrao()),
      cnpj_kovra_(kCnpjKovraPadrao),
      db_(std::make_unique<TMkSqlite>(api_)) {}

Apikovrabase::~Apikovrabase() { CloseDatabase(); }

// --- Database ---

bool Apikovrabase::AbreEChecaChave() {
  // The key is set right after opening, before anything is read.
  db_->open();
  auto chave = ChaveCriptoDb();
  const int rc = db_->key(chave.data(), static_cast<int>(chave.size()));
  // The copy of the key is wiped whether or not keying worked.
  QX_MemWipe(chave.data(), chave.size());
  if (rc != 0) return false;
  // The key is taken on the first read: a file keyed otherwise, plain or damaged fails here,
  // before anything is written to it.
  Consulta("SELECT COUNT(1) FROM sqlite_master", {});
  return true;
}

void Apikovrabase::CriaEsquema() {
  for (std::string_view sql : kEsquemaAntesUsuario) db_->execCmd(sql);
  RemoveTabelaUsuarioAntiga();
  for (std::string_view sql : kEsquemaDepoisUsuario) db_->execCmd(sql);
  for (TTipoCfg t : {TTipoCfg::tpCfgEstab, TTipoCfg::tpCfgMultiBand, TTipoCfg::tpCfgExtra}) {
    // Fixed ids: estabelecimento 1, multibandeira 2, extra 3.
    const int id = t == TTipoCfg::tpCfgEstab ? 1 : t == TTipoCfg::tpCfgMultiBand ? 2 : 3;
    Consulta(kSementeTipoConfig, {Valor(id), Valor(t)});
  }
  db_->execCmd(kPragmas);
  for (TTipoCfg t : {TTipoCfg::tpCfgMultiBand, TTipoCfg::tpCfgEstab, TTipoCfg::tpCfgExtra}) {
    // The ids are read back by name; a missing name caches 0. IdTipo binds these cached values.
    const IMkSqlStmtPtr q =
        Consulta("SELECT id_tipoconfig FROM TipoConfig WHERE nome=?", {Valor(t)});
    id_tipo_[Indice(t)] = q->get_eof() ? 0 : MkValorInteiro(q->get_value(0));
  }
}

TMkSqlValue Apikovrabase::IdTipo(TTipoCfg tipo) const { return Valor(id_tipo_[Indice(tipo)]); }

// Closes any earlier connection first, so it can be called again; the CNPJ is reread from the root
// on each call.
bool Apikovrabase::InitDatabase() {
  CloseDatabase();
  cnpj_kovra_ = LeCnpjKovra(path_raiz_);
  const std::filesystem::path arquivo = ArquivoKovrabase(path_raiz_);
  std::error_code ec;
  std::filesystem::create_directories(arquivo.parent_path(), ec);
  // A folder that cannot be made ends the open before the database is touched.
  if (ec) return false;
  db_->setDbName(arquivo.string());
  try {
    // Errors from open, key or schema are caught, and the connection is closed on every failure
    // path.
    if (AbreEChecaChave()) {
      CriaEsquema();
      return true;
    }
  } catch (const EMkSqlite&) {
  }
  CloseDatabase();
  return false;
}

// Close errors are dropped, so the destructor and InitDatabase never throw from here.
void Apikovrabase::CloseDatabase() {
  try {
    db_->close();
  } catch (const EMkSqlite&) {
  }
}

bool Apikovrabase::VerificaExisteTabelaUsuario() {
  if (!Aberto()) return false;
  return !Consulta("SELECT name FROM sqlite_master WHERE type='table' AND name=?",
                   {Valor("Usuario")})
              ->get_eof();
}

void Apikovrabase::RemoveTabelaUsuarioAntiga() {
  if (!VerificaExisteTabelaUsuario()) return;
  // A Usuario with fewer than 8 columns is the old layout: it is dropped with its rows and
  // recreated by the next schema step.
  if (Consulta("SELECT * FROM Usuario;", {})->fieldCount() < kColunasUsuario) {
    db_->execCmd("DROP TABLE Usuario;");
  }
}

// SQL errors propagate as EMkSqlite; Executa is the variant that turns them into false.
IMkSqlStmtPtr Apikovrabase::Consulta(std::string_view sql,
                                     const std::vector<TMkSqlValue>& valores) {
  return db_->execV(sql, valores);
}

bool Apikovrabase::Executa(std::string_view sql, const std::vector<TMkSqlValue>& valores) {
  try {
    Consulta(sql, valores);
    return true;
  } catch (const EMkSqlite&) {
    return false;
  }
}

// Today's date, taken from hoje_ and formatted short.
std::string Apikovrabase::Hoje() const { return DataCurta(hoje_()); }

// --- Hashes ---

std::string Apikovrabase::CalculaHashDados(std::string_view empresa, int rede,
                                           std::string_view dados) {
  // Every hash variant takes cnpj_kovra_ as an input, so the hashes depend on the CNPJ
  // InitDatabase read.
  return ferlun::CalculaHashDados(cnpj_kovra_, empresa, rede, dados);
}

std::string Apikovrabase::CalculaHashDados(std::string_view empresa, int rede,
                                           std::string_view dados, std::string_view extra) {
  return ferlun::CalculaHashDados(cnpj_kovra_, empresa, rede, dados, extra);
}

std::string Apikovrabase::CalculaHashDados(std::string_view empresa, int rede,
                                           const void* buffer, std::size_t length, int forma) {
  // A null buffer with a non-zero length gives the empty hash; null with length 0 hashes an empty
  // span.
  if (buffer == nullptr && length != 0) return {};
  return ferlun::CalculaHashDados(
      cnpj_kovra_, empresa, rede,
      std::span(static_cast<const std::byte*>(buffer), length), forma);
}

std::string Apikovrabase::CalculaHashArquivo(std::string_view empresa, int rede,
                                             const std::string& caminho) {
  return ferlun::CalculaHashArquivo(cnpj_kovra_, empresa, rede, caminho);
}

std::string Apikovrabase::GetHash(std::string_view empresa, int rede, TTipoCfg tipo) {
  if (!Aberto()) return {};
  // The company is uppercased before the lookup, matching the UPPER applied when the row was
  // written.
  const IMkSqlStmtPtr q = Consulta(
      "SELECT Hash FROM Hash WHERE empresa=? AND rede=? AND id_tipoconfig=?",
      {Valor(Maiusculas(empresa)), Valor(rede), IdTipo(tipo)});
  return q->get_eof() ? std::string() : Texto(q->get_value(0));
}

std::string Apikovrabase::GetHash(std::string_view empresa, int rede, TTipoCfg tipo,
                                  std::string_view id_extra) {
  // Non-extra types are kept in Hash, so they take the three-argument path.
  if (tipo != TTipoCfg::tpCfgExtra) return GetHash(empresa, rede, tipo);
  if (!Aberto()) return {};
  const IMkSqlStmtPtr q =
      Consulta("SELECT hash FROM HashExtra WHERE empresa=? AND rede=? AND id_extra=?",
               {Valor(Maiusculas(empresa)), Valor(rede), Valor(id_extra)});
  return q->get_eof() ? std::string() : Texto(q->get_value(0));
}

std::vector<std::string> Apikovrabase::GetAllHash(int rede, TTipoCfg tipo) {
  std::vector<std::string> lista;
  if (!Aberto()) return lista;
  const IMkSqlStmtPtr q =
      Consulta("SELECT empresa, Hash FROM Hash WHERE rede=? AND id_tipoconfig=?",
               {Valor(rede), IdTipo(tipo)});
  for (; !q->get_eof(); q->next()) {
    // Each entry is "COMPANY=hash"; GetHash(empresa, lista) reads these back.
    lista.push_back(Texto(q->get_value(0)) + "=" + Texto(q->get_value(1)));
  }
  return lista;
}

std::string Apikovrabase::GetHash(std::string_view empresa,
                                  const std::vector<std::string>& lista) {
  for (const std::string& linha : lista) {
    // Splits at the first '=' and compares the key without ASCII case; the first match wins.
    // Example: "LOJA1=ab" looked up as "loja1" gives "ab"; no match gives "".
    const std::size_t igual = linha.find('=');
    if (igual != std::string::npos && IguaisSemCaixa(linha.substr(0, igual), empresa)) {
      return linha.substr(igual + 1);
    }
  }
  return {};
}

void Apikovrabase::LogaFalhaHash(std::string_view texto) {
  // evt_ exists only during a SetHash call, so failures elsewhere are not logged.
  if (evt_) evt_->LogMsg(texto, kEventoAviso, 1);
}

bool Apikovrabase::SetHash(std::string_view empresa, int rede, TTipoCfg tipo,
                           std::string_view hash) {
  if (!Aberto()) return false;
  // A logger made per call and released before returning.
  evt_ = std::make_unique<TEvtLog>("ConfigApi", "SetHash", texto_mensagem_);
  bool ok = true;
  if (!hash.empty()) {
    // A row that could not be inserted would leave the update below changing nothing.
    if (GetHash(empresa, rede, tipo).empty()) {
      ok = Executa("INSERT OR IGNORE INTO Hash(empresa,rede,id_tipoconfig,hash) "
                   "VALUES(UPPER(?),?,?,?)",
                   {Valor(empresa), Valor(rede), IdTipo(tipo), Valor(hash)});
    }
    // The && skips the update after a failed insert.
    ok = ok && Executa("UPDATE Hash SET hash=? WHERE UPPER(empresa)=UPPER(?) AND rede=? AND "
                 "id_tipoconfig=?",
                 {Valor(hash), Valor(empresa), Valor(rede), IdTipo(tipo)});
  } else {
    // An empty hash deletes the row instead of storing empty text.
    ok = Executa("DELETE FROM Hash WHERE UPPER(empresa)=UPPER(?) AND rede=? AND "
                 "id_tipoconfig=?",
                 {Valor(empresa), Valor(rede), IdTipo(tipo)});
  }
  if (!ok) LogaFalhaHash(kErroGravacao);
  evt_.reset();
  return ok;
}

bool Apikovrabase::SetHash(std::string_view empresa, int rede, TTipoCfg tipo,
                           std::string_view hash, std::string_view id_extra) {
  if (tipo != TTipoCfg::tpCfgExtra) return SetHash(empresa, rede, tipo, hash);
  if (!Aberto()) return false;
  // HashExtra compares the company exactly, so it is uppercased once here before every bind.
  constexpr char kDelete[] = "DELETE FROM HashExtra WHERE empresa=? AND rede=? AND id_extra=?";
  const std::string e = Maiusculas(empresa);
  // The steps run in turn: an empty id first deletes the row of id "*", and a non-empty hash
  // is then stored under the id as given (the empty one included).
  bool ok = true;
  if (id_extra.empty()) ok = Executa(kDelete, {Valor(e), Valor(rede), Valor("*")});
  if (hash.empty()) {
    // An empty hash with an empty id deletes only the "*" row; with an id, that id's row.
    if (!id_extra.empty()) ok = Executa(kDelete, {Valor(e), Valor(rede), Valor(id_extra)});
    return ok;
  }
  evt_ = std::make_unique<TEvtLog>("ConfigApi", "SetHash", texto_mensagem_);
  // Update first, then insert only when the update changed no row: an existing id gets the new
  // hash, a new id gets one row.
  if (!Executa("UPDATE HashExtra SET hash=? WHERE empresa=? AND rede=? AND id_extra=?",
               {Valor(hash), Valor(e), Valor(rede), Valor(id_extra)})) {
    LogaFalhaHash(kErroAtualizacao);
    ok = false;
  } else if (!Executa("INSERT INTO HashExtra(empresa,rede,id_extra,hash) SELECT ?,?,?,? WHERE "
                      "(Select Changes() = 0)",
                      {Valor(e), Valor(rede), Valor(id_extra), Valor(hash)})) {
    LogaFalhaHash(kErroGravacao);
    ok = false;
  }
  evt_.reset();
  return ok;
}

// --- Networks ---

bool Apikovrabase::GetRede(int cod_if) {
  if (!Aberto()) return false;
  const IMkSqlStmtPtr q = Consulta("SELECT COUNT(1) FROM Rede WHERE cod_if=?", {Valor(cod_if)});
  return !q->get_eof() && MkValorInteiro(q->get_value(0)) > 0;
}

bool Apikovrabase::SetRede(int cod_if, std::string_view nome) {
  // An existing network returns false without writing; insert errors propagate.
  if (!Aberto() || GetRede(cod_if)) return false;
  Consulta("INSERT INTO Rede(cod_if,nome) VALUES(?,?)", {Valor(cod_if), Valor(nome)});
  return true;
}

// --- Users ---

std::optional<TAuthUsuario> Apikovrabase::LeUsuario(std::string_view login,
                                                    std::string_view cnpj) {
  // With an empty CNPJ the user is found by login alone, as the first row SQLite gives.
  if (!Aberto()) return std::nullopt;
  const IMkSqlStmtPtr q =
      cnpj.empty()
          ? Consulta(std::string(kSelectUsuario) + "login=?", {Valor(login)})
          : Consulta(std::string(kSelectUsuario) + "cnpj=? AND login=?",
                     {Valor(cnpj), Valor(login)});
  if (q->get_eof()) return std::nullopt;
  TAuthUsuario u;
  u.cnpj = Texto(q->get_value(0));
  u.login = Texto(q->get_value(1));
  u.chave = Texto(q->get_value(2));
  u.contador = MkValorInteiro(q->get_value(3));
  u.cod_estado = MkValorInteiro(q->get_value(4));
  u.data_estado = Texto(q->get_value(5));
  u.data_reset = Texto(q->get_value(6));
  u.num_reset_dia = MkValorInteiro(q->get_value(7));
  return u;
}

bool Apikovrabase::ExistsUser(std::string_view login) {
  const std::optional<TAuthUsuario> u = LeUsuario(login, cnpj_kovra_);
  // A row with an empty login counts as absent.
  return u && !u->login.empty();
}

// True whenever the database is open; a missing user gives an empty key and counter 0.
bool Apikovrabase::GetChaveUser(std::string_view login, std::string& chave, int& contador) {
  if (!Aberto()) return false;
  const std::optional<TAuthUsuario> u = LeUsuario(login, cnpj_kovra_);
  chave = u ? u->chave : std::string();
  contador = u ? u->contador : 0;
  return true;
}

int Apikovrabase::GetEstadoUser(std::string_view login, std::string_view cnpj) {
  const std::optional<TAuthUsuario> u = LeUsuario(login, cnpj);
  return u ? u->cod_estado : 0;
}

std::string Apikovrabase::GetCnpjUser(std::string_view login) {
  const std::optional<TAuthUsuario> u = LeUsuario(login, "");
  return u ? u->cnpj : std::string();
}

void Apikovrabase::SetCnpjUser(std::string_view login) {
  if (!Aberto()) return;
  // Moves every row of this login to the installation's CNPJ.
  Consulta("UPDATE Usuario SET cnpj=? WHERE login=?", {Valor(cnpj_kovra_), Valor(login)});
}

void Apikovrabase::SetChaveUser(std::string_view login, std::string_view chave, int contador) {
  if (!Aberto()) return;
  // Update when present, otherwise insert with state and reset count 0 and both dates left null.
  if (ExistsUser(login)) {
    Consulta("UPDATE Usuario SET chave=?, contador=? WHERE cnpj=? AND login=?",
             {Valor(chave), Valor(contador), Valor(cnpj_kovra_), Valor(login)});
  } else {
    Consulta("INSERT INTO Usuario(cnpj,login,chave,contador,cod_estado,num_reset_dia) "
             "VALUES(?,?,?,?,0,0)",
             {Valor(cnpj_kovra_), Valor(login), Valor(chave), Valor(contador)});
  }
}

void Apikovrabase::SetCountUser(std::string_view login, int contador) {
  if (!Aberto()) return;
  Consulta("UPDATE Usuario SET contador=? WHERE cnpj=? AND login=?",
           {Valor(contador), Valor(cnpj_kovra_), Valor(login)});
}

void Apikovrabase::SetEstadoUser(std::string_view login, int cod_estado) {
  if (!Aberto()) return;
  // The state change is stamped with today's date.
  Consulta("UPDATE Usuario SET cod_estado=?, data_estado=? WHERE cnpj=? AND login=?",
           {Valor(cod_estado), Valor(Hoje()), Valor(cnpj_kovra_), Valor(login)});
}

// Example: a stored reset today with count 2 gives numero 3; a reset on another day gives that
// date with numero 1; no reset gives today with 1.
bool Apikovrabase::GetDadosResetUser(std::string_view login, std::string& data, int& numero) {
  const std::optional<TAuthUsuario> u = LeUsuario(login, cnpj_kovra_);
  if (!u) return false;
  const std::string hoje = Hoje();
  data = hoje;
  numero = 1;
  if (!u->data_reset.empty()) {
    data = u->data_reset;
    // The stored count comes from the database: never stepped past int.
    if (data == hoje) {
      numero = u->num_reset_dia < std::numeric_limits<int>::max() ? u->num_reset_dia + 1
                                                                   : u->num_reset_dia;
    }
  }
  return true;
}

void Apikovrabase::ResetChaveUser(std::string_view login) {
  std::string data;
  int numero = 0;
  // A missing user, or a closed database, which LeUsuario answers with no user, leaves everything
  // unchanged.
  if (!GetDadosResetUser(login, data, numero)) return;
  const std::string hoje = Hoje();
  Consulta("UPDATE Usuario SET chave='', contador=0, cod_estado=0, data_estado=?, "
           "data_reset=?, num_reset_dia=? WHERE cnpj=? AND login=?",
           {Valor(hoje), Valor(hoje), Valor(numero), Valor(cnpj_kovra_), Valor(login)});
}

void Apikovrabase::UpdateNumResetUser(std::string_view login) {
  if (!Aberto()) return;
  // Makes the user first, with an empty key, so the reset count has a row to update.
  if (!ExistsUser(login)) SetChaveUser(login, "", 0);
  std::string data;
  int numero = 0;
  if (!GetDadosResetUser(login, data, numero)) return;
  Consulta("UPDATE Usuario SET data_reset=?, num_reset_dia=? WHERE cnpj=? AND login=?",
           {Valor(Hoje()), Valor(numero), Valor(cnpj_kovra_), Valor(login)});
}

// --- Daily reset sequence ---

bool Apikovrabase::SetSequencialResetCfg(std::string_view data, int n) {
  // The reset sequence is kept by the helpers under path_raiz_, not in the database.
  return ferlun::SetSequencialResetCfg(path_raiz_, data, n);
}

bool Apikovrabase::GetSequencialResetCfg(std::string& data, int& n) {
  return ferlun::GetSequencialResetCfg(path_raiz_, hoje_, data, n);
}

}  // namespace ferlun
