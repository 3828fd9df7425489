/*
 * Tests the crash report from several sides: the table of exception names, the mapping from a
 * signal and its si_code to an exception code, the formatter that writes report lines into a fixed
 * buffer, the report's time layout, and the full layout written to a pipe from a made-up
 * CrashEvent with a stubbed frame capture. It then checks the configuration limits, how installing
 * takes over the fatal signals and alternate stacks and how uninstalling gives them back. Finally,
 * real faults run in death-test children that configure, install and fault. The parent checks how
 * each child ended and parses its report with Lines, CheckedReport and CheckRegistersAndStack,
 * accepting any crash time between two clock readings.
 */
#include "qxpr/crash_report.h"

#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/sanitizer_build.h"
#include "qxpr/temp_dir_fixture.h"
#include "qxpr/thread.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build checks stores through null pointers and divisions by zero before they
// fault and aborts instead; the tests of those faults are skipped there.
constexpr bool kSanitized = true;
#else
// In plain builds every real-fault test runs, and a SIGSEGV child must be killed by SIGSEGV
// itself.
constexpr bool kSanitized = false;
#endif

// How a child faulting with `signo` ends. In the sanitizer build the handler our report
// replaced is the sanitizer's: it gets the signal back, reports once more and exits with 1, or
// aborts when the sanitizer is told to (abort_on_error).
std::function<bool(int)> EndsBy(int signo) {
  // Only SIGSEGV gets the looser matcher. Any other signal, in either build, must kill the child
  // outright.
  if (kSanitized && signo == SIGSEGV) {
    return [](int status) {
      // Either ending passes: the sanitizer exiting with status 1, or dying by SIGABRT.
      return ::testing::ExitedWithCode(1)(status) || ::testing::KilledBySignal(SIGABRT)(status);
    };
  }
  return ::testing::KilledBySignal(signo);
}

// The report's separator: 47 dashes. It is the first and third line of every report and the line
// that closes a header.
const std::string kDashes(47, '-');

// Splits with getline, so a final newline adds no element but an inner blank line does: "a\n\nb\n"
// gives {"a", "", "b"}. A report ending in "\n\n" therefore ends with one empty element, which
// CheckedReport requires.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---------------------------------------------------------------------------------------------
// Names and codes

