// The module's audit: a binary journal of time-stamped records, one file per module and period,
// holding the module's own notices and errors (audit entries), dumps of the messages it receives
// and sends, and the traces of the framework's lower layers.
//
// Nothing writes the file directly. Audit entries and dumps are emitted as trace records whose
// first attached item has the kind tag TRACE_GRAVAAUDIT; the framework's trace sink
// (basico/trace_sink.h) hands them back to the writer here, which appends the record under the
// audit mutex. So an audit entry made while a sink runs on the same thread is dropped, as every
// trace record is, and a module without the sink installed writes no audit at all.
//
// Files are named "<dir>/<tag><suffix>.<name>": the tag is the local time "%m%d%H%M" when the
// file was made, the name is the module number "%03d" ("<dir>/03151230.329" for the hub).
// A new file starts at the first record of a new day, and, with a size limit set, at the first
// record of a new minute after the limit was reached. Each file begins with a head record naming
// the previous file and carrying the module's identity banner.
//
// Configuration: section [Geral] of "/kovra/./config/audit.ini" (root-relative):
//   DiretorioAudit     folder of the files           default: the folder given at open
//   HabilitaFlush      > 0: sync the file now and then               default 0
//   IntervaloFlush     seconds between syncs (negative: 10)          default 10
//   TamanhoMaxMB       MiB after which a new file starts, 0: none    default 500
//   EstadoPadraoAudit  default of the module's switch below          default 1
// and section [ControleAudit], key = the audit name: > 0 audits, 0 or less writes no file
// (the audit name "000" is never switched off). The configuration is read when a file is made
// and again at every 1000th record.
//
// Record layout (little-endian):
//   offset 0  2 bytes  record length minus 2
//   offset 2  8 bytes  local time "%H:%M:%S"
//   offset 10 1 byte   kind: 0 framework text, 16 notice, 17 error, or a channel tag
//                      ('1', '2', '5', '6') / another letter for binary records
//   offset 11 n bytes  data
// Kind-0 data is the text, a blank and the source item "@c:<context>,s:<function>,f:<file>,
// l:<line>" (each field only when present, the first with "@", the others with ","). Any record
// may end with "[Ta=<ms>]" (the previous write took that many milliseconds, 1 or more) and
// "[F=1]" (the file was synced after the previous record).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "qxpr/result.h"
#include "qxpr/trace.h"

// Kind tags of the first attached item of the framework's own trace records: the trace sink
// writes a TRACE_GRAVAAUDIT record to the audit and hands a TRACE_ESCREVEMENSAGEM record to the
// status output (basico/status_message.h).
inline constexpr char TRACE_GRAVAAUDIT[] = "TRACE_GRAVAAUDIT";
inline constexpr char TRACE_ESCREVEMENSAGEM[] = "TRACE_ESCREVEMENSAGEM";

// Record kinds of audit entries.
enum : int {
  QX_AUDIT_TRACE = 0,   // framework-level text, followed by its source item
  QX_AUDIT_AVISO = 16,  // notice
  QX_AUDIT_ERRO = 17,   // error
};

// Trace level of the records of audit entries, dumps and status messages.
inline constexpr int QX_AUDIT_NIVEL = 20;

// Banner length meaning "the whole NUL-terminated text".
inline constexpr std::ptrdiff_t QX_AUDIT_TEXTO_TODO = -1;

// The item TRACE_GRAVAAUDIT: what one audit record carries. The emitters chain a
// QX_TRACEMSG_SRC item (context, function, file, line) right behind it.
struct QX_TRACEMSG_GRAVAAUDIT {
  QX_TRACEPART part;  // kind TRACE_GRAVAAUDIT
  int kind;           // record kind, 0..255
  const void* data;   // text or message bytes
  std::size_t length;
  bool binary;        // message bytes: the thread's masked ranges apply
  bool message;       // a terminal or switch message (a dump): its card data is masked too
};

// Clock of the audit: milliseconds since 1970-01-01 UTC. The default reads the real clock;
// tests install their own to cross midnight or a minute without waiting.
using QX_AUDIT_RELOGIO = std::int64_t (*)();

// Opens the module's audit: keeps the names and a copy of the banner, makes the first file and
// writes its head. `dir` null or "" means "/kovra/./audit"; `suffix` (null or "" for none) is
// put between the tag and the name, with a "." in front when it has none, at most 30 characters
// after the dot; `name` is the audit name (at most 31 characters, null or "" keeps the module
// without audit); `banner` of `banner_length` bytes, or QX_AUDIT_TEXTO_TODO for the whole text.
// A second open replaces the first (its file is closed). Failures are traced ("AUDIT",
// "CriaHandleAudit") and leave the module without a file until the next attempt, at least 300 s
// later. Nothing is kept of the caller's memory.
void QX_AuditAbre(const char* dir, const char* suffix, const char* name, const char* banner,
                  std::ptrdiff_t banner_length);

// Closes the file and forgets the names: the module writes no audit until the next open.
void QX_AuditFecha();

// Installs `clock` as the audit's clock; null puts the real clock back. Set it before records
// are written (tests).
void QX_AuditDefineRelogio(QX_AUDIT_RELOGIO clock);

// Now by the audit's clock, in milliseconds since 1970-01-01 UTC.
std::int64_t QX_AuditAgoraMs();

