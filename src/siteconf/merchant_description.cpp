#include "siteconf/merchant_description.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "protection/protected_values.h"
#include "qxpr/memory.h"
#include "siteconf/prods_db.h"

struct BK_EMPRSD {
  siteconf::ProdsRef conexao;  // first member: given back after the statements are finalised
  siteconf::Stmt le;
  siteconf::Stmt insere;
  siteconf::Stmt atualiza;
  siteconf::Stmt remove;
  int ultimo_passo = 0;
};

namespace {

constexpr char kTemSoftDesc[] =
    "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name = 'SOFTDESC';";
constexpr char kUserVersion[] = "PRAGMA user_version";

// The reading statements: fourteen columns, each protected column right after its plain one.
constexpr char kLeSemCripto[] =
    "SELECT Nome_Fantasia, Endereco, Cidade, UF, Pais, Cep, MCC, CNPJ_CPF, '', Telefone, '', ID, "
    "Email, '' FROM SOFTDESC WHERE UPPER(Cod_Empresa)=UPPER(?)";
constexpr char kLeCriptoEPlano[] =
    "SELECT Nome_Fantasia, Endereco, Cidade, UF, Pais, Cep, MCC, CNPJ_CPF, CNPJ_CPF_Cripto, "
    "Telefone, Telefone_Cripto, ID, Email, Email_Cripto FROM SOFTDESC WHERE "
    "UPPER(Cod_Empresa)=UPPER(?)";
constexpr char kLeSoCripto[] =
    "SELECT Nome_Fantasia, Endereco, Cidade, UF, Pais, Cep, MCC, '', CNPJ_CPF_Cripto, '', "
    "Telefone_Cripto, ID, '', Email_Cripto FROM SOFTDESC WHERE UPPER(Cod_Empresa)=UPPER(?)";

// The maintenance statements. The hub does not write the table; preparing them proves that it
// has every column the user version promises.
constexpr char kInsereCripto[] =
    "INSERT OR REPLACE INTO SOFTDESC "
    "(Cod_Empresa,Nome_Fantasia,Endereco,Cidade,UF,Pais,Cep,MCC,CNPJ_CPF,Telefone,ID,Email,"
    "CNPJ_CPF_Cripto,Telefone_Cripto,Email_Cripto) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?);";
constexpr char kAtualizaCripto[] =
    "UPDATE SOFTDESC SET (Cod_Empresa, "
    "Nome_Fantasia,Endereco,Cidade,UF,Pais,Cep,MCC,CNPJ_CPF,Telefone,ID,Email,CNPJ_CPF_Cripto,"
    "Telefone_Cripto,Email_Cripto) = (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) WHERE "
    "UPPER(Cod_Empresa)=UPPER(?);";
constexpr char kInserePlano[] =
    "INSERT OR REPLACE INTO SOFTDESC "
    "(Cod_Empresa,Nome_Fantasia,Endereco,Cidade,UF,Pais,Cep,MCC,CNPJ_CPF,Telefone,ID,Email) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
constexpr char kAtualizaPlano[] =
    "UPDATE SOFTDESC SET "
    "(Cod_Empresa,Nome_Fantasia,Endereco,Cidade,UF,Pais,Cep,MCC,CNPJ_CPF,Telefone,ID,Email) = "
    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) WHERE UPPER(Cod_Empresa)=UPPER(?);";
constexpr char kRemove[] = "DELETE FROM SOFTDESC WHERE UPPER(Cod_Empresa)=UPPER(?);";

// Where each field of the record comes from: its plain column and, for the three sensitive
// ones, the protected column tried first.
struct Campo {
  std::size_t offset;
  std::size_t width;
  int plano;
  int protegido;  // -1: none
};
constexpr Campo kCampos[] = {
    {BK_SD_OFS_NOME_FANTASIA, BK_SD_LEN_NOME_FANTASIA, 0, -1},
    {BK_SD_OFS_ENDERECO, BK_SD_LEN_ENDERECO, 1, -1},
    {BK_SD_OFS_CIDADE, BK_SD_LEN_CIDADE, 2, -1},
    {BK_SD_OFS_UF, BK_SD_LEN_UF, 3, -1},
    {BK_SD_OFS_PAIS, BK_SD_LEN_PAIS, 4, -1},
    {BK_SD_OFS_CEP, BK_SD_LEN_CEP, 5, -1},
    {BK_SD_OFS_MCC, BK_SD_LEN_MCC, 6, -1},
    {BK_SD_OFS_CNPJ_CPF, BK_SD_LEN_CNPJ_CPF, 7, 8},
    {BK_SD_OFS_TELEFONE, BK_SD_LEN_TELEFONE, 9, 10},
    {BK_SD_OFS_ID, BK_SD_LEN_ID, 11, -1},
    {BK_SD_OFS_EMAIL, BK_SD_LEN_EMAIL, 12, 13},
};

