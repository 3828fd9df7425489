// Crash report: a text report written when the process takes a fatal processor fault.
//
// The fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT are caught on an alternate
// signal stack, so a thread that ran out of stack still gets its report. Each fault is named
// with the exception code and name the system's reports have always carried
// ("Falha 0xc0000005 (EXCEPTION_ACCESS_VIOLATION) ..."), so that reports read the same on every
// installation. Two hooks can be installed, each in its own slot: the report writer (slot 0)
// and the exception tracer (slot 1), which emits a trace record. After them the signal's
// previous action is restored and the signal raised again: with the default action the
// process still dies by it, with the exit status and core dump that signal gives; a handler
// another library had installed before gets the signal instead.
//
// Everything the handler does after a fault is async-signal-safe except the exception
// tracer, which calls the trace sinks; the report is therefore written first, so it is out
// even when a sink blocks in a process that is dying anyway.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "qxpr/result.h"
#include "qxpr/trace.h"

// Exception codes, with the values of the platform the report layout comes from.
inline constexpr std::uint32_t QX_EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
inline constexpr std::uint32_t QX_EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002;
inline constexpr std::uint32_t QX_EXCEPTION_BREAKPOINT = 0x80000003;
inline constexpr std::uint32_t QX_EXCEPTION_SINGLE_STEP = 0x80000004;
inline constexpr std::uint32_t QX_EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C;
inline constexpr std::uint32_t QX_EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008D;
inline constexpr std::uint32_t QX_EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
inline constexpr std::uint32_t QX_EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
inline constexpr std::uint32_t QX_EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
inline constexpr std::uint32_t QX_EXCEPTION_FLT_OVERFLOW = 0xC0000091;
inline constexpr std::uint32_t QX_EXCEPTION_FLT_STACK_CHECK = 0xC0000092;
inline constexpr std::uint32_t QX_EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
inline constexpr std::uint32_t QX_EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
inline constexpr std::uint32_t QX_EXCEPTION_INT_OVERFLOW = 0xC0000095;
inline constexpr std::uint32_t QX_EXCEPTION_PRIV_INSTRUCTION = 0xC0000096;
inline constexpr std::uint32_t QX_EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
inline constexpr std::uint32_t QX_EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
inline constexpr std::uint32_t QX_EXCEPTION_NONCONTINUABLE_EXCEPTION = 0xC0000025;
inline constexpr std::uint32_t QX_EXCEPTION_STACK_OVERFLOW = 0xC00000FD;
inline constexpr std::uint32_t QX_EXCEPTION_INVALID_DISPOSITION = 0xC0000026;
// The code of a program that ended itself (abort). It is not one of the exceptions above, so
// it is reported as "EXCEPTION_UNKNOWN"; so is a fatal signal of a kind none of them names.
inline constexpr std::uint32_t QX_EXCEPTION_FATAL_APP_EXIT = 0x40000015;

// Parts of the report, bits 8-15 of the flags word. A flags word of 0 selects both.
inline constexpr std::uint32_t QX_CRASH_REGISTERS = 0x100;
inline constexpr std::uint32_t QX_CRASH_CALLSTACK = 0x200;

// Longest report path and header text, in characters.
inline constexpr std::size_t QX_CRASH_PATH_MAX = 260;
inline constexpr std::size_t QX_CRASH_HEADER_MAX = 255;

// Hook slots of QX_CrashReportInstall.
enum : std::uint32_t {
  QX_CRASH_SLOT_REPORT = 0,  // writes the report to the configured path
  QX_CRASH_SLOT_TRACER = 1,  // emits a "qxpr/win32exception" trace record
};

// Trace part "QX_TRACEMSG_WIN32EXCEPTION", attached by the exception tracer to a record of
// category "qxpr/win32exception", level QX_TRACE_NOTICE.
struct QX_TRACEMSG_WIN32EXCEPTION {
  QX_TRACEPART part;    // kind "QX_TRACEMSG_WIN32EXCEPTION"
  const char* name;     // QX_ExceptionName(code)
  const void* address;  // the faulting address
  std::uint32_t code;   // QX_EXCEPTION_...
};

// The name of exception `code` ("EXCEPTION_ACCESS_VIOLATION", ...), or "EXCEPTION_UNKNOWN"
// for a code that is not one of the QX_EXCEPTION_... constants above (QX_EXCEPTION_FATAL_APP_EXIT
// included). The text is static: never freed. Async-signal-safe.
const char* QX_ExceptionName(std::uint32_t code);

// Sets what the report writer writes, for every report from now on.
//   path    the file the reports are appended to (created when missing; '\' counts as '/'),
//           "stderr" for the standard error stream, empty or null: no report.
//   flags   bits 8-15 select the parts (QX_CRASH_REGISTERS, QX_CRASH_CALLSTACK); 0 means both.
//   header  text printed at the top of every report, empty or null for none.
// The texts are copied. QX_ENAMETOOLONG for a path longer than QX_CRASH_PATH_MAX characters,
// QX_ERANGE for a header longer than QX_CRASH_HEADER_MAX; the previous settings then stay.
// Also takes the local time zone's current offset from UTC: a handler cannot consult the zone
// rules, so report times are printed with the offset of the last configure or install.
QX_RESULT QX_CrashReportConfigure(const char* path, std::uint32_t flags, const char* header);

