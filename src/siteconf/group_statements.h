// Company groups from the configuration database: the group of a company, whether groups are
// enabled for a network, a group's document and a group's establishment code on a network.
//
// Groups need schema level 13 of the database. A statement set is opened once (BK_GrupoInit),
// asked any number of times and closed (BK_GrupoFim); it holds one reference of the shared
// connection (prods_db.h). Opening and closing may run on any thread; one set is not meant for
// concurrent use: callers that share a set serialise their queries.
//
// Company and group codes are matched by plain SQL equality (letter case counts), unlike the
// merchant descriptions.
#pragma once

#include <cstddef>
#include <memory>

#include "qxpr/result.h"

// The schema level groups need.
inline constexpr int BK_GRUPO_NIVEL_MINIMO = 13;

// Longest group code and group document, in characters (without the NUL).
inline constexpr std::size_t BK_GRUPO_CODIGO_MAX = 6;
inline constexpr std::size_t BK_GRUPO_DOCUMENTO_MAX = 14;

// The statement set (opaque).
struct BK_GRUPO;

// Opens a statement set into `*set`: takes a reference of the shared connection with minimum
// schema level 13 and prepares the group statements. Returns QX_OK with `*set` owned by the
// caller (close it with BK_GrupoFim); otherwise `*set` is null and nothing is held: QX_EINVAL
// for a null `set`, QX_ENOMEM, the failure of the shared open (QX_EEXIST when the schema level
// is missing, ambiguous or below 13, QX_ENOENT for a missing database, ...), or
// BK_PRODS_EPREPARE when a group table or column is missing.
QX_RESULT BK_GrupoInit(BK_GRUPO** set);

// Writes the group code of `company` into `group` (`size` bytes; at most 6 characters and a
// NUL). QX_OK; QX_ENODATA when the company belongs to no group; QX_EFAULT on a database error;
// QX_EINVAL for null arguments or a size of 0. `group` holds "" unless QX_OK.
QX_RESULT BK_GrupoDaEmpresa(BK_GRUPO* set, const char* company, char* group, std::size_t size);

// Stores in `*hab` the `Hab` value of network `network` in GRUPO_IF_HAB (0 when the network
// has no row): non-zero means groups are enabled for it. QX_OK; QX_EFAULT on a database error
// (`*hab` is then 0); QX_EINVAL for null arguments.
QX_RESULT BK_GrupoHabilitado(BK_GRUPO* set, int network, int* hab);

// Writes the document (Cnpj) of group `group` into `document` (`size` bytes; at most 14
// characters and a NUL). QX_OK; QX_ENODATA for an unknown group; QX_EFAULT on a database
// error; QX_EINVAL for null arguments or a size of 0. `document` holds "" unless QX_OK.
QX_RESULT BK_GrupoDocumento(BK_GRUPO* set, const char* group, char* document, std::size_t size);

// Closes `set`: finalises its statements and gives back its connection reference. Null is
// accepted.
void BK_GrupoFim(BK_GRUPO* set);

// Writes the establishment code of group `group` on network `network` into `code` (`size`
// bytes, cut to size - 1 characters). When `additional` is not null it receives the group's
// additional code (`additional_size` bytes) from the same row, or "" when the database has no
// such column. Takes and gives back its own reference of the shared connection.
// QX_OK; QX_ENODATA when the group has no row for the network; QX_ENOENT when the shared
// connection cannot be opened (also for a schema level below 13); BK_PRODS_EPREPARE when
// GRUPO_IF_ESTAB or GRUPO is not as expected; QX_EFAULT on a database error; QX_EINVAL for a
// null `group` or `code`, a `size` of 0, or `additional` with an `additional_size` of 0.
// Outputs hold "" unless QX_OK.
QX_RESULT BK_GrupoCodigoEstab(int network, const char* group, char* code, std::size_t size,
                              char* additional, std::size_t additional_size);

namespace siteconf {

// Owner of a group statement set for C++ callers: closes it with BK_GrupoFim.
struct GrupoCloser {
  void operator()(BK_GRUPO* set) const { BK_GrupoFim(set); }
};
using GrupoPtr = std::unique_ptr<BK_GRUPO, GrupoCloser>;

}  // namespace siteconf
