// A test whose event-log entries go to a file of its own folder (KOVRA_EVENTLOG), the process's
// setting put back after it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "qxpr/temp_dir_fixture.h"

namespace ferlun::testing {

class ArquivoEventosTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (const char* v = std::getenv("KOVRA_EVENTLOG")) antigo_ = v;
    setenv("KOVRA_EVENTLOG", At("eventos.log").c_str(), 1);
  }
  void TearDown() override {
    if (antigo_) {
      setenv("KOVRA_EVENTLOG", antigo_->c_str(), 1);
    } else {
      unsetenv("KOVRA_EVENTLOG");
    }
    TempDirTest::TearDown();
  }

 private:
  std::optional<std::string> antigo_;
};

}  // namespace ferlun::testing
