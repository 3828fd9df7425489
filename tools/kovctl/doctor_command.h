// `kovctl doctor`: checks an installation and tells what is wrong and how to fix it.
//
//   kovctl doctor [--root R]
//
// The root is R, else $KOVRA_DIR, else the hub's default root. Every problem found is one line
// of the form "<what>: <the problem> — <the remedy>"; facts worth knowing that are not faults
// (a hub already serving the queues, say) are lines that begin "info: ". A summary line ends
// the report. docs/operations.md lists the checks.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "kovctl/command.h"

namespace kovctl {

// Where the kernel tells the longest queue of a Unix datagram socket, and the least the queues
// need (docs/queues.md).
inline constexpr char kDoctorMaxDgramQlenFile[] = "/proc/sys/net/unix/max_dgram_qlen";
inline constexpr long kDoctorMinDgramQlen = 512;
// Free space below this in the transaction log's folder is a problem.
inline constexpr std::uint64_t kDoctorMinFreeLogBytes = 100ull * 1024 * 1024;

// What the checks read from outside the installation; tests replace them.
struct DoctorSettings {
  std::string max_dgram_qlen_file = kDoctorMaxDgramQlenFile;
  std::uint64_t min_free_log_bytes = kDoctorMinFreeLogBytes;
  // How the root was chosen ("--root", "KOVRA_DIR", "the built-in default"), said with a root
  // that does not exist; empty says nothing.
  std::string root_origin;
};

// Checks the installation at `root` (not empty) with `settings`, printing every problem and
// information line and then the summary on `out`. Changes nothing under the root except what
// opening prods.db the hub's way does to the database file. A fault of the root itself (it
// is missing, not a folder, cannot be written, or belongs to a user id no user has) is the
// root cause of everything under it: it is reported alone, and the other checks wait until it
// is mended. Returns kExitOk when no problem was found, kExitFailure otherwise.
int RunDoctor(const std::string& root, const DoctorSettings& settings, std::ostream& out);

// Runs `kovctl doctor` with the arguments that follow "doctor": RunDoctor with the default
// settings. Usage mistakes go to `err` with the usage and give kExitUsage; --help prints the
// usage on `out` and gives kExitOk.
int RunDoctorCommand(std::span<const std::string_view> args, std::ostream& out,
                     std::ostream& err);

}  // namespace kovctl
