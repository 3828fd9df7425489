// Status messages for the operator, and the console status line.
//
// A module does not show its status messages itself: each one becomes a small file in the
// platform's temporary folder "/kovra/./tmp" (root-relative), which a front-end process of the
// platform collects, shows and removes. A message travels as a trace record whose first item
// is TRACE_ESCREVEMENSAGEM (basico/audit.h); the framework's trace sink (basico/trace_sink.h)
// hands it to the status output here, so nothing is written without the sink installed.
//
// Message file, 264 bytes, no header:
//   offset 0  8 bytes    module short name, cut to 8, padded with zero bytes
//   offset 8  256 bytes  message text, cut to 256, padded with zero bytes
// (no terminator when the name or text fills its field). It is written under a temporary name
// "arq_" + 6 random characters + ".tmp", created exclusively, and then renamed without
// replacing to the lowest free "arq_%04d.msg" of 0000..0249: the front end only ever sees
// complete files, and writers in any number of threads and processes need no lock. When all
// 250 names are taken the message is lost; failures are never reported (a report would itself
// be a status message).
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "qxpr/result.h"
#include "qxpr/trace.h"

// The item TRACE_ESCREVEMENSAGEM; the emitter chains a QX_TRACEMSG_SRC item behind it.
struct QX_TRACEMSG_ESCREVEMENSAGEM {
  QX_TRACEPART part;  // kind TRACE_ESCREVEMENSAGEM
  const char* text;
};

// A formatted status text: at most 383 characters and the NUL.
struct QX_TEXTO_STATUS {
  std::array<char, 384> texto;
};

// Sizes of the message file.
inline constexpr std::size_t QX_STATUS_NOME_MAX = 8;
inline constexpr std::size_t QX_STATUS_TEXTO_MAX = 256;
inline constexpr std::size_t QX_STATUS_ARQUIVO = QX_STATUS_NOME_MAX + QX_STATUS_TEXTO_MAX;
inline constexpr int QX_STATUS_NUMEROS = 250;  // arq_0000.msg .. arq_0249.msg

// Status message: emits `text` (null: "") as a trace record of level 20 made at `context`
// (may be "" or null), `function`, `file`, `line`. Any thread may call it.
void QX_MensagemStatus(const char* context, const char* function, const char* file, int line,
                       const char* text);

// As QX_MensagemStatus with a formatted text (see QX_TextoStatus).
void QX_MensagemStatusF(const char* context, const char* function, const char* file, int line,
                        QX_TEXTO_STATUS text);

// Formats printf-style into a status text, cut at 383 characters.
QX_TEXTO_STATUS QX_TextoStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sets the module whose short name goes into the message files: `number` (329 for the hub) and
// the module's name as default ("Mirvak"). Without a name the default is the number "%03d",
// or "Desconhecido" for a number above 999 999 999. The short name is read once
// (BK_LeNomeKovCurto, at most 63 characters) before the next message file is written; until
// this is called it is "Desconhecido". Called by the bootstrap.
void BK_StatusDefineModulo(int number, const char* default_name);

// The status output: the handler of the trace sink for records whose first item is
// TRACE_ESCREVEMENSAGEM (others are ignored). Writes the item's text as a message file.
void QX_StatusSaida(const QX_TRACEMSG* record);

// Writes `text` (null: "") as a message file in "/kovra/./tmp", made with its parents the first
// time. QX_OK, or why the message was lost (QX_EEXIST: all 250 names taken).
QX_RESULT QX_StatusEscreve(const char* text);

// True when the environment variable KOVTRACE is exactly "ON"; read afresh at every call.
bool QX_TraceConsoleLigado();

// Console status line: when the console trace is on, draws ">> ERRO: <text>. Digite Enter." on
// row 22 of the console and blanks the row again (without waiting: a module started without a
// terminal must not hang on a key); in every case sends `text` as a status message with an
// empty context and the function name "env_lin_status".
void env_lin_status(const char* text);

// Fatal display: for a `code` (taken as one byte) of 1..9, the console status line with the
// code's text ("ERRO: Criacao do Semaforo" for 9, ...), then the process ends with exit status
// `code`. Any other code returns at once and does nothing.
void QX_DisplayFatal(int code);

// The text of fatal display `code` 1..9, or null for another code.
const char* QX_DisplayFatalTexto(int code);

namespace basico {

// Writes one message file of `short_name` and `text` into `folder` as described above and
// stores the number it got in `*number` (when not null). QX_OK; QX_EEXIST when all 250 names
// were taken; otherwise the failure that lost the message. No temporary file is left behind.
QX_RESULT EscreveArquivoStatus(const char* folder, std::string_view short_name,
                               std::string_view text, int* number);

// Draws the console status line of `text` on `out` (the console part of env_lin_status). When
// `out` is not a terminal nothing is drawn: ">> ERRO: <text>. Digite Enter." is written as one
// journal line of level 17 (basico/journal_line.h).
void DesenhaLinhaStatus(std::FILE* out, const char* text);

}  // namespace basico
