// The framework's trace sink: where every trace record of the process ends.
//
// Records of the framework's own emitters are recognised by the kind tag of their first item:
//   TRACE_ESCREVEMENSAGEM  -> the status output (a front-end message file, status_message.h)
//   TRACE_GRAVAAUDIT       -> an audit record (audit.h)
// Every other record is a trace of a lower layer. A repeat of the same source position and
// message within 1000 ms (by the audit's clock) is dropped, then the filter call-back may drop
// it; what is left is formatted as one line of at most 200 characters
//   ctx:<category>,lvl:<level>,msg:"<message>",file:<file>,line:<line>
// followed by what the chain items it knows say (",malloc(<size>)", ",realloc(<p>,<size>)",
// ",libc:<call>:<errno>", ",win32exc:<name>:<address>"), and routed by level: at or below the
// console level to standard error, at or below the audit level to the audit (kind 17 below
// level 40, else 16), at or below the status level to the status output as well.
#pragma once

#include <cstdio>

#include "qxpr/result.h"
#include "qxpr/trace.h"

// Filter call-back: true lets `record` through, false drops it. `data` is the value given at
// installation.
using QX_TRACE_FILTRO = bool (*)(const QX_TRACEMSG* record, void* data);

// Installs the framework's sink as the registry's unnamed sink (replacing whatever held that
// place), with the three routing levels and the filter (null: none). The hub's bootstrap
// installs 0, 20, 0 and a filter of the category "biblkovra/lib_kovprods". Call at start-up,
// before other threads emit; a second call replaces the settings. Returns the registry's result.
QX_RESULT QX_TraceSinkInstala(int console_level, int audit_level, int status_level,
                              QX_TRACE_FILTRO filter, void* filter_data);

// Also writes the text of every audit entry of level 16 or 17, and of every trace the sink
// routes to the audit, on `out` as a journal line (basico/journal_line.h: "<5>" or "<3>" and
// the text); null stops it, as at start. The hub
// gives its standard output when that is not a terminal. `out` stays the caller's and must
// outlive its use here.
void QX_TraceSinkEcoJornal(std::FILE* out);

// True when the framework's sink is installed and writes audit entries as journal lines
// (QX_TraceSinkEcoJornal): an audit entry of level 16 or 17 then reaches the journal by itself.
bool QX_TraceSinkEcoaAudit();

// Takes the framework's sink out again (the registry's silent sink takes its place). Forgets
// the last trace seen by the repeat filter and stops the journal lines. For tests and orderly
// shut-downs.
QX_RESULT QX_TraceSinkRemove();

namespace basico {

// Formats `record` as the sink does ("ctx:...,lvl:...,msg:\"...\",file:...,line:..." and the
// chain items) into `out` of `size` bytes, cut at 200 characters (and at size - 1). Returns the
// length of the text.
std::size_t FormataTrace(const QX_TRACEMSG* record, char* out, std::size_t size);

}  // namespace basico
