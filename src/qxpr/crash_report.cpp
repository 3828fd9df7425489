#include "qxpr/crash_report.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "qxpr/thread.h"

// Decisions of this unit, as they affect what a report shows:
// - Only async-signal-safe calls run between the fault and the end of the report: our own
//   formatter instead of snprintf, write(2) instead of stdio, and the local time computed from
//   the realtime clock plus the zone offset taken at configuration and installation, because
//   localtime_r may take locks and read files. A change of daylight-saving time after the last
//   QX_CrashReportConfigure / QX_CrashReportInstall is therefore not reflected.
// - The call stack comes from backtrace(), which follows the unwind tables and so also works
//   for code built without frame pointers. It is called once at installation, so the unwinder
//   library is loaded then and not inside a handler. Everything before the call stack is
//   written out before the capture starts: an unwinder that faults on a wrecked stack ends
//   the process (the fault is forced while its signal is blocked) but leaves the rest of the
//   report behind.
// - The faulting address is the data address the kernel reports for memory faults, the
//   instruction address for arithmetic and instruction faults, and the instruction pointer
//   for signals sent by a process (abort included).
// - Registers are 64 bits wide, so three fit on a line of at most 79 characters. The fault
//   line prints its address with at least 8 hex digits, as many as the value needs: user-space
//   addresses have at most 12, which keeps the line within 79 characters for every name.
// - The header text is written as given (up to 255 characters), not cut to one line.
// - The exception tracer calls the trace sinks from the signal handler; they are not
//   async-signal-safe. The process is dying either way, so the record is still emitted, but
//   after the report. A second thread that faults meanwhile waits up to 5 seconds for the
//   first report, then dies by its own signal, so a sink stuck on a lock cannot keep the
//   process alive forever once another thread faults.
// - One report per process: the first fault reports, later ones only wait or re-raise.
// - The signal goes back to the action that was in place before ours. Usually that is the
//   default (the process dies by the signal); a handler of another library that was there
//   first (a sanitizer's, for example) gets it and decides how the process ends.

