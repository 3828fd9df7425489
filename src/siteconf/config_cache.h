// The per-company configuration cache: one entry per network code and company, gathering the
// first time it is asked for what the installation knows about that company on that network:
// the establishment document (company file), the company's group and the group's document
// (configuration database), the establishment codes of the company and of its group on the
// network, and the merchant description.
//
// An entry is held by one thread at a time, so it is loaded once; a load that fails leaves no
// entry behind and is tried again at the next request. A loaded entry lives for the process;
// only its establishment codes are fetched again while they are empty. Loads of different
// entries are serialised among themselves, because the database statement sets they share are
// not made for concurrent use.
//
// The transaction log asks BK_CnfEmpresaGrupo for the group code of a company on every insert,
// with its log type as the network code.
#pragma once

#include <cstddef>

#include "qxpr/result.h"
#include "siteconf/merchant_description.h"

// An entry (380 bytes), as the table keeps it.
struct BK_CNFEMPRESA {
  char chave[14];               // "%05d%.8s" of network and company, upper-cased
  int grupo_conhecido;          // 1 once the company's group was found
  char grupo[7];                // group code
  char documento_estab[15];     // establishment document (company file), kinds 0 and 1
  char documento_grupo[15];     // the group's document
  char codigo_estab[33];        // the company's establishment code on the network
  char codigo_estab_grupo[33];  // the group's establishment code on the network
  char tipo_documento;          // the company file's document kind
  BK_SoftDesc soft_desc;        // merchant description
  int carregada;                // 1 once loaded
};
static_assert(sizeof(BK_CNFEMPRESA) == 380);

// Gets the entry of network `rede` (0..99999) and company `empresa` (its first 8 characters,
// without regard to case), loading it when new. QX_OK with `*entry` held by the calling thread
// (give it back with BK_CnfEmpresaLibera); otherwise `*entry` is null: QX_EINVAL for null
// arguments or a network outside the range; QX_ENOENT when the load fails (the company file
// cannot be read, the merchant descriptions are unavailable or fail: these write "Erro
// BK_EmprSdInit %d" / "Erro BK_EmprSdInit %d na empresa %.8s") or no record can be had; the
// set-up's failure when the table cannot be made.
QX_RESULT BK_CnfEmpresaObtem(int rede, const char* empresa, BK_CNFEMPRESA** entry);

// Gives back an entry from BK_CnfEmpresaObtem. QX_EINVAL for null.
QX_RESULT BK_CnfEmpresaLibera(BK_CNFEMPRESA* entry);

// Writes the group code of `empresa` for network `rede` into `grupo` (7 bytes: at most 6
// characters and a NUL), emptied first. QX_OK; QX_ENODATA when the company has no known group;
// QX_EINVAL for a null `grupo`; otherwise the failure of BK_CnfEmpresaObtem.
QX_RESULT BK_CnfEmpresaGrupo(int rede, const char* empresa, char* grupo);

namespace siteconf {

// Forgets the cache and the groups-enabled answers and closes its statement sets (tests; the
// hub keeps the cache to the end). No entry may be held.
void ConfigCacheReset();

}  // namespace siteconf
