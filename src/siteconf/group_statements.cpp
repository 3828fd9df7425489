#include "siteconf/group_statements.h"

#include <algorithm>
#include <new>
#include <span>

#include "siteconf/prods_db.h"

struct BK_GRUPO {
  siteconf::ProdsRef conexao;  // first member: given back after the statements are finalised
  siteconf::Stmt grupo_da_empresa;
  siteconf::Stmt grupos;             // every group; prepared as part of the schema check
  siteconf::Stmt empresas_do_grupo;  // members of a group; prepared as part of the schema check
  siteconf::Stmt documento;
  siteconf::Stmt habilitado;
};

namespace {

constexpr char kGrupoDaEmpresa[] =
    "SELECT GRUPO.IdGrupo FROM GRUPO_EMPRESA INNER JOIN GRUPO ON GRUPO_EMPRESA.GrpRowId = "
    "GRUPO.GrpRowId WHERE GRUPO_EMPRESA.Cod_Empresa=?";
constexpr char kGrupos[] = "SELECT GRUPO.IdGrupo FROM GRUPO";
constexpr char kEmpresasDoGrupo[] =
    "SELECT GRUPO_EMPRESA.Cod_Empresa FROM GRUPO_EMPRESA INNER JOIN Grupo ON "
    "GRUPO_EMPRESA.GrpRowId = GRUPO.GrpRowId WHERE Grupo.IdGrupo = ?";
constexpr char kDocumento[] = "SELECT Cnpj FROM GRUPO WHERE IdGrupo=?";
constexpr char kHabilitado[] = "SELECT Hab FROM GRUPO_IF_HAB WHERE IF_Kovra = ?";
constexpr char kCodigoEstab[] =
    "SELECT CodigoEstabelecimento FROM GRUPO_IF_ESTAB, GRUPO WHERE GRUPO_IF_ESTAB.IF_Kovra=? AND "
    "GRUPO_IF_ESTAB.GrpRowId=GRUPO.GrpRowId AND GRUPO.IdGrupo=?";
constexpr char kCodigoAdicional[] =
    "SELECT CodigoAdicional FROM GRUPO_IF_ESTAB, GRUPO WHERE GRUPO_IF_ESTAB.IF_Kovra=? AND "
    "GRUPO_IF_ESTAB.GrpRowId=GRUPO.GrpRowId AND GRUPO.IdGrupo=?";

QX_RESULT PreparaTudo(BK_GRUPO& set) {
  sqlite3* db = set.conexao.db();
  const struct {
    const char* sql;
    siteconf::Stmt* stmt;
  } statements[] = {
      {kGrupoDaEmpresa, &set.grupo_da_empresa}, {kGrupos, &set.grupos},
      {kEmpresasDoGrupo, &set.empresas_do_grupo}, {kDocumento, &set.documento},
      {kHabilitado, &set.habilitado},
  };
  for (const auto& s : statements) {
    if (const QX_RESULT rc = siteconf::Prepara(db, s.sql, s.stmt); rc != QX_OK) return rc;
  }
  return QX_OK;
}

// Steps the bound `stmt` once and copies the first column of its row into `out`. QX_OK,
// QX_ENODATA without a row, QX_EFAULT on an error (`bind_rc` not SQLITE_OK counts as one).
// The statement is ready for its next use afterwards.
QX_RESULT PrimeiroTexto(sqlite3_stmt* stmt, int bind_rc, std::span<char> out) {
  const int rc = bind_rc == SQLITE_OK ? sqlite3_step(stmt) : bind_rc;
  QX_RESULT result = QX_EFAULT;
  if (rc == SQLITE_ROW) {
    siteconf::CopiaColuna(stmt, 0, out);
    result = QX_OK;
  } else if (rc == SQLITE_DONE) {
    result = QX_ENODATA;
  }
  siteconf::Reinicia(stmt);
  return result;
}

int BindTexto(sqlite3_stmt* stmt, int index, const char* text) {
  return sqlite3_bind_text(stmt, index, text, -1, SQLITE_TRANSIENT);
}

// A text query by one text key into at most `width` characters of `out`.
QX_RESULT TextoPorChave(sqlite3_stmt* stmt, const char* key, char* out, std::size_t size,
                        std::size_t width) {
  if (key == nullptr || out == nullptr || size == 0) return QX_EINVAL;
  out[0] = '\0';
  const std::span<char> field(out, std::min(size, width + 1));
  const QX_RESULT rc = PrimeiroTexto(stmt, BindTexto(stmt, 1, key), field);
  if (rc != QX_OK) out[0] = '\0';
  return rc;
}

// The row of `network` and `group` of a GRUPO_IF_ESTAB query.
QX_RESULT CodigoDoGrupo(sqlite3_stmt* stmt, int network, const char* group, std::span<char> out) {
  int bind_rc = sqlite3_bind_int(stmt, 1, network);
  if (bind_rc == SQLITE_OK) bind_rc = BindTexto(stmt, 2, group);
  const QX_RESULT rc = PrimeiroTexto(stmt, bind_rc, out);
  if (rc != QX_OK) out[0] = '\0';
  return rc;
}

}  // namespace

