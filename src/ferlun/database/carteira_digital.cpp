/*
 * Answers digital-wallet routing questions and writes routing rows in the SQLite database that
 * `banco.Banco()` returns. Each public function gets a null result or a "not found" value when
 * that pointer is null, either directly or through a lookup it calls first. Otherwise it runs one
 * of the fixed SQL texts below, with every value bound through `Consulta`, and reads the returned
 * statement row by row. Several functions are built from others: a default authorizer is found by
 * listing supporting authorizer names and then looking up a code by name, and a routing write
 * first resolves the wallet's ids and then checks whether a row exists. The import wraps its two
 * statements in `Transacao`, so an exception from either one rolls both back.
 */
#include "ferlun/database/carteira_digital.h"

#include <algorithm>
#include <cstdint>

#include "ferlun/database/mk_sql_stmt.h"
#include "ferlun/database/mk_sql_value.h"
#include "ferlun/database/mk_sqlite.h"
#include "ferlun/database/mk_sqlite_erro.h"

namespace ferlun {
namespace {

// A product gets one row for each supporting authorizer, because the join includes
// MULTCARTDIG_SUPORTE. For example, "Carteira Dois", supported by two authorizers, comes back
// twice, so the caller removes duplicates.
constexpr char kNomesCarteiras[] =
    "SELECT Nome FROM PRODUTO AS Prod INNER JOIN MULTCARTDIG_SUPORTE AS Suporte, Carteira_Dig "
    "AS CartDig ON CartDig.Id_Bandeira=Prod.Id_Bandeira AND Prod.Id_Bandeira=Suporte.Id_Bandeira "
    "AND CartDig.Id_Produto=Prod.Id_Produto AND Prod.Id_Produto=Suporte.Id_Produto;";
// The name is a bound value, so a name such as "Prod.Nome" is compared as text and never read as a
// column.
constexpr char kBandeiraProduto[] =
    "SELECT Id_Bandeira, Id_Produto FROM PRODUTO WHERE Nome = ?;";
constexpr char kCodigoCarteira[] =
    "SELECT Codigo_Carteira FROM CARTEIRA_DIG WHERE Id_Bandeira=? AND Id_Produto=?;";
constexpr char kAutorizadoresSuportam[] =
    "SELECT Codigo_Autorizador FROM MULTCARTDIG_SUPORTE AS Suporte INNER JOIN PRODUTO AS Prod ON "
    "Prod.Nome = ? AND Suporte.Id_Bandeira=Prod.Id_Bandeira AND "
    "Suporte.Id_Produto=Prod.Id_Produto;";
constexpr char kNomeAutorizador[] =
    "SELECT Nome_Autorizador FROM MULTCARTDIG_AUTORIZADORES WHERE Codigo_Autorizador = ?;";
constexpr char kCodigoAutorizador[] =
    "SELECT Codigo_Autorizador, Codigo_Rede FROM MULTCARTDIG_AUTORIZADORES WHERE "
    "Nome_Autorizador = ?;";
constexpr char kCodigoRede[] =
    "SELECT Codigo_Rede FROM MULTCARTDIG_AUTORIZADORES WHERE Codigo_Autorizador = ?;";
// Cod_Empresa is compared exactly here, unlike the UPPER comparison in kRoteamentoCarteira, so
// "loja2" does not match rows stored as "LOJA2".
constexpr char kContaRoteamentoEmpresa[] =
    "SELECT count(*) FROM MULTCARTDIG_ROTEAMENTO WHERE Cod_Empresa=?";
constexpr char kRoteamentoCarteira[] =
    "SELECT Codigo_Autorizador FROM MULTCARTDIG_ROTEAMENTO AS Rot INNER JOIN PRODUTO AS Prod ON "
    "UPPER(Rot.Cod_Empresa)=UPPER(?) AND Prod.Nome=? AND Rot.Id_Bandeira=Prod.Id_Bandeira AND "
    "Rot.Id_Produto=Prod.Id_Produto;";
constexpr char kExisteTabela[] = "SELECT name FROM sqlite_master WHERE type = ? AND name = ?";
// Ignores the authorizer and is used when the code is kSemAutorizador; kContaSuporteAutorizador
// also requires the authorizer to match.
constexpr char kContaSuporte[] =
    "SELECT count(*) FROM MULTCARTDIG_SUPORTE AS Suporte  WHERE Suporte.Id_Bandeira = ?    AND "
    "Suporte.Id_Produto = ?  ";
constexpr char kContaSuporteAutorizador[] =
    "SELECT count(*) FROM MULTCARTDIG_SUPORTE AS Suporte  WHERE Suporte.Id_Bandeira = ?    AND "
    "Suporte.Id_Produto = ?      AND Suporte.Codigo_Autorizador = ? ";
// The wallet's row is found by the company without regard to case, as the existence check
// found it; a row written under another spelling is updated, not left behind.
constexpr char kAtualizaRoteamentoCarteira[] =
    "UPDATE MULTCARTDIG_ROTEAMENTO SET Codigo_Autorizador=?, Codigo_Rede=? WHERE "
    "UPPER(Cod_Empresa)=UPPER(?) AND Id_Bandeira=? AND Id_Produto=?";
constexpr char kInsereRoteamento[] =
    "INSERT INTO MULTCARTDIG_ROTEAMENTO (Cod_Empresa, Id_Bandeira, Id_Produto, "
    "Codigo_Autorizador, Codigo_Rede) VALUES (?, ?, ?, ?, ?);";
constexpr char kContaProduto[] =
    "SELECT count(*) FROM PRODUTO WHERE Id_Bandeira=? AND Id_Produto=?";
// Matches the company exactly, the same way kContaRoteamentoEmpresa does, so the existence checks
// around the delete count the same rows.
constexpr char kExcluiRoteamento[] = "DELETE FROM MULTCARTDIG_ROTEAMENTO WHERE Cod_Empresa=?";
// The ORDER BY makes the joined text depend only on which rows exist, not on the order they were
// inserted. Codigo_Rede is selected but never read by the caller.
constexpr char kDadosParaHash[] =
    "SELECT Id_Bandeira, Id_Produto, Codigo_Autorizador, Codigo_Rede  FROM "
    "MULTCARTDIG_ROTEAMENTO  WHERE Cod_Empresa = ?  ORDER BY Id_Bandeira ASC, Id_Produto ASC, "
    "Codigo_Autorizador ASC;";

// The view is copied into a std::string held by the variant. `Inteiro` always picks the 32-bit
// alternative.
TMkSqlValue Texto(std::string_view s) { return std::string(s); }
TMkSqlValue Inteiro(int n) { return std::int32_t{n}; }

// A value as text: texts as they are, integers in decimal, anything else empty.
std::string ComoTexto(const TMkSqlValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (std::holds_alternative<std::int32_t>(v) || std::holds_alternative<std::int64_t>(v)) {
    return std::to_string(MkValorInteiro(v));
  }
  return {};
}

// Runs `sql` with `valores` bound in order; the statement holds its rows.
IMkSqlStmtPtr Consulta(TMkSqlite& db, std::string_view sql,
                       const std::vector<TMkSqlValue>& valores) {
  return db.execV(sql, valores);
}

// The first column of the first row of `sql` as an integer; 0 when no row.
int Contagem(TMkSqlite& db, std::string_view sql, const std::vector<TMkSqlValue>& valores) {
  // count(*) always returns one row, so the 0 for no row matters only for other queries passed in.
  const IMkSqlStmtPtr q = Consulta(db, sql, valores);
  return q->get_eof() ? 0 : MkValorInteiro(q->get_value(0));
}

// `texto` without its last `n` UTF-8 characters; false when it has fewer.
bool SemUltimosCaracteres(std::string_view texto, int n, std::string& resto) {
  // Each step moves back one byte and then over any 10xxxxxx continuation bytes, so a multibyte
  // character is removed as a unit. For example, "XYZçãõé" is 11 bytes, and 4 steps leave fim at
  // 3, giving "XYZ". "AUTN" reaches 0 and returns an empty result. "abc" runs out on the 4th step,
  // returns false, and leaves `resto` untouched.
  std::size_t fim = texto.size();
  for (int i = 0; i < n; ++i) {
    if (fim == 0) return false;
    --fim;
    while (fim > 0 && (static_cast<unsigned char>(texto[fim]) & 0xC0) == 0x80) --fim;
  }
  resto.assign(texto.substr(0, fim));
  return true;
}

// True when PRODUTO holds the product (`bandeira`, `produto`).
bool ProdutoExiste(TMkSqlite& db, int bandeira, int produto) {
  return Contagem(db, kContaProduto, {Inteiro(bandeira), Inteiro(produto)}) > 0;
}

// A transaction on `db` that rolls back unless committed.
class Transacao {
 public:
  // The transaction starts in the constructor, and aberta_ stays true until Confirma succeeds.
  explicit Transacao(TMkSqlite& db) : db_(db) { db_.beginTransaction(); }
  // Runs when the scope ends without Confirma, which is how an exception thrown between the
  // statements is undone.
  ~Transacao() {
    if (aberta_) {
      try {
        db_.RollBack();
      } catch (const EMkSqlite&) {
        // The rollback's own failure is dropped: the error that got here is the one raised.
      }
    }
  }
  Transacao(const Transacao&) = delete;
  Transacao& operator=(const Transacao&) = delete;
  // aberta_ is cleared only after Commit returns. If Commit throws, the destructor still rolls
  // back.
  void Confirma() {
    db_.Commit();
    aberta_ = false;
  }

