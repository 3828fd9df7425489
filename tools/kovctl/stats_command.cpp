// `kovctl stats`: shows the hub's live counters.
#include "kovctl/stats_command.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "basico/kovra_path.h"
#include "mirvak/hub_counters.h"

namespace kovctl {
namespace {

// KOVRA_DEFAULT_ROOT is joined to the text at compile time, so it must expand to a string literal.
constexpr std::string_view kUsage =
    "usage: kovctl stats [--root DIR] [--watch] [--times N]\n"
    "  show the hub's live counters (tmp/kovmirvak.stats under the root)\n"
    "  --root DIR   installation root (default: KOVRA_DIR, else " KOVRA_DEFAULT_ROOT ")\n"
    "  --watch      redraw once a second until interrupted\n"
    "  --times N    with --watch: stop after N screens\n";

// A file not rewritten for this long means the hub is not writing it.
constexpr std::int64_t kVelhoSegundos = 5;

struct Options {
  std::string root;
  bool watch = false;
  // ParseOptions sets this only through PositiveNumber, which refuses 0. The value 0 therefore
  // only ever comes from the default.
  long times = 0;  // 0: until interrupted
};

// Options may come in any order, and a repeated option replaces the earlier value. "--watch" takes
// no value. "--root" and "--times" take theirs through OptionValue; without one, the result is a
// usage error.
bool ParseOptions(std::span<const std::string_view> args, Options* o, std::ostream& err) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view name = args[i];
    if (name == "--watch") {
      o->watch = true;
      continue;
    }
    if (name != "--root" && name != "--times") {
      err << "kovctl stats: unknown option '" << name << "'\n";
      return false;
    }
    std::string_view value;
    if (!OptionValue(args, &i, "stats", err, &value)) return false;
    if (name == "--root") {
      o->root = value;
      continue;
    }
    // "--times 0" and text that is not a number are refused here.
    if (!PositiveNumber(value, &o->times)) {
      err << "kovctl stats: --times takes a number above 0\n";
      return false;
    }
  }
  return true;
}

// An empty "--root" falls back to BK_KovraRaiz, as does leaving the option out.
std::string RootOf(const Options& o) { return !o.root.empty() ? o.root : BK_KovraRaiz(); }

using Figures = mirvak::FigurasEstatisticas;

// The figures of the stats file at `path`; false when it cannot be opened.
bool ReadFigures(const std::string& path, Figures* f) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream text;
  // The whole file is read before parsing. A file that opens but holds nothing usable still counts
  // as read, and every figure then shows as "?".
  text << in.rdbuf();
  *f = mirvak::LeEstatisticas(text.str());
  return true;
}

std::string Get(const Figures& f, std::string_view name) {
  const auto it = f.find(name);
  // A missing figure shows as "?", never as an empty column.
  return it == f.end() ? "?" : it->second;
}

std::int64_t Number(const Figures& f, std::string_view name) {
  const std::string v = Get(f, name);
  std::int64_t n = 0;
  // The result is ignored: a missing figure ("?") or non-numeric text leaves n at 0, and digits
  // followed by other text give the leading number.
  std::from_chars(v.data(), v.data() + v.size(), n);
  return n;
}

std::string LocalTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[32] = "?";
  // When localtime_r fails the text stays "?". The formatted date and time take 19 characters,
  // which fit in the 32-byte buffer.
  if (localtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

std::string Duration(std::int64_t s) {
  // A negative age is clamped to 0. Worked example: 3723 s gives 0 days, 3723 / 3600 = 1 hour,
  // 3723 / 60 % 60 = 2 minutes and 3723 % 60 = 3 seconds, printed "0d 01:02:03".
  if (s < 0) s = 0;
  char text[48];
  std::snprintf(text, sizeof text, "%lldd %02lld:%02lld:%02lld", static_cast<long long>(s / 86400),
                static_cast<long long>(s / 3600 % 24), static_cast<long long>(s / 60 % 60),
                static_cast<long long>(s % 60));
  return text;
}

// A figure in microseconds, shown in milliseconds, or in microseconds below one millisecond
// (the hub handles most events in tens of them).
std::string Millis(const Figures& f, std::string_view name) {
  char text[32];
  const std::int64_t us = Number(f, name);
  // The switch comes at 1000 µs. For example, 46 prints "46 us", 999 prints "999 us" and 25000
  // prints "25.0 ms".
  if (us < 1000) {
    std::snprintf(text, sizeof text, "%lld us", static_cast<long long>(us));
  } else {
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(us) / 1000.0);
  }
  return text;
}