QX_RESULT BK_GrupoInit(BK_GRUPO** out) {
  if (out == nullptr) return QX_EINVAL;
  *out = nullptr;
  std::unique_ptr<BK_GRUPO> set;
  try {
    set = std::make_unique<BK_GRUPO>();
  } catch (const std::bad_alloc&) {
    return QX_ENOMEM;
  }
  if (const QX_RESULT rc = set->conexao.Abre(BK_GRUPO_NIVEL_MINIMO); rc != QX_OK) return rc;
  if (const QX_RESULT rc = PreparaTudo(*set); rc != QX_OK) return rc;
  *out = set.release();  // the caller's until BK_GrupoFim
  return QX_OK;
}

QX_RESULT BK_GrupoDaEmpresa(BK_GRUPO* set, const char* company, char* group, std::size_t size) {
  if (set == nullptr) return QX_EINVAL;
  return TextoPorChave(set->grupo_da_empresa.get(), company, group, size, BK_GRUPO_CODIGO_MAX);
}

QX_RESULT BK_GrupoHabilitado(BK_GRUPO* set, int network, int* hab) {
  if (set == nullptr || hab == nullptr) return QX_EINVAL;
  *hab = 0;
  sqlite3_stmt* stmt = set->habilitado.get();
  int rc = sqlite3_bind_int(stmt, 1, network);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) *hab = sqlite3_column_int(stmt, 0);
  siteconf::Reinicia(stmt);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? QX_OK : QX_EFAULT;
}

QX_RESULT BK_GrupoDocumento(BK_GRUPO* set, const char* group, char* document, std::size_t size) {
  if (set == nullptr) return QX_EINVAL;
  return TextoPorChave(set->documento.get(), group, document, size, BK_GRUPO_DOCUMENTO_MAX);
}

void BK_GrupoFim(BK_GRUPO* set) { std::unique_ptr<BK_GRUPO> owned(set); }

QX_RESULT BK_GrupoCodigoEstab(int network, const char* group, char* code, std::size_t size,
                              char* additional, std::size_t additional_size) {
  if (group == nullptr || code == nullptr || size == 0) return QX_EINVAL;
  if (additional != nullptr && additional_size == 0) return QX_EINVAL;
  code[0] = '\0';
  if (additional != nullptr) additional[0] = '\0';

  siteconf::ProdsRef conexao;  // declared first: outlives the statements below
  if (conexao.Abre(BK_GRUPO_NIVEL_MINIMO) != QX_OK) return QX_ENOENT;
  siteconf::Stmt estab;
  if (const QX_RESULT rc = siteconf::Prepara(conexao.db(), kCodigoEstab, &estab); rc != QX_OK) {
    return rc;
  }
  const QX_RESULT rc = CodigoDoGrupo(estab.get(), network, group, {code, size});
  if (rc != QX_OK || additional == nullptr) return rc;

  // Older databases have no additional code; the establishment code stands without it.
  siteconf::Stmt extra;
  if (siteconf::Prepara(conexao.db(), kCodigoAdicional, &extra) == QX_OK) {
    CodigoDoGrupo(extra.get(), network, group, {additional, additional_size});
  }
  return QX_OK;
}
