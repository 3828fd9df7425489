// Searches of the transaction log: the records of one day's LOG files, handed out one at a time
// in index order, for one company or for every company that has a company file.
//
// A search walks each company's file for the day on private read-only handles without locks,
// so it never holds up inserts and rewrites; a record being rewritten at that moment may come
// in either state. Records come exactly as QX_LogLeCache gives them: unscrambled, unsealed,
// and only those that pass the record-type and company checks (the company check is lifted
// when the search spans all companies). The number of records of a file is fixed when the walk
// reaches it: records inserted into it later are not returned by that search.
//
// A search object belongs to one thread. It is made by QX_LogIniciaBusca, advanced by
// QX_LogLeBusca and always ended by QX_LogFinalizaBusca (also after QX_FINISHED or an error);
// a failed start leaves nothing to end. Every call takes the context the search was started
// with (null: the default context). Traces use category "NBIBLLOG".
#pragma once

#include "nbibllog/log.h"
#include "qxpr/result.h"

// A search in progress. Opaque to callers.
struct QX_LogBusca;

// Directions of a search.
enum : int {
  QX_LOG_BUSCA_FRENTE = 0,  // oldest record first
  QX_LOG_BUSCA_TRAS = 1,    // newest record first
};

// Starts a search into `*busca` over the day "MMDD" `data` (null: today) of company `empresa`
// (exactly 8 characters; null: every company with a "????????.cnf" file in the configuration
// folder) and terminal `terminal` (may be null). With `nsu` the search goes forward from that
// record (`exclusivo` 0: that record comes first; otherwise the one after it); without it,
// `direcao` is QX_LOG_BUSCA_FRENTE or QX_LOG_BUSCA_TRAS (any non-zero value is backward).
// QX_OK with the search before its first record; the caller ends it with QX_LogFinalizaBusca.
// Otherwise `*busca` is null and nothing is left to end: QX_FINISHED when no company has a
// file for the day (also for a company code of other than 8 characters); QX_ENODATA when the
// first file found holds no record; QX_EACCES when `nsu` addresses no record of that file;
// QX_EINVAL for a null `busca`, a bad date or an undefined log; QX_ENOMEM; file failures.
QX_RESULT QX_LogIniciaBusca(QX_LogContexto* contexto, QX_LogBusca** busca, const char* empresa,
                            const char* terminal, const char* data, const char* nsu, int direcao,
                            int exclusivo);

// Reads the next record of the search into `principal` and, when the record has one and
// `extensao` is not null, its extension record (the buffers hold the defined sizes; the caller
// owns them). QX_OK; QX_FINISHED when the search is exhausted; QX_ENODATA when a later
// company's file holds no record; QX_EINVAL for a null search or main buffer, or another
// context than the search's; other errors of reading. Anything but QX_OK ends the walk: later
// calls give the same kind of answer and the search must still be ended.
QX_RESULT QX_LogLeBusca(QX_LogContexto* contexto, QX_LogBusca* busca, void* principal,
                        void* extensao);

// Rewrites the record the last QX_LogLeBusca returned, exactly as QX_LogGravaCache rewrites
// the record of its NSU: under the normal file locks, the write counter of `principal` going
// up, the extension written when `principal` stores an extension index, and the mirror told
// with `espelho`. The search's own handles are not used. QX_OK; QX_EINVAL when no record is
// current (none read yet, or the walk ended), for a null search or main record, or another
// context; otherwise the result of the rewrite.
QX_RESULT QX_LogGravaBusca(QX_LogContexto* contexto, QX_LogBusca* busca, void* principal,
                           const void* extensao, int espelho);

// Ends the search `*busca`: closes its files, frees it and sets `*busca` to null. QX_OK;
// QX_EINVAL for a null pointer or an absent search.
QX_RESULT QX_LogFinalizaBusca(QX_LogBusca** busca);

// The hub's searches, on the default context.

// Starts a search of company `empresa` (null: every company) on date "MMDD" `data` (null:
// today) in direction `direcao`, with no terminal and no start NSU. Results as
// QX_LogIniciaBusca.
QX_RESULT LogIniciaBuscaHub(QX_LogBusca** busca, const char* empresa, const char* data,
                            int direcao);

// The next record, as QX_LogLeBusca: 0 with a record, 2 when the search is exhausted, 1 for
// any other result.
int LogLeBuscaHub(QX_LogBusca* busca, void* principal, void* extensao);

// Rewrites the current record, as QX_LogGravaBusca with mirror flag 0: 0 when done, 2 for
// QX_FINISHED, 1 for any other result.
int LogGravaBuscaHub(QX_LogBusca* busca, void* principal, const void* extensao);
