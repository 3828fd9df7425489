// A test of one kovctl command: runs it with arguments in a folder of the test's own and keeps
// what it printed.
#pragma once

#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kovctl/command.h"
#include "qxpr/temp_dir_fixture.h"

namespace kovctl::testing {

using CommandFn = int (*)(std::span<const std::string_view> args, std::ostream& out,
                          std::ostream& err);

template <CommandFn kCommand>
class CommandTest : public qxpr::testing::TempDirTest {
 protected:
  // Runs the command with `args`; out_ and err_ hold what it printed.
  int Run(std::vector<std::string_view> args) {
    out_.str("");
    err_.str("");
    return kCommand(args, out_, err_);
  }
  // The line of the last output that starts with `label` ("" when none does).
  std::string Line(std::string_view label) const {
    std::istringstream lines(out_.str());
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(label)) return line;
    }
    return "";
  }

  std::ostringstream out_;
  std::ostringstream err_;
};

}  // namespace kovctl::testing