void Row(std::ostream& out, std::string_view title,
         std::initializer_list<std::pair<std::string_view, std::string>> items) {
  out << title;
  // The title is padded to 14 columns, so "transactions" (12 characters) gets two spaces. A title
  // of 14 or more characters gets none.
  for (std::size_t pad = title.size(); pad < 14; ++pad) out << ' ';
  // Every item, the last one included, is followed by two spaces. The tests compare lines with
  // these trailing spaces.
  for (const auto& [label, value] : items) out << label << ' ' << value << "  ";
  out << "\n";
}

void Show(const Figures& f, std::int64_t now, std::ostream& out) {
  const std::int64_t start = Number(f, "start_time_seconds");
  const std::int64_t written = Number(f, "time_seconds");
  // The uptime is measured up to the time the file was written, not up to now. A hub that has
  // stopped therefore still shows the uptime it had at its last write.
  out << "kovmirvak up " << Duration(written - start) << " (since " << LocalTime(start)
      << "), written " << LocalTime(written) << "\n";
  if (now - written > kVelhoSegundos) {
    out << "WARNING: not rewritten for " << now - written
        << " s: the hub is stopped or not writing its counters\n";
  }
  Row(out, "requests", {{"transaction", Get(f, "requests.transaction")},
                        {"open/close", Get(f, "requests.open_close")},
                        {"reversal", Get(f, "requests.reversal")},
                        {"confirmation", Get(f, "requests.confirmation")},
                        {"non-confirmation", Get(f, "requests.non_confirmation")},
                        {"other", Get(f, "requests.other")},
                        {"repeated", Get(f, "requests_repeated")}});
  Row(out, "transactions", {{"approved", Get(f, "transactions.approved")},
                            {"refused", Get(f, "transactions.refused")},
                            {"undone", Get(f, "transactions.undone")},
                            {"timed-out", Get(f, "transactions.timed_out")},
                            {"reversed", Get(f, "transactions.reversed")},
                            {"recovered", Get(f, "transactions.recovered")}});
  Row(out, "now", {{"in-flight", Get(f, "in_flight")},
                   {"time-outs-armed", Get(f, "timeouts_armed")}});
  Row(out, "alarms", {{"queue-waits", Get(f, "queue_wait_alarms")},
                      {"switch-answers-discarded", Get(f, "switch_answers_discarded")},
                      {"senders-refused", Get(f, "senders_refused")},
                      {"orphaned", Get(f, "orphaned")}});
  Row(out, "latency", {{"p50", Millis(f, "handling_latency_us.p50")},
                       {"p99", Millis(f, "handling_latency_us.p99")},
                       {"events-last-minute", Get(f, "handling_events_last_minute")}});
}

}  // namespace

int RunStatsCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (!args.empty() && (args.front() == "--help" || args.front() == "-h")) {
    out << kUsage;
    return kExitOk;
  }
  Options o;
  if (!ParseOptions(args, &o, err)) {
    err << kUsage;
    return kExitUsage;
  }
  // The file name under the root is fixed. Only the root can be changed.
  const std::string path = RootOf(o) + "/tmp/kovmirvak.stats";
  for (long shown = 0;;) {
    Figures f;
    // The file is read again for every screen. If it goes away during --watch, the command ends
    // with a failure.
    if (!ReadFigures(path, &f)) {
      err << "kovctl stats: cannot read '" << path << "' (is the hub running in this root?)\n";
      return kExitFailure;
    }
    // Without --watch nothing is cleared, so the output can be piped to a file unchanged.
    if (o.watch) out << "\033[H\033[2J";  // home and clear, as watch(1) does
    Show(f, static_cast<std::int64_t>(std::time(nullptr)), out);
    // The screen is flushed so that it shows before the one-second sleep.
    out.flush();
    // `shown` only counts when --times was given. Without --watch the loop runs once.
    if (!o.watch || (o.times > 0 && ++shown >= o.times)) return kExitOk;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace kovctl
