// For tests: a writer of an INI file (the runtime's own front end, or any front end built on
// it) with each system call of its write failing in turn.
//
//   qxpr::SweepIniWriter(faults, writer);
//
// For every run of SweepFaults (fault_sweep.h) the writer's folder is made fresh, the value is
// written, and then:
//   - a write reported done reads back the new value;
//   - a write reported failed reads back what the file on disk says: the old value when the
//     file was left as it was, never the value that was refused (the cache withdrew it);
//   - what the writer reads agrees with a read from disk (the cache emptied first);
//   - the next write of another key of the file succeeds and does not carry a refused value to
//     the file.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "qxpr/fault_sweep.h"
#include "qxpr/inifile_cache.h"

namespace qxpr {

struct IniWriterUnderTest {
  // Makes a fresh folder for run `run` with the file the write starts from; returns the folder
  // (the calls on paths under it are the ones counted and failed).
  std::function<std::string(int run)> prepare;
  // The whole file as it is on disk now ("" when missing).
  std::function<std::string()> file_bytes;
  // The write under test; true when the writer reported success.
  std::function<bool()> write;
  // The value the write stores, as the writer reads it back ("" when missing).
  std::function<std::string()> read;
  // A write of another key of the same file; true when reported done.
  std::function<bool()> write_other;
  std::string before;   // what `read` gives in a freshly prepared folder
  std::string written;  // what `read` gives after a successful write
};

// Runs the sweep described above; returns its figures.
inline FaultSweepFigures SweepIniWriter(FaultInjector& faults, const IniWriterUnderTest& w) {
  std::string bytes_before;
  return SweepFaults(
      faults,
      [&](int run) {
        const std::string folder = w.prepare(run);
        bytes_before = w.file_bytes();
        return folder;
      },
      [&] { return w.write(); },
      [&](InjectedFault fault, std::uint64_t, bool ok, const std::vector<std::string>&) {
        if (fault == InjectedFault::kEintr || fault == InjectedFault::kShortWrite) {
          EXPECT_TRUE(ok) << "an interrupted call or a short write is carried on";
        }
        const std::string value = w.read();
        if (ok) {
          EXPECT_EQ(value, w.written);
        } else if (w.file_bytes() == bytes_before) {
          EXPECT_EQ(value, w.before) << "a refused value is read back";
        } else {
          EXPECT_EQ(value, w.written) << "the file was replaced whole, the read must see it";
        }
        // The cache and the file agree.
        EXPECT_EQ(QX_InifileCacheClear_internal(), QX_OK);
        EXPECT_EQ(w.read(), value);
        // A later write of another key does not bring a refused value out.
        EXPECT_TRUE(w.write_other());
        EXPECT_EQ(w.read(), value);
        EXPECT_EQ(QX_InifileCacheClear_internal(), QX_OK);
        EXPECT_EQ(w.read(), value);
      });
}

}  // namespace qxpr
