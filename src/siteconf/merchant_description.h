// Merchant descriptions (the soft-descriptor data shown to the cardholder) from table SOFTDESC
// of the configuration database, one row per company.
//
// A statement set is opened once (BK_EmprSdInit), read for any number of companies
// (BK_EmprSdLe) and closed (BK_EmprSdFim). It holds one reference of the shared connection
// (prods_db.h). Opening and closing may run on any thread; one set is not meant for concurrent
// use: callers that share a set serialise their reads.
//
// Newer databases (user version 1 on) keep the document, telephone and e-mail also as values
// protected by the protector (protection/protected_values.h) in the *_Cripto columns. Which
// columns are read is fixed at open from the user version and the protection mode:
//   user version 0, or protection mode 0    plain columns only;
//   mode 1                                  protected column, else the plain one;
//   mode 2                                  protected column only (the plain one is never read).
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "qxpr/result.h"

// Field offsets and widths of the merchant description record. Each field is a text with its
// terminating zero; a longer value is cut to the width less one.
inline constexpr std::size_t BK_SD_OFS_NOME_FANTASIA = 0, BK_SD_LEN_NOME_FANTASIA = 23;
inline constexpr std::size_t BK_SD_OFS_ENDERECO = 23, BK_SD_LEN_ENDERECO = 41;
inline constexpr std::size_t BK_SD_OFS_CIDADE = 64, BK_SD_LEN_CIDADE = 14;
inline constexpr std::size_t BK_SD_OFS_UF = 78, BK_SD_LEN_UF = 3;
inline constexpr std::size_t BK_SD_OFS_PAIS = 81, BK_SD_LEN_PAIS = 4;
inline constexpr std::size_t BK_SD_OFS_CEP = 85, BK_SD_LEN_CEP = 9;
inline constexpr std::size_t BK_SD_OFS_MCC = 94, BK_SD_LEN_MCC = 5;
inline constexpr std::size_t BK_SD_OFS_CNPJ_CPF = 99, BK_SD_LEN_CNPJ_CPF = 15;
inline constexpr std::size_t BK_SD_OFS_TELEFONE = 114, BK_SD_LEN_TELEFONE = 12;
inline constexpr std::size_t BK_SD_OFS_ID = 126, BK_SD_LEN_ID = 23;
inline constexpr std::size_t BK_SD_OFS_EMAIL = 149, BK_SD_LEN_EMAIL = 100;
inline constexpr std::size_t BK_SOFTDESC_TAMANHO = 249;

// The merchant description record, as the configuration cache keeps it (249 bytes, texts
// only, so it is copied as it stands). The offsets are fixed by the static_asserts below.
struct BK_SoftDesc {
  std::array<char, BK_SD_LEN_NOME_FANTASIA> nome_fantasia;  // Nome_Fantasia
  std::array<char, BK_SD_LEN_ENDERECO> endereco;            // Endereco
  std::array<char, BK_SD_LEN_CIDADE> cidade;                // Cidade
  std::array<char, BK_SD_LEN_UF> uf;                        // UF
  std::array<char, BK_SD_LEN_PAIS> pais;                    // Pais
  std::array<char, BK_SD_LEN_CEP> cep;                      // Cep
  std::array<char, BK_SD_LEN_MCC> mcc;                      // MCC
  std::array<char, BK_SD_LEN_CNPJ_CPF> cnpj_cpf;            // CNPJ_CPF_Cripto, else CNPJ_CPF
  std::array<char, BK_SD_LEN_TELEFONE> telefone;            // Telefone_Cripto, else Telefone
  std::array<char, BK_SD_LEN_ID> id;                        // ID
  std::array<char, BK_SD_LEN_EMAIL> email;                  // Email_Cripto, else Email
};
static_assert(sizeof(BK_SoftDesc) == BK_SOFTDESC_TAMANHO);
static_assert(offsetof(BK_SoftDesc, nome_fantasia) == BK_SD_OFS_NOME_FANTASIA);
static_assert(offsetof(BK_SoftDesc, endereco) == BK_SD_OFS_ENDERECO);
static_assert(offsetof(BK_SoftDesc, cidade) == BK_SD_OFS_CIDADE);
static_assert(offsetof(BK_SoftDesc, uf) == BK_SD_OFS_UF);
static_assert(offsetof(BK_SoftDesc, pais) == BK_SD_OFS_PAIS);
static_assert(offsetof(BK_SoftDesc, cep) == BK_SD_OFS_CEP);
static_assert(offsetof(BK_SoftDesc, mcc) == BK_SD_OFS_MCC);
static_assert(offsetof(BK_SoftDesc, cnpj_cpf) == BK_SD_OFS_CNPJ_CPF);
static_assert(offsetof(BK_SoftDesc, telefone) == BK_SD_OFS_TELEFONE);
static_assert(offsetof(BK_SoftDesc, id) == BK_SD_OFS_ID);
static_assert(offsetof(BK_SoftDesc, email) == BK_SD_OFS_EMAIL);
static_assert(BK_SD_OFS_EMAIL + BK_SD_LEN_EMAIL == BK_SOFTDESC_TAMANHO);

// The statement set (opaque).
struct BK_EMPRSD;

// Opens a statement set into `*set`: takes a reference of the shared connection with minimum
// schema level 1, requires table SOFTDESC, reads the user version and prepares the reading
// statement for it and the protection mode, and the table's maintenance statements, whose
// preparation checks that the table has every column the user version promises.
// Returns QX_OK with `*set` owned by the caller (close it with BK_EmprSdFim); otherwise `*set`
// is null and nothing is held: QX_EINVAL for a null `set`; QX_ENOENT when the database has no
// table SOFTDESC (or it cannot be asked); BK_PRODS_EUSERVERSION when the user version cannot be
// read, which is also how a database that cannot be opened shows (missing, or schema level 0);
// BK_PRODS_EPREPARE when a statement cannot be prepared.
QX_RESULT BK_EmprSdInit(BK_EMPRSD** set);

// Reads the merchant description of `company` (matched without regard to case) into `*out`,
// which is cleared first. A protected column that is set is unprotected into its field; when
// that fails (or it is empty) the plain column is taken. Returns QX_OK; QX_ENODATA when the
// company has no row; QX_EFAULT on a database error (BK_EmprSdUltimoPasso tells which);
// QX_EINVAL for null arguments. The caller owns `*out`.
QX_RESULT BK_EmprSdLe(BK_EMPRSD* set, const char* company, BK_SoftDesc* out);

// The SQLite result of the last database step of BK_EmprSdLe on `set` (SQLITE_ROW, SQLITE_DONE
// or an error code), for the caller's report; 0 before the first read or for a null `set`.
int BK_EmprSdUltimoPasso(const BK_EMPRSD* set);

// Closes `set`: finalises its statements and gives back its connection reference. Null is
// accepted.
void BK_EmprSdFim(BK_EMPRSD* set);

namespace siteconf {

// Owner of a statement set for C++ callers: closes it with BK_EmprSdFim.
struct EmprSdCloser {
  void operator()(BK_EMPRSD* set) const { BK_EmprSdFim(set); }
};
using EmprSdPtr = std::unique_ptr<BK_EMPRSD, EmprSdCloser>;

}  // namespace siteconf