namespace {

using qxpr::FormatArg;

constexpr const char* kCategory = "qxpr/process";

struct NamedCode {
  std::uint32_t code;
  const char* name;
};

constexpr std::array<NamedCode, 20> kExceptionNames{{
    {QX_EXCEPTION_ACCESS_VIOLATION, "EXCEPTION_ACCESS_VIOLATION"},
    {QX_EXCEPTION_DATATYPE_MISALIGNMENT, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {QX_EXCEPTION_BREAKPOINT, "EXCEPTION_BREAKPOINT"},
    {QX_EXCEPTION_SINGLE_STEP, "EXCEPTION_SINGLE_STEP"},
    {QX_EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {QX_EXCEPTION_FLT_DENORMAL_OPERAND, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {QX_EXCEPTION_FLT_DIVIDE_BY_ZERO, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {QX_EXCEPTION_FLT_INEXACT_RESULT, "EXCEPTION_FLT_INEXACT_RESULT"},
    {QX_EXCEPTION_FLT_INVALID_OPERATION, "EXCEPTION_FLT_INVALID_OPERATION"},
    {QX_EXCEPTION_FLT_OVERFLOW, "EXCEPTION_FLT_OVERFLOW"},
    {QX_EXCEPTION_FLT_STACK_CHECK, "EXCEPTION_FLT_STACK_CHECK"},
    {QX_EXCEPTION_FLT_UNDERFLOW, "EXCEPTION_FLT_UNDERFLOW"},
    {QX_EXCEPTION_INT_DIVIDE_BY_ZERO, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {QX_EXCEPTION_INT_OVERFLOW, "EXCEPTION_INT_OVERFLOW"},
    {QX_EXCEPTION_PRIV_INSTRUCTION, "EXCEPTION_PRIV_INSTRUCTION"},
    {QX_EXCEPTION_IN_PAGE_ERROR, "EXCEPTION_IN_PAGE_ERROR"},
    {QX_EXCEPTION_ILLEGAL_INSTRUCTION, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {QX_EXCEPTION_NONCONTINUABLE_EXCEPTION, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {QX_EXCEPTION_STACK_OVERFLOW, "EXCEPTION_STACK_OVERFLOW"},
    {QX_EXCEPTION_INVALID_DISPOSITION, "EXCEPTION_INVALID_DISPOSITION"},
}};

// ---------------------------------------------------------------------------------------------
// Formatting

// Collects characters up to the end of its span and drops the rest.
class LineOut {
 public:
  explicit LineOut(std::span<char> out) : out_(out) {}
  void Put(char c) {
    if (used_ < out_.size()) out_[used_++] = c;
  }
  void Put(std::string_view text) {
    for (const char c : text) Put(c);
  }
  void Pad(char c, std::size_t count) {
    for (; count > 0 && used_ < out_.size(); --count) Put(c);
  }
  std::size_t used() const { return used_; }

 private:
  std::span<char> out_;
  std::size_t used_ = 0;
};

// One conversion: "%" flags width length conversion.
struct Conversion {
  bool zero_pad = false;
  std::size_t width = 0;
  char kind = '\0';
};

// Wider fields than a line would only be cut anyway.
constexpr std::size_t kMaxWidth = 255;

// Parses the conversion after the '%' at format[i - 1]; returns the index after it.
std::size_t ParseConversion(std::string_view format, std::size_t i, Conversion& conv) {
  for (; i < format.size() && (format[i] == '0' || format[i] == ' '); ++i) {
    conv.zero_pad = conv.zero_pad || format[i] == '0';
  }
  for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
    conv.width = std::min(conv.width * 10 + static_cast<std::size_t>(format[i] - '0'), kMaxWidth);
  }
  while (i < format.size() && (format[i] == 'l' || format[i] == 'z' || format[i] == 'h')) ++i;
  if (i < format.size()) conv.kind = format[i++];
  return i;
}

// The digits of `value` in `base` (10 or 16), written at the end of `digits`.
std::string_view Digits(std::uint64_t value, unsigned base, std::array<char, 20>& digits) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::size_t pos = digits.size();
  do {
    digits[--pos] = kDigits[value % base];
    value /= base;
  } while (value != 0);
  return {digits.data() + pos, digits.size() - pos};
}

void PutField(LineOut& line, const Conversion& conv, const FormatArg* arg) {
  const bool text = conv.kind == 's';
  if (arg == nullptr || arg->is_text() != text) return;
  std::array<char, 20> digits{};
  std::string_view body;
  if (text) {
    body = arg->text() != nullptr ? std::string_view(arg->text()) : std::string_view("(null)");
  } else {
    body = Digits(arg->number(), conv.kind == 'x' ? 16 : 10, digits);
  }
  const char pad = conv.zero_pad && !text ? '0' : ' ';
  if (body.size() < conv.width) line.Pad(pad, conv.width - body.size());
  line.Put(body);
}

constexpr std::array<const char*, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// 9999-12-31 23:59:59 UTC: the last second a four-digit year can show.
constexpr std::int64_t kLastPrintableSecond = 253402300799;

// ---------------------------------------------------------------------------------------------
// The report

constexpr std::string_view kDashes = "-----------------------------------------------";
static_assert(kDashes.size() == 47);

constexpr std::array<const char*, qxpr::kCrashRegisterCount> kRegisterLabels{
    "Rax", "Rbx", "Rcx", "Rdx", "Rsi", "Rdi", "Rbp", "Rsp", "Rip", "R8 ", "R9 ", "R10",
    "R11", "R12", "R13", "R14", "R15", "Flg", "Cs ", "Fs ", "Gs ", "Ss ", "Err", "Trp"};
constexpr std::size_t kRspIndex = 7;
constexpr std::size_t kRegistersPerLine = 3;
static_assert(qxpr::kCrashRegisterCount % kRegistersPerLine == 0);

// Gathers the report's lines and hands them to the descriptor in few writes. After a failed
// write it drops everything else.
class ReportOut {
 public:
  explicit ReportOut(int fd) : fd_(fd) {}

  // One line through one formatting call: at most kCrashLineMax characters and a newline.
  void Line(std::string_view format, std::initializer_list<FormatArg> args) {
    Formatted([&](std::span<char> line) { return qxpr::FormatLine(line, format, args); });
  }

  // As Line, with `fill(span)` doing the formatting and returning the characters it wrote.
  template <typename Fill>
  void Formatted(const Fill& fill) {
    std::array<char, qxpr::kCrashLineMax + 1> line;
    std::size_t used = std::min(fill(std::span(line).first(qxpr::kCrashLineMax)),
                                qxpr::kCrashLineMax);
    line[used++] = '\n';
    Text({line.data(), used});
  }

  void Text(std::string_view text) {
    while (!text.empty()) {
      if (used_ == buffer_.size()) Flush();
      const std::size_t n = std::min(text.size(), buffer_.size() - used_);
      std::copy_n(text.data(), n, buffer_.data() + used_);
      used_ += n;
      text.remove_prefix(n);
    }
  }

  void Flush() {
    std::string_view pending(buffer_.data(), used_);
    used_ = 0;
    while (!pending.empty() && result_ == QX_OK) {
      const ssize_t n = write(fd_, pending.data(), pending.size());
      if (n > 0) {
        pending.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EINTR) {
        result_ = QX_ErrorFromErrno(errno);
      } else if (n == 0) {
        result_ = QX_EIO;
      }
    }
  }

  QX_RESULT result() const { return result_; }

 private:
  int fd_;
  std::array<char, 2048> buffer_;
  std::size_t used_ = 0;
  QX_RESULT result_ = QX_OK;
};

void WriteTime(ReportOut& out, std::int64_t local_seconds) {
  out.Formatted(
      [local_seconds](std::span<char> line) { return qxpr::FormatCrashTime(line, local_seconds); });
}

void WriteHeader(ReportOut& out, std::string_view header) {
  out.Text(header);
  out.Line("%s-----------------------------------------------",
           {header.back() == '\n' ? "" : "\n"});
}

void WriteRegisters(ReportOut& out, const std::array<std::uint64_t, qxpr::kCrashRegisterCount>& r) {
  out.Line("\nRegistradores:", {});
  for (std::size_t i = 0; i < r.size(); i += kRegistersPerLine) {
    out.Line("%s: 0x%016x %s: 0x%016x %s: 0x%016x",
             {kRegisterLabels[i], r[i], kRegisterLabels[i + 1], r[i + 1], kRegisterLabels[i + 2],
              r[i + 2]});
  }
}

void WriteCallStack(ReportOut& out, const qxpr::CrashEvent& event) {
  std::array<std::uintptr_t, qxpr::kCrashFrameCapacity> frames{};
  const std::size_t count =
      std::min(event.capture(event.registers[qxpr::kCrashRipIndex], frames), frames.size());
  if (count == 0) return;
  out.Line("\nPilha de Chamadas:", {});
  for (std::size_t i = 0; i < count; ++i) out.Line("% 3u: 0x%016x", {i, frames[i]});
}

// ---------------------------------------------------------------------------------------------
// Settings

struct CrashSettings {
  std::array<char, QX_CRASH_PATH_MAX + 1> path{};
  std::array<char, QX_CRASH_HEADER_MAX + 1> header{};
  std::uint32_t flags = 0;
};

// Two copies: QX_CrashReportConfigure fills the one a handler is not reading, then switches.
constinit std::array<CrashSettings, 2> g_settings{};
constinit std::atomic<const CrashSettings*> g_active{&g_settings[0]};
constinit std::mutex g_configure_lock;

// Local time minus UTC, in seconds.
constinit std::atomic<long> g_utc_offset{0};

void RefreshZoneOffset() {
  tzset();  // localtime_r need not look at TZ again by itself
  const time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) != nullptr) {
    g_utc_offset.store(local.tm_gmtoff, std::memory_order_relaxed);
  }
}

std::int64_t LocalSecondsNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) + g_utc_offset.load(std::memory_order_relaxed);
}

// `text` up to its NUL, looking at no more than max + 1 characters.
std::string_view Bounded(const char* text, std::size_t max) {
  return text != nullptr ? std::string_view(text, strnlen(text, max + 1)) : std::string_view();
}

// ---------------------------------------------------------------------------------------------
// Alternate signal stacks

// Room for the handler: the report's buffers, the unwinder and a trace sink.
constexpr std::size_t kAltStackSize = 64 * 1024;

std::size_t SysconfSize(int name) {
  const long value = sysconf(name);
  return value > 0 ? static_cast<std::size_t>(value) : 0;
}

// The calling thread's alternate signal stack, when this unit set it up: an anonymous mapping
// with a guard page below, so that a handler overflowing it faults instead of writing over
// whatever lies beneath.
class AltSignalStack {
 public:
  constexpr AltSignalStack() = default;
  ~AltSignalStack() { Release(); }
  AltSignalStack(const AltSignalStack&) = delete;
  AltSignalStack& operator=(const AltSignalStack&) = delete;

  // Gives the thread a stack unless it already has one (its own, or one of another library).
  QX_RESULT Ensure() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) {
      return QX_TRACE_ERRNO(kCategory, "sigaltstack", errno);
    }
    if ((current.ss_flags & SS_DISABLE) == 0) return QX_OK;
    Release();  // ours, but switched off by somebody else
    const std::size_t page = std::max<std::size_t>(SysconfSize(_SC_PAGESIZE), 4096);
    const std::size_t wanted = std::max(kAltStackSize, SysconfSize(_SC_SIGSTKSZ));
    const std::size_t usable = (wanted + page - 1) / page * page;
    void* mapping = mmap(nullptr, usable + page, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return QX_TRACE_ERRNO(kCategory, "mmap", errno);
    mapping_ = mapping;
    size_ = usable + page;
    if (mprotect(mapping, page, PROT_NONE) != 0) return Undo("mprotect", errno);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = usable;
    if (sigaltstack(&stack, nullptr) != 0) return Undo("sigaltstack", errno);
    return QX_OK;
  }

  // Switches the stack off and frees it, when this object set it up.
  void Release() {
    if (mapping_ == nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) {
      QX_TRACE_ERRNO(kCategory, "sigaltstack", errno);
      return;  // it may still be in place: keep the memory
    }
    if ((current.ss_flags & SS_DISABLE) == 0 && IsOurs(current)) {
      if ((current.ss_flags & SS_ONSTACK) != 0) return;  // running on it
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      if (sigaltstack(&off, nullptr) != 0) {
        QX_TRACE_ERRNO(kCategory, "sigaltstack", errno);
        return;
      }
    }
    munmap(mapping_, size_);
    mapping_ = nullptr;
    size_ = 0;
  }

 private:
  bool IsOurs(const stack_t& stack) const {
    const auto* sp = static_cast<const char*>(stack.ss_sp);
    const auto* base = static_cast<const char*>(mapping_);
    return sp >= base && sp < base + size_;
  }

  QX_RESULT Undo(const char* call, int error) {
    const QX_RESULT rc = QX_TRACE_ERRNO(kCategory, call, error);
    munmap(mapping_, size_);
    mapping_ = nullptr;
    size_ = 0;
    return rc;
  }

  void* mapping_ = nullptr;
  std::size_t size_ = 0;
};

thread_local AltSignalStack t_alt_stack;

// A thread whose stack cannot be set up only loses the report of its own stack overflow;
// the failure is traced inside.
void GiveThreadAltStack() { t_alt_stack.Ensure(); }
void ReleaseThreadAltStack() { t_alt_stack.Release(); }

// ---------------------------------------------------------------------------------------------
// The handler

constexpr std::array<int, 5> kFatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

constinit std::mutex g_install_lock;
constinit bool g_installed = false;  // guarded by g_install_lock
// The actions our handlers replaced, in kFatalSignals order. Written before the handlers go
// in and restored after they are gone; the handlers only read them.
constinit std::array<struct sigaction, kFatalSignals.size()> g_previous{};
constinit std::array<std::atomic<bool>, 2> g_slots{};
// The thread reporting the process's first fault; 0 until one faults.
constinit std::atomic<pid_t> g_reporter{0};

// Handler frames (and the kernel's signal frame) above the faulting code in a backtrace.
constexpr std::size_t kHandlerFrames = 16;

std::size_t CaptureFrames(std::uintptr_t pc, std::span<std::uintptr_t> out) {
  if (out.empty()) return 0;
  std::array<void*, qxpr::kCrashFrameCapacity + kHandlerFrames> raw{};
  const int got = backtrace(raw.data(), static_cast<int>(raw.size()));
  const auto end = raw.begin() + std::max(got, 0);
  // The unwinder starts in this handler; the faulting code begins at the interrupted pc.
  const auto fault = std::find(raw.begin(), end, reinterpret_cast<void*>(pc));
  out[0] = pc;
  std::size_t count = 1;
  if (fault == end) return count;
  for (auto it = fault + 1; it != end && count < out.size(); ++it) {
    out[count++] = reinterpret_cast<std::uintptr_t>(*it);
  }
  return count;
}

#if !defined(__x86_64__)
#error "the crash report describes the registers of x86-64 only"
#endif

std::array<std::uint64_t, qxpr::kCrashRegisterCount> RegistersOf(const mcontext_t& context) {
  const auto reg = [&context](int index) {
    return static_cast<std::uint64_t>(context.gregs[index]);
  };
  // cs, gs, fs and ss, 16 bits each from the bottom.
  const std::uint64_t segments = reg(REG_CSGSFS);
  const auto segment = [segments](int shift) { return (segments >> shift) & 0xFFFF; };
  return {reg(REG_RAX), reg(REG_RBX), reg(REG_RCX), reg(REG_RDX), reg(REG_RSI), reg(REG_RDI),
          reg(REG_RBP), reg(REG_RSP), reg(REG_RIP), reg(REG_R8),  reg(REG_R9),  reg(REG_R10),
          reg(REG_R11), reg(REG_R12), reg(REG_R13), reg(REG_R14), reg(REG_R15), reg(REG_EFL),
          segment(0),   segment(32),  segment(16),  segment(48),  reg(REG_ERR), reg(REG_TRAPNO)};
}

qxpr::CrashEvent DescribeFault(int signo, const siginfo_t& info, const ucontext_t& context) {
  qxpr::CrashEvent event;
  event.registers = RegistersOf(context.uc_mcontext);
  const std::uintptr_t pc = event.registers[qxpr::kCrashRipIndex];
  const bool from_kernel = info.si_code > 0 && signo != SIGABRT;
  event.address = from_kernel ? reinterpret_cast<std::uintptr_t>(info.si_addr) : pc;
  event.code =
      qxpr::ExceptionCodeFromSignal(signo, info.si_code, event.address, event.registers[kRspIndex]);
  event.local_seconds = LocalSecondsNow();
  event.capture = &CaptureFrames;
  return event;
}

void WriteConfiguredReport(const qxpr::CrashEvent& event) {
  const CrashSettings& settings = *g_active.load(std::memory_order_acquire);
  const std::string_view path(settings.path.data());
  if (path.empty()) return;
  const bool to_stderr = path == "stderr";
  const int fd = to_stderr ? STDERR_FILENO
                           : open(settings.path.data(),
                                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return;  // nobody is left to tell
  qxpr::WriteCrashReport(fd, event, settings.flags, settings.header.data());
  if (!to_stderr) close(fd);
}

void TraceException(const qxpr::CrashEvent& event) {
  QX_TRACEMSG_WIN32EXCEPTION part{{"QX_TRACEMSG_WIN32EXCEPTION", nullptr},
                                  QX_ExceptionName(event.code),
                                  reinterpret_cast<const void*>(event.address),
                                  event.code};
  const QX_TRACEMSG record{"QX_TRACEMSG", &part.part, "qxpr/win32exception", "",
                           __FILE__,      __LINE__,   QX_TRACE_NOTICE};
  QX_TraceEmit(&record);
}

void ReportFault(int signo, const siginfo_t& info, const ucontext_t& context) {
  const qxpr::CrashEvent event = DescribeFault(signo, info, context);
  if (g_slots[QX_CRASH_SLOT_REPORT].load(std::memory_order_acquire)) WriteConfiguredReport(event);
  if (g_slots[QX_CRASH_SLOT_TRACER].load(std::memory_order_acquire)) TraceException(event);
}

// The first fault's report ends the process; only a reporter stuck in a trace sink lets this
// run out.
void AwaitReporter() {
  const timespec step{0, 10'000'000};
  for (int i = 0; i < 500; ++i) nanosleep(&step, nullptr);
}

// Puts the previous action back and raises the signal again. It stays pending while the
// handler runs (every signal is blocked in it) and takes effect when the handler returns, so
// the process dies by it as if no handler had been there.
void RestoreAndRaise(int signo) {
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    if (kFatalSignals[i] == signo) sigaction(signo, &g_previous[i], nullptr);
  }
  raise(signo);
}

void OnFatalSignal(int signo, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const pid_t self = gettid();
  pid_t reporter = 0;
  if (g_reporter.compare_exchange_strong(reporter, self, std::memory_order_acq_rel)) {
    ReportFault(signo, *info, *static_cast<const ucontext_t*>(context));
  } else if (reporter != self) {
    AwaitReporter();
  }  // else a fault inside the report or a sink: just die
  RestoreAndRaise(signo);
  errno = saved_errno;
}

// Restores the first `count` replaced actions; the first failure is returned.
QX_RESULT RestoreHandlers(std::size_t count) {
  QX_RESULT first = QX_OK;
  for (std::size_t i = 0; i < count; ++i) {
    if (sigaction(kFatalSignals[i], &g_previous[i], nullptr) != 0) {
      const QX_RESULT rc = QX_TRACE_ERRNO(kCategory, "sigaction", errno);
      if (first == QX_OK) first = rc;
    }
  }
  return first;
}

QX_RESULT InstallHandlers() {
  struct sigaction action{};
  action.sa_sigaction = &OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigfillset(&action.sa_mask);
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    if (sigaction(kFatalSignals[i], &action, &g_previous[i]) != 0) {
      const QX_RESULT rc = QX_TRACE_ERRNO(kCategory, "sigaction", errno);
      RestoreHandlers(i);
      return rc;
    }
  }
  return QX_OK;
}

