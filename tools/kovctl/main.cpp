// kovctl: the operator tool of a Kovra installation.
//
// One program, one sub-command per task. Each sub-command is a row of the table below: its
// name, a one-line summary for --help, and the function that runs it with the arguments that
// follow its name. A new sub-command is one new row.
#include <array>
#include <iomanip>
#include <iostream>
#include <span>
#include <string_view>
#include <vector>

#include "kovctl/audit_command.h"
#include "kovctl/company_command.h"
#include "kovctl/doctor_command.h"
#include "kovctl/estab_command.h"
#include "kovctl/instalacao_command.h"
#include "kovctl/keystore_command.h"
#include "kovctl/kovrabase_command.h"
#include "kovctl/log_command.h"
#include "kovctl/mirror_command.h"
#include "kovctl/prods_command.h"
#include "kovctl/segment_command.h"
#include "kovctl/sqlcrip_command.h"
#include "kovctl/stats_command.h"
#include "kovctl/status_command.h"

namespace {

using CommandFn = int (*)(std::span<const std::string_view> args, std::ostream& out,
                          std::ostream& err);

// One row of kCommands. name is matched exactly against the first argument, summary is the help
// line, and run receives only the arguments after the name.
struct Command {
  std::string_view name;
  std::string_view summary;
  CommandFn run;
};

// The order here is the order PrintUsage lists the commands in. The row's name, not the
// function's, is what the operator types, so 'segmento' runs RunSegmentCommand.
constexpr std::array kCommands{
    Command{"instalacao", "lay out a new installation root (folders, settings, keys)",
            kovctl::RunInstalacaoCommand},
    Command{"doctor", "check an installation and say how to fix each problem found",
            kovctl::RunDoctorCommand},
    Command{"keystore", "create or show the key store's key \"Kovra\\Dados\"",
            kovctl::RunKeystoreCommand},
    Command{"company", "create or show a company's file \"<code>.cnf\"",
            kovctl::RunCompanyCommand},
    Command{"audit", "print the records of an audit file", kovctl::RunAuditCommand},
    Command{"status", "print the status message files of a folder", kovctl::RunStatusCommand},
    Command{"mirror", "print the records of a mirror export file", kovctl::RunMirrorCommand},
    Command{"log", "list the hub's transactions of one day from its log files",
            kovctl::RunLogCommand},
    Command{"stats", "show the hub's live counters (--watch to follow them)",
            kovctl::RunStatsCommand},
    Command{"sqlcrip", "show an SQLite database's page layout and whether it reads with a key",
            kovctl::RunSqlcripCommand},
    Command{"kovrabase", "show the configuration hashes or networks kovrabase.db holds",
            kovctl::RunKovrabaseCommand},
    Command{"prods", "make prods.db or add groups, networks and digital wallets to it",
            kovctl::RunProdsCommand},
    Command{"segmento", "read or write one value of a segment file (e.g. comuniccnf.bin)",
            kovctl::RunSegmentCommand},
    Command{"estab", "print the establishment code the hub reads for a company on a network",
            kovctl::RunEstabCommand},
};

// Names are padded to 12 columns with std::left and setw, and setw applies only to the name. The
// longest, 'instalacao' at 10 characters, still leaves two spaces before its summary.
void PrintUsage(std::ostream& out) {
  out << "usage: kovctl <command> [arguments]\n"
         "       kovctl <command> --help\n\n"
         "commands:\n";
  for (const Command& command : kCommands) {
    out << "  " << std::left << std::setw(12) << command.name << command.summary << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program's own name, is skipped. With argc 0 the range is empty and the usage path
  // follows.
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // No command at all is a usage error, reported on stderr.
  if (args.empty()) {
    PrintUsage(std::cerr);
    return kovctl::kExitUsage;
  }
  const std::string_view name = args.front();
  // Requested help goes to stdout with kExitOk, unlike the error paths, which write to stderr.
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(std::cout);
    return kovctl::kExitOk;
  }
  for (const Command& command : kCommands) {
    if (command.name == name) {
      // Example: 'kovctl mirror a.log' calls RunMirrorCommand with just {"a.log"}, and that
      // command's return becomes the process exit status.
      return command.run(std::span(args).subspan(1), std::cout, std::cerr);
    }
  }
  // Any unmatched first argument, including an option other than the three help spellings, gets
  // this message and the usage on stderr.
  std::cerr << "kovctl: unknown command '" << name << "'\n";
  PrintUsage(std::cerr);
  return kovctl::kExitUsage;
}
