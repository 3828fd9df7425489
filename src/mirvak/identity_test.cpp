#include "mirvak/identity.h"

#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Runs `command` through the shell; its standard output and exit status.
std::string RunCommand(const std::string& command, int* status) {
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[256];
  std::size_t n;
  while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int ws = p != nullptr ? pclose(p) : -1;
  *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return out;
}

constexpr char kVersionText[] =
    "Description: Módulo Kovra - Mirvak (f9d00498e4d4; x86-32rs; msvc9; ID:329)\n"
    "Version: 8.0.0.1 - 06/06/2024\n"
    "Company Name: Kovra Sistemas de Pagamento Ltda.\n"
    "Legal Copyright: Copyright (C) 2024 Kovra Sistemas de Pagamento Ltda.\n"
    "Legal Trademark: Kovra(R) Mirvak\n";

// The version query answers before anything else runs: even with a root that does not exist.
TEST(MirvakVersionTest, PrintsTheBannerAndMakerLinesAndEnds) {
  for (const char* args : {" --version", " x -v", " unknown --version"}) {
    int status = -1;
    const std::string out =
        RunCommand(std::string("KOVRA_DIR=/nonexistent/kovra ") + KOVMIRVAK + args, &status);
    EXPECT_EQ(out, kVersionText) << args;
    EXPECT_EQ(status, 0) << args;
  }
}

TEST(MirvakIdentityTest, RecordOfTheHub) {
  int trace = 0;
  const QX_BASICO_META m = mirvak::Identity(0, nullptr, &trace);
  EXPECT_EQ(m.numero, 329);
  EXPECT_EQ(m.tipo, 1);
  EXPECT_EQ(m.trace_console, &trace);
}

}  // namespace