// What the handler needs ready before any fault: the zone offset and a loaded unwinder.
void PrepareForFaults() {
  RefreshZoneOffset();
  std::array<void*, 1> warm_up{};
  backtrace(warm_up.data(), static_cast<int>(warm_up.size()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

const char* QX_ExceptionName(std::uint32_t code) {
  for (const NamedCode& entry : kExceptionNames) {
    if (entry.code == code) return entry.name;
  }
  return "EXCEPTION_UNKNOWN";
}

QX_RESULT QX_CrashReportConfigure(const char* path, std::uint32_t flags, const char* header) {
  const std::string_view new_path = Bounded(path, QX_CRASH_PATH_MAX);
  const std::string_view new_header = Bounded(header, QX_CRASH_HEADER_MAX);
  if (new_path.size() > QX_CRASH_PATH_MAX) return QX_ENAMETOOLONG;
  if (new_header.size() > QX_CRASH_HEADER_MAX) return QX_ERANGE;
  RefreshZoneOffset();
  const std::lock_guard lock(g_configure_lock);
  CrashSettings& next =
      g_active.load(std::memory_order_relaxed) == &g_settings[0] ? g_settings[1] : g_settings[0];
  next = CrashSettings{};
  std::replace_copy(new_path.begin(), new_path.end(), next.path.begin(), '\\', '/');
  std::copy(new_header.begin(), new_header.end(), next.header.begin());
  next.flags = flags;
  g_active.store(&next, std::memory_order_release);
  return QX_OK;
}

QX_RESULT QX_CrashReportInstall(std::uint32_t slot) {
  if (slot != QX_CRASH_SLOT_REPORT && slot != QX_CRASH_SLOT_TRACER) return QX_EINVAL;
  const std::lock_guard lock(g_install_lock);
  if (const QX_RESULT rc = t_alt_stack.Ensure(); rc != QX_OK) return rc;
  if (!g_installed) {
    PrepareForFaults();
    if (const QX_RESULT rc = InstallHandlers(); rc != QX_OK) return rc;
    qxpr::SetThreadCrashHooks({&GiveThreadAltStack, &ReleaseThreadAltStack});
    g_installed = true;
  }
  g_slots[slot].store(true, std::memory_order_release);
  return QX_OK;
}

QX_RESULT QX_CrashReportUninstall() {
  const std::lock_guard lock(g_install_lock);
  for (std::atomic<bool>& slot : g_slots) slot.store(false, std::memory_order_release);
  QX_RESULT rc = QX_OK;
  if (g_installed) {
    rc = RestoreHandlers(kFatalSignals.size());
    qxpr::SetThreadCrashHooks({nullptr, nullptr});
    g_installed = false;
  }
  t_alt_stack.Release();
  return rc;
}

namespace qxpr {

std::size_t FormatLine(std::span<char> out, std::string_view format,
                       std::initializer_list<FormatArg> args) {
  LineOut line(out);
  const FormatArg* next = args.begin();
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t start = i;
    if (format[i++] != '%') {
      line.Put(format[start]);
      continue;
    }
    Conversion conv;
    i = ParseConversion(format, i, conv);
    if (conv.kind == '%') {
      line.Put('%');
    } else if (conv.kind == 's' || conv.kind == 'u' || conv.kind == 'x') {
      PutField(line, conv, next != args.end() ? next++ : nullptr);
    } else {
      line.Put(format.substr(start, i - start));
    }
  }
  return line.used();
}

std::size_t FormatCrashTime(std::span<char> out, std::int64_t local_seconds) {
  using std::chrono::days;
  const std::int64_t seconds = std::clamp<std::int64_t>(local_seconds, 0, kLastPrintableSecond);
  const std::chrono::sys_days day{days{seconds / 86400}};
  const std::chrono::year_month_day date{day};
  const std::int64_t of_day = seconds % 86400;
  return FormatLine(out, "%s %s %02u %02u:%02u:%02u %u",
                    {kWeekdays[std::chrono::weekday{day}.c_encoding()],
                     kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<unsigned>(date.day()), of_day / 3600, of_day / 60 % 60,
                     of_day % 60, static_cast<int>(date.year())});
}

std::uint32_t ExceptionCodeFromSignal(int signo, int si_code, std::uintptr_t fault_address,
                                      std::uintptr_t stack_pointer) {
  // A push or a local variable below the guard: the fault lies right at the stack pointer.
  // 64 KiB covers the frames of ordinary functions on either side.
  constexpr std::uintptr_t kStackReach = 64 * 1024;
  const std::uintptr_t distance = fault_address > stack_pointer ? fault_address - stack_pointer
                                                                : stack_pointer - fault_address;
  switch (signo) {
    case SIGSEGV:
      return si_code > 0 && distance <= kStackReach ? QX_EXCEPTION_STACK_OVERFLOW
                                                    : QX_EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
      return si_code == BUS_ADRALN ? QX_EXCEPTION_DATATYPE_MISALIGNMENT
                                   : QX_EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
      return si_code == ILL_PRVOPC || si_code == ILL_PRVREG ? QX_EXCEPTION_PRIV_INSTRUCTION
                                                            : QX_EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (si_code) {
        case FPE_INTDIV: return QX_EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return QX_EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return QX_EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return QX_EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return QX_EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return QX_EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTINV: return QX_EXCEPTION_FLT_INVALID_OPERATION;
        case FPE_FLTSUB: return QX_EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default: return QX_EXCEPTION_FATAL_APP_EXIT;
      }
    default:
      return QX_EXCEPTION_FATAL_APP_EXIT;
  }
}

QX_RESULT WriteCrashReport(int fd, const CrashEvent& event, std::uint32_t flags,
                           std::string_view header) {
  const std::uint32_t parts = flags == 0 ? QX_CRASH_REGISTERS | QX_CRASH_CALLSTACK : flags;
  ReportOut out(fd);
  out.Line(kDashes, {});
  WriteTime(out, event.local_seconds);
  out.Line(kDashes, {});
  if (!header.empty()) WriteHeader(out, header);
  out.Line("Falha 0x%08x (%s) ocorreu em 0x%08x",
           {event.code, QX_ExceptionName(event.code), event.address});
  if ((parts & QX_CRASH_REGISTERS) != 0) WriteRegisters(out, event.registers);
  if ((parts & QX_CRASH_CALLSTACK) != 0 && event.capture != nullptr) {
    out.Flush();
    WriteCallStack(out, event);
  }
  out.Line("", {});
  out.Flush();
  return out.result();
}

}  // namespace qxpr