// Room for an unprotected value. The protector writes into a buffer larger than the field so
// that a long value is cut like a plain one instead of failing and falling back.
constexpr std::size_t kClaroMax = 512;

// The single integer of a one-row query; false when there is none.
bool LeInteiro(sqlite3* db, const char* sql, sqlite3_int64* value) {
  siteconf::Stmt stmt;
  if (siteconf::Prepara(db, sql, &stmt) != QX_OK) return false;
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return false;
  *value = sqlite3_column_int64(stmt.get(), 0);
  return true;
}

const char* LeituraPara(sqlite3_int64 user_version, int modo) {
  if (user_version == 0) return kLeSemCripto;
  switch (modo) {
    case 1: return kLeCriptoEPlano;
    case 2: return kLeSoCripto;
    default: return kLeSemCripto;
  }
}

QX_RESULT Prepara(BK_EMPRSD& set, sqlite3_int64 user_version) {
  sqlite3* db = set.conexao.db();
  const bool cripto = user_version > 0;
  QX_RESULT rc = siteconf::Prepara(db, LeituraPara(user_version, BK_VoltageModo()), &set.le);
  if (rc == QX_OK) rc = siteconf::Prepara(db, cripto ? kInsereCripto : kInserePlano, &set.insere);
  if (rc == QX_OK) {
    rc = siteconf::Prepara(db, cripto ? kAtualizaCripto : kAtualizaPlano, &set.atualiza);
  }
  if (rc == QX_OK) rc = siteconf::Prepara(db, kRemove, &set.remove);
  return rc;
}

// Unprotects the protected column into `field`; false when the column is empty or the
// protector refuses it.
bool Desprotege(sqlite3_stmt* stmt, int column, std::span<char> field) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr || *text == '\0') return false;
  char claro[kClaroMax];
  const bool ok = BK_VoltageAcessaTexto(claro, sizeof claro, text, nullptr, 0) == QX_OK;
  if (ok) {
    const std::size_t n = std::min(std::strlen(claro), field.size() - 1);
    std::memcpy(field.data(), claro, n);
    field[n] = '\0';
  }
  QX_MemWipe(claro, sizeof claro);
  return ok;
}

void Preenche(sqlite3_stmt* stmt, BK_SoftDesc* out) {
  const std::span<char> record(reinterpret_cast<char*>(out), sizeof *out);
  for (const Campo& c : kCampos) {
    const std::span<char> field = record.subspan(c.offset, c.width);
    if (c.protegido >= 0 && Desprotege(stmt, c.protegido, field)) continue;
    siteconf::CopiaColuna(stmt, c.plano, field);
  }
}

}  // namespace

QX_RESULT BK_EmprSdInit(BK_EMPRSD** out) {
  if (out == nullptr) return QX_EINVAL;
  *out = nullptr;
  std::unique_ptr<BK_EMPRSD> set;
  try {
    set = std::make_unique<BK_EMPRSD>();
  } catch (const std::bad_alloc&) {
    return QX_ENOMEM;
  }
  // Without a connection the user version cannot be read: that is how a failed open shows.
  if (set->conexao.Abre(1) != QX_OK) return BK_PRODS_EUSERVERSION;
  sqlite3_int64 tabelas = 0;
  if (!LeInteiro(set->conexao.db(), kTemSoftDesc, &tabelas) || tabelas <= 0) return QX_ENOENT;
  sqlite3_int64 user_version = 0;
  if (!LeInteiro(set->conexao.db(), kUserVersion, &user_version)) return BK_PRODS_EUSERVERSION;
  if (user_version < 0) user_version = 0;
  if (const QX_RESULT rc = Prepara(*set, user_version); rc != QX_OK) return rc;
  *out = set.release();  // the caller's until BK_EmprSdFim
  return QX_OK;
}

QX_RESULT BK_EmprSdLe(BK_EMPRSD* set, const char* company, BK_SoftDesc* out) {
  if (set == nullptr || company == nullptr || out == nullptr) return QX_EINVAL;
  *out = BK_SoftDesc{};
  sqlite3_stmt* stmt = set->le.get();
  int rc = sqlite3_bind_text(stmt, 1, company, -1, SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  set->ultimo_passo = rc;
  QX_RESULT result = QX_EFAULT;
  if (rc == SQLITE_ROW) {
    Preenche(stmt, out);
    result = QX_OK;
  } else if (rc == SQLITE_DONE) {
    result = QX_ENODATA;
  }
  siteconf::Reinicia(stmt);
  return result;
}

int BK_EmprSdUltimoPasso(const BK_EMPRSD* set) { return set != nullptr ? set->ultimo_passo : 0; }

void BK_EmprSdFim(BK_EMPRSD* set) { std::unique_ptr<BK_EMPRSD> owned(set); }