TEST(CrashReportNamesTest, EveryListedCodeHasItsNameAndOtherCodesAreUnknown) {
  // Each listed code paired with the exact name QX_ExceptionName must return for it.
  const std::vector<std::pair<std::uint32_t, std::string>> named = {
      {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
      {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
      {0x80000003, "EXCEPTION_BREAKPOINT"},
      {0x80000004, "EXCEPTION_SINGLE_STEP"},
      {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
      {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"},
      {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
      {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},
      {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
      {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},
      {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"},
      {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
      {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
      {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
      {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
      {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
      {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
      {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
      {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
      {0xC0000026, "EXCEPTION_INVALID_DISPOSITION"},
  };
  for (const auto& [code, name] : named) {
    EXPECT_EQ(QX_ExceptionName(code), name) << std::hex << code;
  }
  // Zero, all-ones, an unlisted neighbour of the access-violation code and
  // QX_EXCEPTION_FATAL_APP_EXIT all fall to EXCEPTION_UNKNOWN. The last is a code the signal
  // mapping does produce (SIGABRT maps to it below), yet it has no name.
  for (const std::uint32_t code : {0u, QX_EXCEPTION_FATAL_APP_EXIT, 0xC0000004u, 0xFFFFFFFFu}) {
    EXPECT_STREQ(QX_ExceptionName(code), "EXCEPTION_UNKNOWN") << std::hex << code;
  }
}

TEST(CrashReportCodesTest, FatalSignalsMapToExceptionCodes) {
  // A made-up stack pointer. The fault addresses below are set relative to it, so their distance
  // from it decides a stack overflow: 8 bytes below or 0x8000 above counts, 0x20000 below does
  // not.
  constexpr std::uintptr_t kSp = 0x7ffc'1234'0000;
  struct Case {
    int signo;
    int si_code;
    std::uintptr_t address;
    std::uint32_t code;
  };
  // Each row holds the signal number, si_code and fault address the handler would see, and the
  // code the report must show for them.
  const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0, QX_EXCEPTION_ACCESS_VIOLATION},
      {SIGSEGV, SEGV_ACCERR, kSp - 0x20000, QX_EXCEPTION_ACCESS_VIOLATION},
      // at the stack pointer: a push or a local below the guard
      {SIGSEGV, SEGV_ACCERR, kSp - 8, QX_EXCEPTION_STACK_OVERFLOW},
      {SIGSEGV, SEGV_MAPERR, kSp + 0x8000, QX_EXCEPTION_STACK_OVERFLOW},
      // sent by a process: never a stack overflow, whatever the address
      {SIGSEGV, SI_USER, kSp, QX_EXCEPTION_ACCESS_VIOLATION},
      {SIGBUS, BUS_ADRALN, 0x1001, QX_EXCEPTION_DATATYPE_MISALIGNMENT},
      {SIGBUS, BUS_ADRERR, 0x1000, QX_EXCEPTION_IN_PAGE_ERROR},
      {SIGBUS, BUS_OBJERR, 0x1000, QX_EXCEPTION_IN_PAGE_ERROR},
      {SIGFPE, FPE_INTDIV, 0x401000, QX_EXCEPTION_INT_DIVIDE_BY_ZERO},
      {SIGFPE, FPE_INTOVF, 0x401000, QX_EXCEPTION_INT_OVERFLOW},
      {SIGFPE, FPE_FLTDIV, 0x401000, QX_EXCEPTION_FLT_DIVIDE_BY_ZERO},
      {SIGFPE, FPE_FLTOVF, 0x401000, QX_EXCEPTION_FLT_OVERFLOW},
      {SIGFPE, FPE_FLTUND, 0x401000, QX_EXCEPTION_FLT_UNDERFLOW},
      {SIGFPE, FPE_FLTRES, 0x401000, QX_EXCEPTION_FLT_INEXACT_RESULT},
      {SIGFPE, FPE_FLTINV, 0x401000, QX_EXCEPTION_FLT_INVALID_OPERATION},
      {SIGFPE, FPE_FLTSUB, 0x401000, QX_EXCEPTION_ARRAY_BOUNDS_EXCEEDED},
      {SIGFPE, SI_USER, 0x401000, QX_EXCEPTION_FATAL_APP_EXIT},
      {SIGILL, ILL_ILLOPC, 0x401000, QX_EXCEPTION_ILLEGAL_INSTRUCTION},
      {SIGILL, ILL_PRVOPC, 0x401000, QX_EXCEPTION_PRIV_INSTRUCTION},
      {SIGILL, ILL_PRVREG, 0x401000, QX_EXCEPTION_PRIV_INSTRUCTION},
      {SIGABRT, SI_TKILL, kSp, QX_EXCEPTION_FATAL_APP_EXIT},
  };
  // The stack pointer is the same for every row, so only the row's own fields change the result.
  for (const Case& c : cases) {
    EXPECT_EQ(qxpr::ExceptionCodeFromSignal(c.signo, c.si_code, c.address, kSp), c.code)
        << "signal " << c.signo << " code " << c.si_code << " address " << std::hex << c.address;
  }
}

// ---------------------------------------------------------------------------------------------
// Formatting

std::string Format(std::string_view format, std::initializer_list<qxpr::FormatArg> args,
                   std::size_t capacity = qxpr::kCrashLineMax) {
  // FormatLine writes into the string's storage and returns the count written. Resizing to that
  // count leaves exactly the output, with no terminator, and a capacity of 0 checks that nothing
  // is written.
  std::string out(capacity, '\0');
  out.resize(qxpr::FormatLine(out, format, args));
  return out;
}

TEST(CrashReportFormatTest, ConversionsOfTheReportLines) {
  EXPECT_EQ(Format("0x%08x", {0x1234u}), "0x00001234");
  EXPECT_EQ(Format("0x%08x", {0x7ffd12345678ull}), "0x7ffd12345678");  // width is a minimum
  EXPECT_EQ(Format("0x%016x", {~0ull}), "0xffffffffffffffff");
  // The space flag pads with spaces to the width, so 7 becomes "  7".
  EXPECT_EQ(Format("% 3u:", {7}), "  7:");
  // The width is a minimum here too: 1234 keeps all four digits.
  EXPECT_EQ(Format("% 3u:", {1234}), "1234:");
  EXPECT_EQ(Format("%02u:%02u", {0, 59}), "00:59");
  // The full unsigned 64-bit range is printed without loss.
  EXPECT_EQ(Format("%u", {18446744073709551615ull}), "18446744073709551615");
  EXPECT_EQ(Format("(%s)", {"abc"}), "(abc)");
  // A null string argument prints "(null)" rather than being dereferenced.
  EXPECT_EQ(Format("(%s)", {static_cast<const char*>(nullptr)}), "((null))");
  // The l and z length modifiers are accepted and change nothing, and %% writes a single percent
  // sign.
  EXPECT_EQ(Format("100%% %lu %zx", {5, 255}), "100% 5 ff");
}

TEST(CrashReportFormatTest, BadFormatsAndLongOutputStayInTheBuffer) {
  // %s given an integer writes nothing, and %u with no argument left writes nothing, but the
  // literal text around them is kept.
  EXPECT_EQ(Format("[%s|%u]", {7}), "[|]");      // mismatched, then missing argument
  EXPECT_EQ(Format("%d %q %", {1}), "%d %q %");  // unknown conversions print themselves
  // Output stops at the capacity: six characters into four bytes keeps "abcd".
  EXPECT_EQ(Format("%s", {"abcdef"}, 4), "abcd");
  // The default capacity is kCrashLineMax. Padding a 1 to 200 digits fills it with zeros before
  // the digit is reached.
  EXPECT_EQ(Format("%0200u", {1}), std::string(qxpr::kCrashLineMax, '0'));
  EXPECT_EQ(Format("%s", {"abc"}, 0), "");
}

TEST(CrashReportFormatTest, TimeIsWrittenInTheReportLayout) {
  // Cases: the epoch, two leap days and the day after one, the end of 2099, and clamping. Negative
  // seconds clamp to the epoch, and INT64_MAX clamps to the last second of 9999.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "Thu Jan 01 00:00:00 1970"},
      {951825599, "Tue Feb 29 11:59:59 2000"},
      {951868861, "Wed Mar 01 00:01:01 2000"},
      {1709251199, "Thu Feb 29 23:59:59 2024"},
      {4102444799, "Thu Dec 31 23:59:59 2099"},
      {-5, "Thu Jan 01 00:00:00 1970"},
      {INT64_MAX, "Fri Dec 31 23:59:59 9999"},
  };
  for (const auto& [seconds, text] : cases) {
    std::array<char, qxpr::kCrashLineMax> buf{};
    // FormatCrashTime returns the length it wrote, so the string is built from exactly those
    // bytes.
    EXPECT_EQ(std::string(buf.data(), qxpr::FormatCrashTime(buf, seconds)), text) << seconds;
  }
}

// ---------------------------------------------------------------------------------------------
// The report's layout, written from a made-up fault

std::size_t ThreeFrames(std::uintptr_t pc, std::span<std::uintptr_t> out) {
  // Frame 0 is the pc the report passes in. With MadeUpFault's registers that is the Rip value 8,
  // the first frame of the expected report.
  const std::uintptr_t frames[] = {pc, 0x7f00aa, 0x7f00bb};
  std::copy(std::begin(frames), std::end(frames), out.begin());
  return 3;
}

std::size_t AllFrames(std::uintptr_t, std::span<std::uintptr_t> out) {
  std::fill(out.begin(), out.end(), ~std::uintptr_t{0});
  // The report must clamp the count to the span it handed over. The layout test sees frame 63 as
  // the last line.
  return out.size() + 10;  // claims more than it has room for
}

// A capture that finds nothing: the call-stack part, heading included, is left out.
std::size_t NoFrames(std::uintptr_t, std::span<std::uintptr_t>) { return 0; }

// Register i holds i, so each value in the expected layout shows which slot it came from, from Rax
// = 0 to Trp = 0x17. The time is printed as given, with no zone applied, matching the 2024 time
// case.
qxpr::CrashEvent MadeUpFault() {
  qxpr::CrashEvent event;
  event.code = QX_EXCEPTION_ACCESS_VIOLATION;
  event.address = 0x10;
  event.local_seconds = 1709251199;
  for (std::size_t i = 0; i < event.registers.size(); ++i) event.registers[i] = i;
  event.capture = &ThreeFrames;
  return event;
}

// The report as written to a pipe.
std::string Report(const qxpr::CrashEvent& event, std::uint32_t flags, std::string_view header) {
  std::array<int, 2> fds{};
  // Returns text that fails every comparison instead of stopping the test.
  if (pipe(fds.data()) != 0) return "pipe failed";
  // The report is written in full before anything is read, so it must fit in the pipe's buffer.
  EXPECT_EQ(qxpr::WriteCrashReport(fds[1], event, flags, header), QX_OK);
  // Closing the write end lets the read loop reach end of file.
  close(fds[1]);
  std::string text;
  std::array<char, 4096> buf{};
  for (ssize_t n; (n = read(fds[0], buf.data(), buf.size())) > 0;) text.append(buf.data(), n);
  close(fds[0]);
  return text;
}

TEST(CrashReportLayoutTest, FullReport) {
  const std::string expected =
      "-----------------------------------------------\n"
      "Thu Feb 29 23:59:59 2024\n"
      "-----------------------------------------------\n"
      "Loja 0042 PDV 7\n"
      "-----------------------------------------------\n"
      "Falha 0xc0000005 (EXCEPTION_ACCESS_VIOLATION) ocorreu em 0x00000010\n"
      "\n"
      "Registradores:\n"
      "Rax: 0x0000000000000000 Rbx: 0x0000000000000001 Rcx: 0x0000000000000002\n"
      "Rdx: 0x0000000000000003 Rsi: 0x0000000000000004 Rdi: 0x0000000000000005\n"
      "Rbp: 0x0000000000000006 Rsp: 0x0000000000000007 Rip: 0x0000000000000008\n"
      "R8 : 0x0000000000000009 R9 : 0x000000000000000a R10: 0x000000000000000b\n"
      "R11: 0x000000000000000c R12: 0x000000000000000d R13: 0x000000000000000e\n"
      "R14: 0x000000000000000f R15: 0x0000000000000010 Flg: 0x0000000000000011\n"
      "Cs : 0x0000000000000012 Fs : 0x0000000000000013 Gs : 0x0000000000000014\n"
      "Ss : 0x0000000000000015 Err: 0x0000000000000016 Trp: 0x0000000000000017\n"
      "\n"
      "Pilha de Chamadas:\n"
      "  0: 0x0000000000000008\n"
      "  1: 0x00000000007f00aa\n"
      "  2: 0x00000000007f00bb\n"
      "\n";
  // Flags of 0 write everything, the same text as asking for both parts.
  EXPECT_EQ(Report(MadeUpFault(), 0, "Loja 0042 PDV 7"), expected);
  EXPECT_EQ(Report(MadeUpFault(), QX_CRASH_REGISTERS | QX_CRASH_CALLSTACK, "Loja 0042 PDV 7"),
            expected);
}

TEST(CrashReportLayoutTest, FlagsAndHeaderChooseWhatIsWritten) {
  struct Case {
    std::uint32_t flags;
    std::string header;
    qxpr::FrameCapture capture;
    std::string after_time;  // from the second dash line up to the fault line
    bool registers;
    bool stack;
  };
  const std::string_view fault = "Falha 0xc0000005 (EXCEPTION_ACCESS_VIOLATION)";
  // An empty header writes no header block, so the fault line follows the second dash line
  // directly. A header without a final newline gets one added. 0x400 sets neither part's bit and,
  // being non-zero, is not the write-everything case, so only the head and fault line remain.
  const Case cases[] = {
      // a header ending in a newline gets no empty line before its dash line
      {QX_CRASH_REGISTERS, "Loja 1\n", &ThreeFrames, "Loja 1\n" + kDashes + "\n", true, false},
      {QX_CRASH_CALLSTACK, "", &ThreeFrames, "", false, true},
      {QX_CRASH_CALLSTACK, "a\nb", &ThreeFrames, "a\nb\n" + kDashes + "\n", false, true},
      {QX_CRASH_CALLSTACK, "", &NoFrames, "", false, false},  // nothing captured
      {QX_CRASH_CALLSTACK, "", nullptr, "", false, false},    // no way to capture
      {0x400, "", &ThreeFrames, "", false, false},            // neither part selected
  };
  for (const Case& c : cases) {
    // A fresh event for each case, with only the capture replaced.
    qxpr::CrashEvent event = MadeUpFault();
    event.capture = c.capture;
    const std::string text = Report(event, c.flags, c.header);
    // Every report starts with a dash line, the time and another dash line, whatever the flags.
    const std::string head = kDashes + "\nThu Feb 29 23:59:59 2024\n" + kDashes + "\n";
    // Only the prefix through the fault's code and name is compared; the address part is checked
    // elsewhere.
    EXPECT_EQ(text.substr(0, head.size() + c.after_time.size() + fault.size()),
              head + c.after_time + std::string(fault))
        << c.flags << " " << c.header;
    EXPECT_EQ(text.find("\nRegistradores:\nRax: ") != std::string::npos, c.registers) << text;
    EXPECT_EQ(text.find("\nPilha de Chamadas:\n  0: ") != std::string::npos, c.stack) << text;
    // Each variant ends in an empty line, even when no part follows the fault line.
    EXPECT_TRUE(text.ends_with("\n\n")) << text;
  }
}

TEST(CrashReportLayoutTest, UnlistedCodeIsUnknownAndEveryLineFitsIn79Characters) {
  qxpr::CrashEvent event = MadeUpFault();
  event.code = 0x12345678;
  EXPECT_NE(
      Report(event, 0, "").find("Falha 0x12345678 (EXCEPTION_UNKNOWN) ocorreu em 0x00000010\n"),
      std::string::npos);

  // The longest name with the highest user-space address, every register and frame full.
  event.code = QX_EXCEPTION_NONCONTINUABLE_EXCEPTION;
  // A 12-digit address shows the fault line's address is padded to at least eight digits, never
  // cut.
  event.address = 0x7fff'ffff'ffff;
  event.registers.fill(~std::uint64_t{0});
  event.capture = &AllFrames;
  // The empty header puts the fault line at index 3, right after the second dash line.
  const std::vector<std::string> lines = Lines(Report(event, 0, ""));
  for (const std::string& line : lines) EXPECT_LE(line.size(), qxpr::kCrashLineMax) << line;
  EXPECT_EQ(lines[3],
            "Falha 0xc0000025 (EXCEPTION_NONCONTINUABLE_EXCEPTION) ocorreu em 0x7fffffffffff");
  // The last element is the empty line, so the one before it is the final frame. Index 63 under "%
  // 3u" gives " 63:".
  EXPECT_EQ(lines[lines.size() - 2], " 63: 0xffffffffffffffff");  // capped at 64 frames
}

TEST(CrashReportLayoutTest, WriteFailureIsReturned) {
  // A write to descriptor -1 fails, and that failure comes back as QX_EBADF.
  EXPECT_EQ(qxpr::WriteCrashReport(-1, MadeUpFault(), 0, ""), QX_EBADF);
}

// ---------------------------------------------------------------------------------------------
// Configuration and installation

TEST(CrashReportSetupTest, ConfigurationLimits) {
  // A report path of up to 260 characters is accepted; one more is QX_ENAMETOOLONG.
  EXPECT_EQ(QX_CrashReportConfigure(std::string(260, 'p').c_str(), 0, nullptr), QX_OK);
  EXPECT_EQ(QX_CrashReportConfigure(std::string(261, 'p').c_str(), 0, nullptr), QX_ENAMETOOLONG);
  // A header of up to 255 characters is accepted; 256 is QX_ERANGE.
  EXPECT_EQ(QX_CrashReportConfigure("x", 0, std::string(255, 'h').c_str()), QX_OK);
  EXPECT_EQ(QX_CrashReportConfigure("x", 0, std::string(256, 'h').c_str()), QX_ERANGE);
  // A null path and a null header are both accepted.
  EXPECT_EQ(QX_CrashReportConfigure(nullptr, 0, nullptr), QX_OK);
}

bool HasAltStack() {
  stack_t current{};
  // Passing no new stack only queries. A stack is in use when SS_DISABLE is clear.
  return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

// Thread entry point: hands back 1 or 0 through the join result.
std::intptr_t ThreadHasAltStack(void*) { return HasAltStack() ? 1 : 0; }

// Whether a thread started by QX_ThreadInit runs with an alternate signal stack.
bool NewThreadHasAltStack() {
  QX_THREAD* thread = nullptr;
  // Starts at -1, so a failed start or join reads as "no alternate stack".
  std::intptr_t has = -1;
  EXPECT_EQ(QX_ThreadInit(&thread, &ThreadHasAltStack, nullptr, 0, nullptr), QX_OK);
  EXPECT_EQ(QX_ThreadJoin(thread, &has), QX_OK);
  return has == 1;
}

// A handler that can be recognised, so the test can check that uninstall restores exactly it.
void Placeholder(int) {}

TEST(CrashReportSetupTest, InstallTakesOverTheSignalsAndUninstallGivesThemBack) {
  // 2 is not accepted as a slot.
  EXPECT_EQ(QX_CrashReportInstall(2), QX_EINVAL);

  struct sigaction placeholder{};
  placeholder.sa_handler = &Placeholder;
  struct sigaction original{};
  // Keeps the test process's own SIGBUS action to put back at the end.
  ASSERT_EQ(sigaction(SIGBUS, &placeholder, &original), 0);
  const bool had_stack = HasAltStack();  // the sanitizer runtime gives threads one
  const bool threads_had_stack = NewThreadHasAltStack();

  // Installing the report twice with the tracer in between must still succeed each time.
  ASSERT_EQ(QX_CrashReportInstall(QX_CRASH_SLOT_REPORT), QX_OK);
  ASSERT_EQ(QX_CrashReportInstall(QX_CRASH_SLOT_TRACER), QX_OK);
  ASSERT_EQ(QX_CrashReportInstall(QX_CRASH_SLOT_REPORT), QX_OK);
  for (const int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction now{};
    ASSERT_EQ(sigaction(signo, nullptr, &now), 0);
    // SA_SIGINFO gives the handler the si_code and address the mapping needs. SA_ONSTACK runs it
    // on the alternate stack, which a stack overflow needs.
    EXPECT_EQ(now.sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO | SA_ONSTACK) << signo;
  }
  // Both the installing thread and threads started after it must have an alternate stack.
  EXPECT_TRUE(HasAltStack());
  EXPECT_TRUE(NewThreadHasAltStack());

  EXPECT_EQ(QX_CrashReportUninstall(), QX_OK);
  struct sigaction now{};
  ASSERT_EQ(sigaction(SIGBUS, nullptr, &now), 0);
  // Uninstall hands SIGBUS back to the handler that was there before install.
  EXPECT_EQ(now.sa_handler, &Placeholder);
  EXPECT_EQ(HasAltStack(), had_stack);
  EXPECT_EQ(NewThreadHasAltStack(), threads_had_stack);
  EXPECT_EQ(QX_CrashReportUninstall(), QX_OK);  // nothing left to undo
  // Puts back the action saved at the start, so later tests see the process as it was.
  sigaction(SIGBUS, &original, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Real faults, each in a child process that must die by its signal

void WriteNull() {
  volatile int* volatile target = nullptr;  // a volatile store the optimiser must keep
  *target = 1;
}

void DivideByZero() {
  // Both operands volatile: 1 / x could be folded into a comparison that never traps.
  volatile int dividend = 100;
  volatile int zero = 0;
  // The result is volatile too, so the division must be carried out.
  volatile int result = dividend / zero;
  (void)result;
}

// A volatile global that the compiler cannot prove stays true, so the recursion cannot be removed
// or turned into a loop.
volatile bool g_forever = true;

int Recurse(int depth) {
  // 512 bytes per call make the stack run out after a bounded depth.
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  // frame[0] is read after the inner call returns, so the call is not a tail call and every level
  // keeps its frame.
  return g_forever ? Recurse(depth + 1) + frame[0] : 0;
}

void OverflowTheStack() { Recurse(0); }

// The same recursion on a thread started by QX_ThreadInit, which must also get an alternate stack
// for the report to be written.
std::intptr_t OverflowInThread(void*) { return Recurse(0); }

void OverflowInRuntimeThread() {
  QX_THREAD* thread = nullptr;
  // Exit status 5 rather than a signal makes the death test fail if the thread cannot start.
  if (QX_ThreadInit(&thread, &OverflowInThread, nullptr, 0, nullptr) != QX_OK) _exit(5);
  QX_ThreadJoin(thread, nullptr);
}

// Runs in the death-test child: configures, installs the given slots and faults. Any other
// ending exits with a status the test reports as failure.
[[noreturn]] void CrashChild(const std::string& path, std::uint32_t flags, const char* header,
                             void (*fault)(),
                             std::initializer_list<std::uint32_t> slots = {QX_CRASH_SLOT_REPORT}) {
  const rlimit no_core{0, 0};
  // Many children crash on purpose; a zero core limit keeps them from leaving core files.
  setrlimit(RLIMIT_CORE, &no_core);
  // A fixed zone three hours behind UTC, as Brasília, shows that the local time is used.
  setenv("TZ", "<-03>3", 1);
  // Exit status 3 marks a setup failure, distinct from a fault that did not fault.
  if (QX_CrashReportConfigure(path.c_str(), flags, header) != QX_OK) _exit(3);
  for (const std::uint32_t slot : slots) {
    if (QX_CrashReportInstall(slot) != QX_OK) _exit(3);
  }
  fault();
  // Reached only if `fault` returned; status 4 fails the signal matcher.
  _exit(4);
}

// Seconds of the clock the report reads. time() reads a coarser clock that may still show the
// previous second when the report's own reading has passed it.
time_t RealtimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// The report's time line for a crash at `utc` in the child's zone.
std::string ChildTime(time_t utc) {
  // The child's zone is a fixed offset with no daylight saving, so subtracting three hours and
  // formatting as UTC gives its local time.
  const time_t local = utc - 3 * 3600;
  tm broken{};
  gmtime_r(&local, &broken);
  std::array<char, 64> text{};
  // The layout zero-pads the day, "Jan 01", as the report does.
  return {text.data(), strftime(text.data(), text.size(), "%a %b %d %H:%M:%S %Y", &broken)};
}

// Reads the report of the child and checks what every report shows: the dash lines and the
// time of the crash, between `before` and `after`. Returns the lines.
std::vector<std::string> CheckedReport(const std::string& text, time_t before, time_t after) {
  std::vector<std::string> lines = Lines(text);
  EXPECT_GE(lines.size(), 5u) << text;
  // Returns early so the index checks below never read past a short report.
  if (lines.size() < 5) return {};
  EXPECT_EQ(lines[0], kDashes);
  bool time_matches = false;
  // Tries each second from `before` to `after`, both included, since the child read its clock
  // somewhere between the two readings.
  for (time_t t = before; t <= after; ++t) time_matches = time_matches || lines[1] == ChildTime(t);
  EXPECT_TRUE(time_matches) << lines[1];
  EXPECT_EQ(lines[2], kDashes);
  // The report's closing blank line makes the last element empty.
  EXPECT_EQ(lines.back(), "");
  return lines;
}

// The value of register `label` ("Rip") as its 16 hex digits, "" when the report has none.
std::string RegisterValue(const std::vector<std::string>& lines, const std::string& label) {
  const std::regex pattern(label + ": 0x([0-9a-f]{16})");
  std::smatch match;
  for (const std::string& line : lines) {
    // The first line holding the label wins.
    if (std::regex_search(line, match, pattern)) return match[1];
  }
  return "";
}

// Checks the registers and call-stack parts: eight lines of three registers, then frames
// starting at the faulting instruction.
void CheckRegistersAndStack(const std::vector<std::string>& lines, std::size_t first) {
  // Needs at least the index of frame 0 to exist before the checks below.
  ASSERT_GT(lines.size(), first + 12);
  EXPECT_EQ(lines[first], "");
  EXPECT_EQ(lines[first + 1], "Registradores:");
  const std::regex registers(
      "([A-Z][a-z0-9][a-z0-9 ]: 0x[0-9a-f]{16} ){2}[A-Z][a-z0-9][a-z0-9 ]: 0x[0-9a-f]{16}");
  // Eight register lines, from first + 2 through first + 9.
  for (std::size_t i = first + 2; i < first + 10; ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], registers)) << lines[i];
  }
  EXPECT_EQ(lines[first + 10], "");
  EXPECT_EQ(lines[first + 11], "Pilha de Chamadas:");
  // Frame 0 must be the faulting instruction, the same value as Rip.
  EXPECT_EQ(lines[first + 12], "  0: 0x" + RegisterValue(lines, "Rip"));
  // Indices up to first + 14 must exist: frames 0 and 1 plus the closing empty line.
  EXPECT_GE(lines.size(), first + 15) << "the faulting function has callers";
}

class CrashReportDeathTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (qxpr::kThreadSanitizerBuild) {
      GTEST_SKIP() << "ThreadSanitizer takes the fatal signals over (the plain and ASan runs "
                      "check the crash report)";
    }
  }

  // Runs `fault` in a child writing its report to a file of the test; checks the child died
  // by `signo` and returns the checked report lines.
  std::vector<std::string> CrashWith(void (*fault)(), int signo, std::uint32_t flags,
                                     const char* header) {
    // A file inside the test's temporary directory, read back after the child dies.
    const std::string path = At("crash.txt");
    // Read before the child starts; the second reading happens after it has died.
    const time_t before = RealtimeNow();
    // The empty regex accepts any standard error; the report goes to the file.
    EXPECT_EXIT(CrashChild(path, flags, header, fault), EndsBy(signo), "");
    return CheckedReport(Read(path), before, RealtimeNow());
  }
};

TEST_F(CrashReportDeathTest, NullWriteIsReportedWithEveryPart) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer stops a null store before it faults";
  // Flags of 0 ask for every part.
  const auto lines = CrashWith(&WriteNull, SIGSEGV, 0, "Loja 0042 PDV 7");
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[3], "Loja 0042 PDV 7");
  EXPECT_EQ(lines[4], kDashes);
  // A null store faults at address 0, printed with the eight-digit minimum.
  EXPECT_EQ(lines[5], "Falha 0xc0000005 (EXCEPTION_ACCESS_VIOLATION) ocorreu em 0x00000000");
  CheckRegistersAndStack(lines, 6);
}

TEST_F(CrashReportDeathTest, DivisionByZeroIsReportedAtTheInstruction) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer stops the division before it faults";
  // Registers only, and a header ending in a newline.
  const auto lines = CrashWith(&DivideByZero, SIGFPE, QX_CRASH_REGISTERS, "Loja\n");
  ASSERT_GE(lines.size(), 16u);
  EXPECT_EQ(lines[3], "Loja");
  EXPECT_EQ(lines[4], kDashes);  // no empty line after a header ending in a newline
  std::string rip = RegisterValue(lines, "Rip");
  ASSERT_EQ(rip.size(), 16u);
  // Strips leading zeros but keeps at least eight digits, as the fault line does:
  // "0000000000401000" loses 8 to give "00401000", and "0000555512345678" loses 4 to give
  // "555512345678".
  rip.erase(0, std::min(rip.find_first_not_of('0'), rip.size() - 8));
  // For the division the fault address is the instruction itself, the same value as Rip.
  EXPECT_EQ(lines[5], "Falha 0xc0000094 (EXCEPTION_INT_DIVIDE_BY_ZERO) ocorreu em 0x" + rip);
  EXPECT_EQ(lines[7], "Registradores:");
  // 17 = three head lines, header, dash line, fault line, blank, "Registradores:", eight register
  // lines and the closing blank.
  EXPECT_EQ(lines.size(), 17u) << "no call stack";
}

TEST_F(CrashReportDeathTest, StackOverflowIsReportedOnTheAlternateStack) {
  // The empty header puts the fault line at index 3. This test is not skipped in sanitized builds;
  // EndsBy accepts the sanitizer's endings.
  const auto lines = CrashWith(&OverflowTheStack, SIGSEGV, 0, "");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_TRUE(lines[3].starts_with("Falha 0xc00000fd (EXCEPTION_STACK_OVERFLOW) ocorreu em 0x"))
      << lines[3];
  CheckRegistersAndStack(lines, 4);
}

TEST_F(CrashReportDeathTest, StackOverflowInARuntimeThreadIsReported) {
  // The overflow happens on a runtime thread, not the main thread, so that thread's own alternate
  // stack must be in place.
  const auto lines = CrashWith(&OverflowInRuntimeThread, SIGSEGV, 0, "");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_TRUE(lines[3].starts_with("Falha 0xc00000fd (EXCEPTION_STACK_OVERFLOW) ocorreu em 0x"))
      << lines[3];
  CheckRegistersAndStack(lines, 4);
}

TEST_F(CrashReportDeathTest, AbortIsAnUnknownExceptionOnStandardError) {
  // The "stderr" path sends the report to standard error, where EXPECT_EXIT's regex checks it.
  // With no header the fault line follows the dash line, and with the call-stack flag alone no
  // register part appears.
  EXPECT_EXIT(CrashChild("stderr", QX_CRASH_CALLSTACK, nullptr, &abort),
              ::testing::KilledBySignal(SIGABRT),
              "-{47}\n[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9:]{8} [0-9]{4}\n-{47}\n"
              "Falha 0x40000015 \\(EXCEPTION_UNKNOWN\\) ocorreu em 0x[0-9a-f]{8,}\n"
              "\nPilha de Chamadas:\n  0: 0x[0-9a-f]{16}\n  1: ");
}

TEST_F(CrashReportDeathTest, ReportsAreAppendedAndAnEmptyPathWritesNone) {
  const std::string path = At("crash.txt");
  // Two crashes to the same file, then one with an empty path, which must write nothing.
  for (const std::string& target : {path, path, std::string()}) {
    EXPECT_EXIT(CrashChild(target, QX_CRASH_REGISTERS, "x", &abort),
                ::testing::KilledBySignal(SIGABRT), "");
  }
  const std::string text = Read(path);
  std::size_t reports = 0;
  // Counts each report's fault line; stepping one past each match keeps the search moving.
  for (std::size_t at = 0; (at = text.find("Falha 0x40000015", at)) != std::string::npos; ++at) {
    ++reports;
  }
  // Two reports show the second was appended rather than replacing the first.
  EXPECT_EQ(reports, 2u) << text;
}

// A sink that prints the exception part of the records it gets, without allocating.
QX_RESULT PrintExceptionSink(const QX_TRACEMSG* record, QX_TRACESINK*) {
  // Walks the record's list of attachments and prints only those whose kind names the exception
  // part.
  for (const QX_TRACEPART* part = record->attachments; part != nullptr; part = part->next) {
    if (std::strcmp(part->kind, "QX_TRACEMSG_WIN32EXCEPTION") != 0) continue;
    const auto* exception = reinterpret_cast<const QX_TRACEMSG_WIN32EXCEPTION*>(part);
    std::array<char, 160> line{};
    // Formats into a stack buffer and writes with write(2), so nothing is allocated while the
    // crash is being handled.
    const std::size_t n = qxpr::FormatLine(
        line, "trace %s %u %s %x %x\n",
        {record->category, record->level, exception->name, exception->code,
         reinterpret_cast<std::uintptr_t>(exception->address)});
    (void)!write(STDERR_FILENO, line.data(), n);
  }
  return QX_OK;
}

void AbortTraced() {
  // Static, so the registered sink outlives this function and is still there when the crash is
  // traced.
  static QX_TRACESINK sink{&PrintExceptionSink};
  QX_TraceRegisterSink(&sink);
  abort();
}

TEST_F(CrashReportDeathTest, TracerEmitsTheExceptionAfterTheReport) {
  // The tracer is installed before the report, yet the report's text comes first, then the trace
  // line; "$" requires the trace line to be the last output.
  EXPECT_EXIT(CrashChild("stderr", 0, nullptr, &AbortTraced,
                         {QX_CRASH_SLOT_TRACER, QX_CRASH_SLOT_REPORT}),
              ::testing::KilledBySignal(SIGABRT),
              "Falha 0x40000015 \\(EXCEPTION_UNKNOWN\\).*Pilha de Chamadas:.*\n\n"
              "trace qxpr/win32exception 20 EXCEPTION_UNKNOWN 40000015 [0-9a-f]+\n$");
  // Only the tracer: no report.
  EXPECT_EXIT(CrashChild("stderr", 0, nullptr, &AbortTraced, {QX_CRASH_SLOT_TRACER}),
              ::testing::KilledBySignal(SIGABRT),
              "^trace qxpr/win32exception 20 EXCEPTION_UNKNOWN 40000015 [0-9a-f]+\n$");
}

}  // namespace