// Puts the hook of `slot` (QX_CRASH_SLOT_REPORT or QX_CRASH_SLOT_TRACER) in place. The first
// call installs the handlers of the fatal signals, remembering the actions they replace, and
// makes every thread started by QX_ThreadInit from then on give itself an alternate signal
// stack; every call gives the calling thread one when it has none. Other threads (started
// earlier, or by other libraries) get a report of every fault but a stack overflow, which
// kills them without one. Installing a slot again changes nothing. QX_EINVAL for another
// slot; a converted platform error when a handler or the stack cannot be set up (no handler
// is installed then).
QX_RESULT QX_CrashReportInstall(std::uint32_t slot);

// Empties both slots, restores the signal actions the first install replaced, stops giving
// new threads alternate stacks and releases the calling thread's, when it was set up here.
// QX_OK, also when nothing was installed; a converted platform error when an action cannot be
// restored.
QX_RESULT QX_CrashReportUninstall();

namespace qxpr {

// Building blocks of the report, all async-signal-safe (they touch only their arguments and
// make no allocation), exposed for the tests.

// Longest formatted line, newline not counted.
inline constexpr std::size_t kCrashLineMax = 79;
// Registers in report order: Rax Rbx Rcx Rdx Rsi Rdi Rbp Rsp Rip R8 .. R15 Flg Cs Fs Gs Ss
// Err Trp (the fault's error code and trap number).
inline constexpr std::size_t kCrashRegisterCount = 24;
inline constexpr std::size_t kCrashRipIndex = 8;
// Most frames a report lists.
inline constexpr std::size_t kCrashFrameCapacity = 64;

// One argument of FormatLine: an unsigned number or a text.
class FormatArg {
 public:
  template <std::integral T>
  FormatArg(T number) noexcept : number_(static_cast<std::uint64_t>(number)) {}
  FormatArg(const char* text) noexcept : text_(text), is_text_(true) {}

  bool is_text() const { return is_text_; }
  std::uint64_t number() const { return number_; }
  const char* text() const { return text_; }

 private:
  std::uint64_t number_ = 0;
  const char* text_ = nullptr;
  bool is_text_ = false;
};

// A printf subset for signal handlers: %s, %u, %x (any integer width; a 0 flag and a width
// pad, a space flag is accepted and ignored as for unsigned numbers), %%. Length modifiers
// (l, ll, z, h) are skipped. A missing or mismatched argument prints nothing, a null text
// "(null)", an unknown conversion itself. Writes at most out.size() characters, no NUL, and
// returns how many.
std::size_t FormatLine(std::span<char> out, std::string_view format,
                       std::initializer_list<FormatArg> args);

// Writes `local_seconds` (local wall-clock time, counted like seconds since 1970-01-01 UTC)
// as "%a %b %d %H:%M:%S %Y" in English, the way the report shows it; negative values count
// as 0. Returns the characters written (at most out.size()).
std::size_t FormatCrashTime(std::span<char> out, std::int64_t local_seconds);

// The exception code of a fatal signal. `fault_address` and `stack_pointer` tell a stack
// overflow (a memory fault the kernel reports within 64 KiB of the stack pointer) from other
// memory faults. Signals sent by a process (si_code <= 0) are never a stack overflow.
std::uint32_t ExceptionCodeFromSignal(int signo, int si_code, std::uintptr_t fault_address,
                                      std::uintptr_t stack_pointer);

// Fills `out` with the call stack of a fault at `pc`, innermost first (out[0] = pc), and
// returns the number of frames.
using FrameCapture = std::size_t (*)(std::uintptr_t pc, std::span<std::uintptr_t> out);

// What a report says about one fault.
struct CrashEvent {
  std::uint32_t code = 0;
  std::uintptr_t address = 0;      // the faulting address
  std::int64_t local_seconds = 0;  // when, as FormatCrashTime takes it
  std::array<std::uint64_t, kCrashRegisterCount> registers{};
  FrameCapture capture = nullptr;  // null: no call stack can be had
};

// Writes the report of `event` to the descriptor `fd`, with the parts `flags` selects and
// `header` (may be empty) on top. Everything before the call stack is written out before the
// stack is captured, so a capture that faults on a wrecked stack still leaves that much in
// the report. QX_OK, or the converted errno of the first failed write (not traced: this runs
// in a signal handler). The caller keeps `fd`.
QX_RESULT WriteCrashReport(int fd, const CrashEvent& event, std::uint32_t flags,
                           std::string_view header);

}  // namespace qxpr