 private:
  TMkSqlite& db_;
  bool aberta_ = true;
};

}  // namespace

// Names already in `*lista`, whether from the caller or from an earlier row, are skipped by a
// linear search. When the query returns no rows, the function returns before touching the list.
bool ObtemListaNomesCarteirasDigitais(Apibanco& banco, std::vector<std::string>* lista) {
  TMkSqlite* db = banco.Banco();
  if (db == nullptr || lista == nullptr) return false;
  const IMkSqlStmtPtr q = Consulta(*db, kNomesCarteiras, {});
  if (q->get_eof()) return false;
  for (; !q->get_eof(); q->next()) {
    std::string nome = ComoTexto(q->get_value(0));
    if (std::find(lista->begin(), lista->end(), nome) == lista->end()) {
      lista->push_back(std::move(nome));
    }
  }
  return true;
}

bool ObtemBandeiraProdutoCarteiraDigital(Apibanco& banco, std::string_view nome, int& bandeira,
                                         int& produto) {
  TMkSqlite* db = banco.Banco();
  if (db == nullptr) return false;
  const IMkSqlStmtPtr q = Consulta(*db, kBandeiraProduto, {Texto(nome)});
  if (q->get_eof()) return false;
  bandeira = MkValorInteiro(q->get_value(0));
  produto = MkValorInteiro(q->get_value(1));
  return true;
}

bool ObtemAutorizadorDefaultCarteiraDigital(Apibanco& banco, std::string_view nome,
                                            std::string& codigo) {
  // `codigo` is cleared first, and SemUltimosCaracteres leaves it alone on failure, so every false
  // result ends with `codigo` empty.
  codigo.clear();
  int bandeira = 0;
  int produto = 0;
  if (!ObtemBandeiraProdutoCarteiraDigital(banco, nome, bandeira, produto)) return false;
  // The database pointer is non-null here because the id lookup only succeeds after checking it.
  const IMkSqlStmtPtr q =
      Consulta(*banco.Banco(), kCodigoCarteira, {Inteiro(bandeira), Inteiro(produto)});
  if (q->get_eof()) return false;
  // For example, "AUTUM0001" becomes "AUTUM".
  return SemUltimosCaracteres(ComoTexto(q->get_value(0)), 4, codigo);
}

bool ObtemListaAutorizadoresSuportamCarteiraDigital(Apibanco& banco, std::string_view nome,
                                                    std::vector<std::string>* lista) {
  TMkSqlite* db = banco.Banco();
  if (db == nullptr || lista == nullptr) return false;
  const IMkSqlStmtPtr q = Consulta(*db, kAutorizadoresSuportam, {Texto(nome)});
  if (q->get_eof()) return false;
  for (; !q->get_eof(); q->next()) {
    // Each code costs one more query to find its name. A code with no row in
    // MULTCARTDIG_AUTORIZADORES appends an empty name.
    lista->push_back(ObtemNomeAutorizadorCD(banco, ComoTexto(q->get_value(0))));
  }
  return true;
}

std::string ObtemNomeAutorizadorCD(Apibanco& banco, std::string_view codigo) {
  TMkSqlite* db = banco.Banco();
  if (db == nullptr) return {};
  const IMkSqlStmtPtr q = Consulta(*db, kNomeAutorizador, {Texto(codigo)});
  return q->get_eof() ? std::string() : ComoTexto(q->get_value(0));
}

bool ObtemCodigoAutorizadorCD(Apibanco& banco, std::string_view nome, std::string& codigo,
                              int& rede) {
  TMkSqlite* db = banco.Banco();
  if (db == nullptr) return false;
  const IMkSqlStmtPtr q = Consulta(*db, kCodigoAutorizador, {Texto(nome)});
  if (q->get_eof()) return false;
  codigo = ComoTexto(q->get_value(0));
  rede = MkValorInteiro(q->get_value(1));
  return true;
}

bool ObtemCodigoRedeCD(Apibanco& banco, std::string_view codigo, int& rede) {
  TMkSqlite* db = banco.Banco();
  if (db == nullptr) return false;
  const IMkSqlStmtPtr q = Consulta(*db, kCodigoRede, {Texto(codigo)});
  if (q->get_eof()) return false;
  rede = MkValorInteiro(q->get_value(0));
  return true;
}

bool ObtemAutorizadorDefaultSuportaCarteiraDigital(Apibanco& banco, std::string_view nome,
                                                   std::string& codigo) {
  std::vector<std::string> nomes;
  if (!ObtemListaAutorizadoresSuportamCarteiraDigital(banco, nome, &nomes)) return false;
  // Succeeds only when exactly one authorizer supports the wallet. "Carteira Dois", with two
  // supporting authorizers, gives false, and `codigo` is left untouched.
  if (nomes.size() != 1) return false;
  int rede = 0;
  return ObtemCodigoAutorizadorCD(banco, nomes.front(), codigo, rede);
}

bool VerificaSeExisteRoteamentoCarteiraDigital(Apibanco& banco, std::string_view empresa) {
  TMkSqlite* db = banco.Banco();
  if (db == nullptr) return false;
  return Contagem(*db, kContaRoteamentoEmpresa, {Texto(empresa)}) > 0;
}

bool VerificaSeExisteRoteamentoCarteiraDigital(Apibanco& banco, std::string_view empresa,
                                               std::string_view nome) {
  std::string codigo;
  // Passing usa_default false means only a real routing row gives true. The default code written
  // into the local `codigo` is thrown away.
  return VerificaSeExisteRoteamentoCarteiraDigital(banco, empresa, nome, false, codigo);
}

bool VerificaSeExisteRoteamentoCarteiraDigital(Apibanco& banco, std::string_view empresa,
                                               std::string_view nome, bool usa_default,
                                               std::string& codigo) {
  TMkSqlite* db = banco.Banco();
  if (db == nullptr) return false;
  const IMkSqlStmtPtr q = Consulta(*db, kRoteamentoCarteira, {Texto(empresa), Texto(nome)});
  if (!q->get_eof()) {
    codigo = ComoTexto(q->get_value(0));
    return true;
  }
  // The default code is looked up even when usa_default is false, so `codigo` holds it in both
  // cases. For "Carteira Um" it holds "AUTUM" while the result is false. It stays empty when there
  // is no single supporting authorizer.
  codigo.clear();
  const bool achou = ObtemAutorizadorDefaultSuportaCarteiraDigital(banco, nome, codigo);
  return usa_default && achou;
}

bool VerificaExisteTabelaCarteiraDigital(Apibanco& banco) {
  TMkSqlite* db = banco.Banco();
  if (db == nullptr) return false;
  return !Consulta(*db, kExisteTabela, {Texto("table"), Texto("MULTCARTDIG_ROTEAMENTO")})
              ->get_eof();
}

bool VerificaSeExisteSuportaRoteamentoCarteiraDigital(Apibanco& banco, int bandeira,
                                                      int produto, std::string_view codigo) {
  TMkSqlite* db = banco.Banco();
  if (db == nullptr) return false;
  // kSemAutorizador means no particular authorizer, so any support row for the product counts.
  if (codigo == kSemAutorizador) {
    return Contagem(*db, kContaSuporte, {Inteiro(bandeira), Inteiro(produto)}) > 0;
  }
  return Contagem(*db, kContaSuporteAutorizador,
                  {Inteiro(bandeira), Inteiro(produto), Texto(codigo)}) > 0;
}

bool GravaRoteamentoCD(Apibanco& banco, std::string_view empresa, std::string_view codigo,
                       int rede, std::string_view nome) {
  int bandeira = 0;
  int produto = 0;
  // An unknown wallet has no ids: writing would leave a row naming no product.
  if (!ObtemBandeiraProdutoCarteiraDigital(banco, nome, bandeira, produto)) return false;
  // Not null, because ObtemBandeiraProdutoCarteiraDigital returned true only after checking the
  // pointer.
  TMkSqlite& db = *banco.Banco();
  // This overload compares the company with UPPER, the same way kAtualizaRoteamentoCarteira does,
  // so the update changes the row that this check found.
  if (VerificaSeExisteRoteamentoCarteiraDigital(banco, empresa, nome)) {
    Consulta(db, kAtualizaRoteamentoCarteira, {Texto(codigo), Inteiro(rede), Texto(empresa),
                                               Inteiro(bandeira), Inteiro(produto)});
  } else {
    // Only the bytes a–z are changed, for example "loja1" becomes "LOJA1"; UTF-8 multibyte
    // sequences pass through unchanged.
    std::string maiusculas(empresa);
    std::transform(maiusculas.begin(), maiusculas.end(), maiusculas.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
    Consulta(db, kInsereRoteamento, {Texto(maiusculas), Inteiro(bandeira), Inteiro(produto),
                                     Texto(codigo), Inteiro(rede)});
  }
  // Returns true once the statement has run, however many rows it changed.
  return true;
}

bool GravaImportacaoRoteamentoCD(Apibanco& banco, std::string_view empresa,
                                 std::string_view codigo, int bandeira, int rede, int produto) {
  TMkSqlite* db = banco.Banco();
  if (db == nullptr) return false;
  // Checked before the transaction opens, so a refused call neither writes nor begins anything.
  if (!ProdutoExiste(*db, bandeira, produto)) return false;
  Transacao transacao(*db);
  // The company is bound twice, once as the inserted value and once inside NOT EXISTS, and it is
  // stored as given rather than upper-cased. The insert runs first so that kAtualiza finds a row
  // for a supported product even for a company that is new.
  Consulta(*db, sql_roteamento::kImporta, {Texto(empresa), Texto(kSemAutorizador), Texto(empresa)});
  Consulta(*db, sql_roteamento::kAtualiza, {Texto(codigo), Inteiro(rede), Texto(empresa),
                                      Inteiro(bandeira), Inteiro(produto)});
  // Commits only after both statements have returned; an exception from either one leaves through
  // the Transacao destructor instead.
  transacao.Confirma();
  return true;
}

bool ExcluiRoteamentoCDEmpresa(Apibanco& banco, std::string_view empresa) {
  // Both checks compare the company exactly, so the result is true only if rows existed before the
  // delete and none remain after it.
  if (!VerificaSeExisteRoteamentoCarteiraDigital(banco, empresa)) return false;
  Consulta(*banco.Banco(), kExcluiRoteamento, {Texto(empresa)});
  return !VerificaSeExisteRoteamentoCarteiraDigital(banco, empresa);
}

std::string ObtemDadosCarteirasDigitaisParaHash(Apibanco& banco, std::string_view empresa) {
  TMkSqlite* db = banco.Banco();
  if (db == nullptr) return {};
  std::string texto;
  // The statement lives in the for-initializer, so it stays alive for the whole loop. Each row
  // adds brand, product and code with no separator; for example, rows (10,1,Nenhum) and
  // (20,2,AUTDOIS) give "101Nenhum202AUTDOIS".
  for (const IMkSqlStmtPtr q = Consulta(*db, kDadosParaHash, {Texto(empresa)}); !q->get_eof();
       q->next()) {
    texto += std::to_string(MkValorInteiro(q->get_value(0)));
    texto += std::to_string(MkValorInteiro(q->get_value(1)));
    texto += ComoTexto(q->get_value(2));
  }
  return texto;
}

}  // namespace ferlun
