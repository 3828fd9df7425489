// The transaction log: day files of fixed-size records, numbered by NSU.
//
// A module describes the shape of its records once (QX_LogDefineEstrutura). Afterwards it
// inserts a record and receives its NSU (QX_LogInsereCacheV), reads a record back by company,
// date and NSU (QX_LogLeCache) and rewrites it in place (QX_LogGravaCache). Each transaction is
// a main record in the day's LOG file, optionally paired with an extension record in the EXT
// file. The log chooses the directory and file names, writes and checks the files' headers,
// seals the protected fields, scrambles card-number digit fields, notices files replaced behind
// its back and hands every written record to the mirror hook.
//
// Every call takes an optional context; null means the process's default context, created on
// first use. Results are QX_RESULT codes; nothing throws. Traces use category "NBIBLLOG".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "nbibllog/log_types.h"
#include "qxpr/result.h"

// A defined log: its definition, settings and file states. Opaque to callers.
struct QX_LogContexto;

namespace nbibllog {
class SyncGroup;  // nbibllog/sync_group.h
}

// Returns non-zero when the main record `registro` (as stored: still sealed) has an extension
// record.
using QX_LOG_TEM_EXTENSAO = int (*)(const void* registro);

// An (offset, length) pair of the definition. Offsets below the main record size address the
// main record, larger ones the extension record at (offset - main record size).
struct QX_LogPosicao {
  int offset;
  int length;
};

// A protected-field pair of the definition: the plain field and its protected copy.
struct QX_LogPar {
  QX_LogPosicao plain;
  QX_LogPosicao protected_copy;
};

// Field descriptor numbers (D1..D18) that this log reads.
enum : int {
  QX_LOG_CAMPO_EMPRESA = 0,   // D1 company code
  QX_LOG_CAMPO_TIPO = 1,      // D2 record type
  QX_LOG_CAMPO_TERMINAL = 2,  // D3 terminal code
  QX_LOG_CAMPO_CHAVE = 4,     // D5 key byte of the seal
  QX_LOG_CAMPO_GRAVACOES = 9, // D10 write counter
  QX_LOG_CAMPOS = 18,
  QX_LOG_PARES = 4,
};

// Definition flags.
enum : std::uint32_t {
  QX_LOG_FLAG_MODO_1 = 0x1,            // placement mode 1 (with 0x10: mode 3)
  QX_LOG_FLAG_MODO_2 = 0x10,           // placement mode 2
  QX_LOG_FLAG_MODO_5 = 0x10000,        // placement mode 5 (one file per terminal)
  QX_LOG_FLAG_EMPRESA_SEM_CAIXA = 0x1000000,  // company check ignores ASCII case
  QX_LOG_FLAGS_INVALIDAS = 0xFEEEEEEE,  // any of these bits refuses the definition
};

// The definition record, filled by the caller and passed with its size. The fields and their
// order are those of the 32-bit record of the platform (264 bytes there); this is its LP64
// layout, and QX_LogDefineEstrutura refuses any other size.
struct QX_LogDefinicao {
  std::uint32_t flags;                // QX_LOG_FLAG_...
  const char* nome;                   // exactly 3 characters
  int tamanho_principal;              // main record size, > 0
  const char* marca_extensao;         // null, or 3 characters: the log has extension records
  int tamanho_extensao;               // > 0 with the marker
  int offset_indice_extensao;         // where the u32 extension index sits in the main record
  QX_LOG_TEM_EXTENSAO tem_extensao;   // required with the marker
  int tipo;                           // log type N, 0..999
  QX_LogPosicao embaralhado_principal;  // scrambled digit field in the main record
  QX_LogPosicao embaralhado_extensao;   // scrambled digit field, offset within the extension
  std::uint32_t reservado;
  QX_LogPosicao campos[QX_LOG_CAMPOS];  // D1..D18
  QX_LogPar pares[QX_LOG_PARES];        // P1..P4
  int somente_leitura;                // non-zero: this process only reads the files
};
static_assert(sizeof(void*) != 8 || sizeof(QX_LogDefinicao) == 288,
              "the LP64 layout of the definition record");

// A resolved field descriptor: offset within its record, length (0: absent), and whether the
// record is the main one.
struct QX_LogCampo {
  int offset;
  int length;
  int principal;
};

// One entry of a fill list: what to write (codes 1..21, below) and where. A null destination
// is skipped, an unknown code ignored, and a code of -1 ends the list early.
//   1 NSU, 6 chars            2 NSU + NUL            3 "MMDD"               4 "MMDD" + NUL
//   5 "YYMMDD"                6 "YYMMDD" + NUL       7 "YYYYMMDD"           8 "YYYYMMDD" + NUL
//   9 local "hhmmss"         10 local "hhmmss"+NUL  11 local "MMDDhhmmss" + NUL
//  12 "YYYY"                 13 UTC "hhmmss"        14 UTC "hhmmss" + NUL  15 UTC "MMDDhhmmss"
//  16 NSU, 3 bytes BCD       17 "MMDD", 2 bytes BCD 18 local hhmmss, 3 bytes BCD
//  19 codes 17 and 18, 5 bytes                      20 NSU in base 36, 4 chars   21 20 + NUL
// Local values are the transaction's local time; UTC values the moment of the call. The
// destination must have room for what its code writes.
struct QX_LogPreenche {
  int codigo;
  void* destino;
};