// Audit entry: a record of kind `level` (16 notice, 17 error, 0 framework text) with `text`.
// context, function, file and line name where it was made (any may be null / 0).
void QX_AuditEntrada(int level, const char* text, const char* context, const char* function,
                     const char* file, int line);

// Message dump: a binary record of kind `tag` ('1', '2', '5', '6') with `length` bytes of
// `message` (a terminal or switch message: 30-byte header, then the body). The calling
// thread's masked ranges apply, and whatever the message carries of a card is masked wherever
// it came from (basico/service_items.h, FaixasCartao): in every service Q129, the card number
// (tag 1) but for its first 6 and last 2 characters when it has 9 or more, the security code
// (tag 3), and whatever of the service cannot be read as items. Card data is looked for in all
// `length` bytes, so a dump cut at the record's capacity is masked up to its end too.
void QX_AuditDump(char tag, std::size_t length, const void* message, const char* context,
                  const char* function, const char* file, int line);

// Audit record: a binary record of `kind` with `length` bytes of `data` (not a message: only
// the thread's masked ranges apply).
void QX_AuditRegistro(int kind, const void* data, std::size_t length, const char* context,
                      const char* function, const char* file, int line);

// Audit entry "Erro Consistencia: <text>\n" of level 17, context "AUDIT".
void erro_consist(const char* text);

// The framework's trace emit: a record whose category is `context` (null: ""), with `message`
// (null: ""), `file`, `line` and `level`. `first` is the first attached item (the caller chains
// what follows it); without one a QX_TRACEMSG_SRC item (context, function, file, line) is
// attached. The runtime links the thread's source-location frames behind the last item. Hands
// the record to the registered sinks and returns 0.
QX_RESULT QX_BasicoTraceEmite(QX_TRACEPART* first, int level, const char* context,
                              const char* function, const char* file, int line,
                              const char* message);

// The writer, called by the trace sink for a record whose first item is TRACE_GRAVAAUDIT
// (anything else is ignored).
void QX_AuditTrataRegistro(const QX_TRACEMSG* record);

// The writer for a plain text record of `kind` (the sink's routing of framework traces).
void QX_AuditGravaTexto(int kind, const char* text);

// Masked ranges of the calling thread: bytes of binary records (dumps, audit records) written
// by this thread that lie inside a registered range are written as '*'. Offsets count from
// `body_offset` of the message (30 for terminal and switch messages). At most 16 ranges: a
// range beyond that masks everything from the body on (nothing sensitive may slip out) and
// gives QX_ENOSPC. The list holds until it is started again or cleared.
QX_RESULT QX_AuditMascaraInicia(std::size_t body_offset);
QX_RESULT QX_AuditMascaraAdiciona(std::size_t offset, std::size_t length);
void QX_AuditMascaraLimpa();

// A thread's masked ranges as a value, for a message composed now and sent later: the composer
// registers its ranges, the caller copies them (QX_AuditMascaraCopia) and clears the list, so
// nothing the thread writes meanwhile is masked with them, and puts them back
// (QX_AuditMascaraRestaura) right before the send, clearing them again after it.
struct QX_AUDIT_FAIXA {
  std::size_t offset;
  std::size_t length;
};
inline constexpr std::size_t QX_AUDIT_FAIXAS = 16;
struct QX_AUDIT_MASCARA {
  std::size_t base = 0;
  std::array<QX_AUDIT_FAIXA, QX_AUDIT_FAIXAS> faixas{};
  std::size_t quantas = 0;
  bool excedeu = false;  // more ranges than the list holds: everything from the body on
};

// The calling thread's masked ranges, copied; the list itself stays.
QX_AUDIT_MASCARA QX_AuditMascaraCopia();

// Makes `mascara` (a copy QX_AuditMascaraCopia took) the calling thread's masked ranges; a
// count beyond QX_AUDIT_FAIXAS masks everything from the body on.
void QX_AuditMascaraRestaura(const QX_AUDIT_MASCARA& mascara);

namespace basico {

// The record layout.
inline constexpr std::size_t kAuditOffLength = 0;
inline constexpr std::size_t kAuditOffTime = 2;
inline constexpr std::size_t kAuditOffKind = 10;
inline constexpr std::size_t kAuditOffData = 11;
inline constexpr std::size_t kAuditTimeSize = 8;
// The largest record: the length field counts up to 65535 bytes after itself.
inline constexpr std::size_t kAuditRecordMax = 2 + 0xFFFF;
static_assert(kAuditOffTime + kAuditTimeSize == kAuditOffKind);
static_assert(kAuditOffKind + 1 == kAuditOffData);

// One decoded record; views into the caller's bytes.
struct AuditRecordView {
  std::string_view time;             // "HH:MM:SS"
  std::uint8_t kind;
  std::span<const std::uint8_t> data;
};

// Decodes the record that begins at `*pos` of `bytes` and moves `*pos` past it. QX_ENODATA at
// the end of the bytes; QX_EBADMSG for a record that runs past the end or is too short to hold
// time and kind (`*pos` then stays).
QX_RESULT AuditLeRegistro(std::span<const std::uint8_t> bytes, std::size_t* pos,
                          AuditRecordView* out);

}  // namespace basico
