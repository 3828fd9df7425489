// The hub's two tables of the life of the process: one entry per company that has sent a
// message and one per company and terminal. The entries' payloads belong to the hub's
// handlers; these functions only find them.
//
// Keys are the company code's first 8 characters (and the terminal code's first 8), upper-cased:
// codes that differ only in case, or in characters beyond the eighth, reach one entry. Entries
// are never removed. The handlers use the tables under the hub's event lock.
#pragma once

#include <cstddef>

#include "qxpr/result.h"

// Creates the company table with payloads of `payload` bytes (zero-filled when an entry is
// made). QX_EEXIST when it exists; QX_EINVAL for a payload of 0; the table's QX_ENOMEM.
QX_RESULT BK_EmpresaTabCria(std::size_t payload);

// Creates the terminal table the same way.
QX_RESULT BK_TerminalTabCria(std::size_t payload);

// The payload of `company`'s entry, made when missing; null when there is no table, no memory
// or `company` is null. Not held: the pointer stays valid for the life of the process.
void* BK_EmpresaTabBusca(const char* company);

// The payload of the entry of `company` and `terminal` (null counts as ""), made when missing,
// held by the calling thread until BK_TerminalTabLibera; null when there is no table or memory.
void* BK_TerminalTabBusca(const char* company, const char* terminal);

// Gives back the hold of a payload from BK_TerminalTabBusca; nothing for null.
void BK_TerminalTabLibera(void* payload);

// Destroys both tables (tests; the hub keeps them to the end). No entry may be held.
void BK_HubTabsDestroi();