// Called after each written record (operation 0 insert, 1 rewrite) with the transaction key,
// the main and extension records exactly as written (sealed and scrambled; the extension span is
// empty without one) and the caller's mirror flag. Its result is ignored.
using QX_LOG_ESPELHO = QX_RESULT (*)(QX_LogContexto* contexto, const nbibllog::LogKey& chave,
                                     std::span<const std::uint8_t> principal,
                                     std::span<const std::uint8_t> extensao, int operacao,
                                     int espelho);

// Creates a context into `*contexto` (the caller ends it with QX_LogFinaliza). QX_EINVAL for
// null; QX_ENOMEM.
QX_RESULT QX_LogInicializa(QX_LogContexto** contexto);

// Destroys `*contexto` and sets it to null. No operation on it may be running. QX_EINVAL for
// null or an empty pointer.
QX_RESULT QX_LogFinaliza(QX_LogContexto** contexto);

// Defines (or redefines) the records of the log. `tamanho` must be sizeof(QX_LogDefinicao).
// Reads conflog.ini for the placement, the linger time and the numbering settings. QX_OK, or
// QX_EINVAL for any violated rule (flags, name, sizes, extension data, type); the context keeps
// its previous definition then.
QX_RESULT QX_LogDefineEstrutura(QX_LogContexto* contexto, const QX_LogDefinicao* definicao,
                                std::size_t tamanho);

// Inserts a transaction: assigns its NSU, writes `principal` (and `extensao` when the log has
// extension records; null writes zeros) and fills the caller's destinations. The caller's
// `principal` receives the extension index and the write counter. `data` is "MMDD" or null
// (today); `terminal` may be null. QX_OK; QX_EINVAL for a missing company or main record or a
// bad date; QX_ENOBUFS when the day's NSUs are exhausted (nothing written); QX_EACCES for a
// read-only log; file failures otherwise.
QX_RESULT QX_LogInsereCacheV(QX_LogContexto* contexto, const char* empresa, const char* terminal,
                             void* principal, const void* extensao, const char* data,
                             int espelho, std::span<const QX_LogPreenche> preenche);

// Reads the transaction `nsu` of `empresa` on date "MMDD" (null: today) into `principal` and,
// when the record has one and `extensao` is not null, its extension record. The buffers must
// hold the defined sizes. QX_OK; QX_EINVAL for missing arguments; QX_ENOENT when the day has no
// file or the record fails the type or company check; QX_EACCES when the NSU addresses no
// record of the file. On any failure both buffers are zeroed.
QX_RESULT QX_LogLeCache(QX_LogContexto* contexto, const char* empresa, const char* terminal,
                        void* principal, void* extensao, const char* nsu, const char* data);

// Rewrites the transaction `nsu` in place with `principal` and, when its stored extension index
// is not 0, `extensao`. A non-zero write counter in the caller's record goes up by one. A date
// without files creates them (empty) and gives QX_EACCES. Results as QX_LogLeCache.
QX_RESULT QX_LogGravaCache(QX_LogContexto* contexto, const char* empresa, const char* terminal,
                           void* principal, const void* extensao, const char* nsu,
                           const char* data, int espelho);

// Installs the mirror hook of every context (null: nothing is mirrored). Returns the previous.
QX_LOG_ESPELHO QX_LogDefineEspelho(QX_LOG_ESPELHO hook);

// Makes the inserts and rewrites of `contexto` (null: the default context) durable, or not
// (the default): when on, an operation waits until the records it wrote are on stable storage
// (fdatasync of the LOG and EXT files, and fsync of the folder of a file it created) before it
// answers, and a failed sync is its answer; its mirror record is synced likewise. Takes effect
// from the next operation. QX_OK; QX_EINVAL when the default context cannot be made.
QX_RESULT QX_LogDefineDuravel(QX_LogContexto* contexto, bool duravel);

// Whether the operations of `contexto` (null: the default context) are durable.
bool QX_LogDuravel(QX_LogContexto* contexto);

// Makes the durable operations of `contexto` (null: the default context) hand their files to
// `grupo` (group commit, nbibllog/sync_group.h) instead of syncing them themselves: an insert or
// rewrite then answers once its records are written and named to the group, and only a reveal
// handed to grupo->After after it knows they are on stable storage. Syncs of folders (a file
// or folder created by the operation) and the operations that could not name a file are still
// made by the operation itself. Null goes back to each operation syncing its own files. The
// group stays the caller's and must outlive its use by the context. QX_OK; QX_EINVAL when the
// default context cannot be made.
QX_RESULT QX_LogDefineGrupoSync(QX_LogContexto* contexto, nbibllog::SyncGroup* grupo);
