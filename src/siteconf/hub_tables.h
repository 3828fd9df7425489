// The hub's two tables of the life of the process: one entry per company that has sent a
// message and one per company and terminal. The entries' payloads belong to the hub's
// handlers; these functions only find them.
//
// Keys are the company code's first 8 characters (and the terminal code's first 8), upper-cased:
// codes that differ only in case, or in characters beyond the eighth, reach one entry. Each
// table holds at most the number of entries set in config/kovracfg.ini ([Config] MaxEmpresas,
// default 1000; MaxTerminais, default 20000; read when the table is made, a value below 1
// meaning the default): a code that would make one more gets no entry, so that codes sent by
// terminals cannot grow the hub's memory without end. Entries stay until the handlers forget
// a company (BK_EmpresaTabEsquece) or a terminal entry is given back holding nothing. The
// handlers use the tables under the hub's event lock.
#pragma once

#include <cstddef>

#include "qxpr/result.h"

// Default bounds of the tables.
inline constexpr std::size_t BK_EMPRESA_TAB_MAXIMO = 1000;
inline constexpr std::size_t BK_TERMINAL_TAB_MAXIMO = 20000;

// Creates the company table with payloads of `payload` bytes (zero-filled when an entry is
// made), bounded by [Config] MaxEmpresas of config/kovracfg.ini (relative to the working
// folder). QX_EEXIST when it exists; QX_EINVAL for a payload of 0; the table's QX_ENOMEM.
QX_RESULT BK_EmpresaTabCria(std::size_t payload);

// Creates the terminal table the same way, bounded by [Config] MaxTerminais.
QX_RESULT BK_TerminalTabCria(std::size_t payload);

// The payload of `company`'s entry, made when missing; null when there is no table, no memory,
// `company` is null or the table is full (traced). Not held: the pointer stays valid until
// the entry is forgotten with BK_EmpresaTabEsquece.
void* BK_EmpresaTabBusca(const char* company);

// Forgets the company entry whose payload is `payload` (from BK_EmpresaTabBusca), so that its
// place serves another company; nothing for null. The payload must not be used afterwards:
// meant for an entry the handlers keep nothing in, such as a company that could not be loaded.
void BK_EmpresaTabEsquece(void* payload);

// The payload of the entry of `company` and `terminal` (null counts as ""), made when missing,
// held by the calling thread until BK_TerminalTabLibera; null when there is no table or
// memory, or the table is full (traced).
void* BK_TerminalTabBusca(const char* company, const char* terminal);

// Gives back the hold of a payload from BK_TerminalTabBusca; nothing for null. An entry whose
// payload is all zeros at its last release holds nothing and is removed, its place free for
// another terminal; the payload must not be used after the release.
void BK_TerminalTabLibera(void* payload);

// Destroys both tables (tests; the hub keeps them to the end). No entry may be held.
void BK_HubTabsDestroi();
