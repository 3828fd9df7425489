#include "qxpr/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/inifile_cache.h"
#include "qxpr/temp_dir_fixture.h"
#include "qxpr/trace.h"

namespace {

class IniFileTest : public qxpr::testing::TempDirTest {
 protected:
  static std::string Get(const char* s, const char* k, const std::string& file,
                         const char* def = "<def>") {
    char buf[256];
    const std::size_t n = QX_InifileGetString(s, k, def, buf, sizeof buf, file.c_str());
    return std::string(buf, n);
  }
};

TEST_F(IniFileTest, GetStringValuesDefaultsAndCuts) {
  const std::string f = At("a.ini");
  Put(f, "top=1\r\n[Sec]\r\nKey = eightchr\r\nq = \"  padded  \"\r\n");
  EXPECT_EQ(Get("sec", "KEY", f), "eightchr");
  EXPECT_EQ(Get("Sec", "q", f), "  padded  ");
  EXPECT_EQ(Get("", "top", f), "1");
  EXPECT_EQ(Get("Sec", "missing", f), "<def>");
  EXPECT_EQ(Get("Sec", "missing", f, nullptr), "");
  EXPECT_EQ(Get("Sec", "Key", At("missing.ini")), "<def>");

  char small[5];
  EXPECT_EQ(QX_InifileGetString("Sec", "Key", "", small, sizeof small, f.c_str()), 4u);
  EXPECT_STREQ(small, "eigh");
  EXPECT_EQ(QX_InifileGetString("Sec", "nokey", "defaultlong", small, sizeof small, f.c_str()), 4u);
  EXPECT_STREQ(small, "defa");
  char untouched = 'x';
  EXPECT_EQ(QX_InifileGetString("Sec", "Key", "", &untouched, 0, f.c_str()), 0u);
  EXPECT_EQ(untouched, 'x');
}

// Values around the buffer's size, read into a buffer whose spare bytes are not zero: the text
// placed is always terminated inside the buffer and the bytes after the buffer stay untouched.
TEST_F(IniFileTest, GetStringTerminatesEveryValueWithinTheBuffer) {
  constexpr std::size_t kSize = 8;
  const std::string f = At("sizes.ini");
  std::string text = "[s]\n";
  for (std::size_t len = kSize - 2; len <= kSize + 1; ++len) {
    text += "v" + std::to_string(len) + "=" + std::string(len, 'a' + static_cast<char>(len)) + "\n";
  }
  Put(f, text);
  for (std::size_t len = kSize - 2; len <= kSize + 1; ++len) {
    SCOPED_TRACE(len);
    const std::string key = "v" + std::to_string(len);
    const std::string full(len, 'a' + static_cast<char>(len));
    const std::size_t want = std::min(len, kSize - 1);
    for (const char* k : {key.c_str(), "missing"}) {  // the value, then the same text as default
      char buf[kSize + 1];
      std::memset(buf, '#', sizeof buf);
      EXPECT_EQ(QX_InifileGetString("s", k, full.c_str(), buf, kSize, f.c_str()), want);
      EXPECT_EQ(std::string(buf, want), full.substr(0, want));
      EXPECT_EQ(buf[want], '\0');
      EXPECT_EQ(buf[kSize], '#');
    }
  }
}

TEST_F(IniFileTest, ListsOfSectionsAndKeys) {
  const std::string f = At("lists.ini");
  Put(f, "unnamed=1\n[alpha]\na=1\nbb=2\n[beta]\n[gamma]\n");
  char buf[64];
  std::size_t n = QX_InifileGetString(nullptr, nullptr, "", buf, sizeof buf, f.c_str());
  EXPECT_EQ(std::string(buf, n + 1), std::string("alpha\0beta\0gamma\0\0", 18));
  n = QX_InifileGetString("ALPHA", nullptr, "", buf, sizeof buf, f.c_str());
  EXPECT_EQ(std::string(buf, n + 1), std::string("a\0bb\0\0", 6));

  // Only whole names that fit, still double-NUL terminated, and size - 2.
  char cut[10];
  n = QX_InifileGetString(nullptr, nullptr, "", cut, sizeof cut, f.c_str());
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(std::string(cut, 7), std::string("alpha\0\0", 7));

  // A missing file lists nothing.
  n = QX_InifileGetString(nullptr, nullptr, "", buf, sizeof buf, At("none.ini").c_str());
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(IniFileTest, GetInt) {
  const std::string f = At("int.ini");
  Put(f, "[n]\nplus=+12\nneg=-7\nbad=12a\nlong=1234567890123456789012345\nbig=2147483648\n"
         "nineteen=0000000000000000042\n");
  EXPECT_EQ(QX_InifileGetInt("n", "plus", 5, f.c_str()), 12);
  EXPECT_EQ(QX_InifileGetInt("n", "neg", 5, f.c_str()), -7);
  EXPECT_EQ(QX_InifileGetInt("n", "bad", 5, f.c_str()), 5);
  EXPECT_EQ(QX_InifileGetInt("n", "long", 5, f.c_str()), 5);
  EXPECT_EQ(QX_InifileGetInt("n", "big", 5, f.c_str()), 5);
  EXPECT_EQ(QX_InifileGetInt("n", "nineteen", 5, f.c_str()), 42);
  EXPECT_EQ(QX_InifileGetInt("n", "missing", 5, f.c_str()), 5);
  EXPECT_EQ(QX_InifileGetInt(nullptr, "plus", 5, f.c_str()), 5);
}

TEST_F(IniFileTest, WritesGoThroughAndKeepTheFile) {
  const std::string f = At("w.ini");
  Put(f, "; keep me\n[a]\nx = 1\n[b]\n[A]\ny=2\n");
  EXPECT_EQ(QX_InifileWriteString("a", "z", " lead", f.c_str()), 1);
  EXPECT_EQ(Read(f), "; keep me\n[a]\nx = 1\nz = \" lead\"\n[b]\n");
  EXPECT_EQ(Get("a", "z", f), " lead");

  EXPECT_EQ(QX_InifileWriteInt("b", "n", -42, f.c_str()), 1);
  EXPECT_EQ(QX_InifileRemoveKey("a", "x", f.c_str()), 1);
  EXPECT_EQ(QX_InifileWriteString("new", "k", "'x'", f.c_str()), 1);
  EXPECT_EQ(Read(f), "; keep me\n[a]\nz = \" lead\"\n[b]\nn = -42\n[new]\nk = \"'x'\"\n");
  EXPECT_EQ(Get("new", "k", f), "'x'");
  EXPECT_EQ(QX_InifileGetInt("B", "N", 0, f.c_str()), -42);

  EXPECT_EQ(QX_InifileWriteString("b", nullptr, nullptr, f.c_str()), 1);
  EXPECT_EQ(Read(f), "; keep me\n[a]\nz = \" lead\"\n[new]\nk = \"'x'\"\n");
  EXPECT_EQ(Get("b", "n", f), "<def>");

  // A write to a file that does not exist creates it.
  const std::string g = At("fresh.ini");
  EXPECT_EQ(QX_InifileWriteString("S", "k", "v", g.c_str()), 1);
  EXPECT_EQ(Read(g), "[S]\r\n  k=v\r\n");
}

// A rewrite replaces the file with a new one: the new one carries the old one's mode and owner
// (a file of secrets must not become readable by all, nor pass to the hub's user).
TEST_F(IniFileTest, RewritesKeepTheFilesModeAndOwner) {
  const std::string f = At("mode.ini");
  Put(f, "[a]\nx=1\n");
  ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
  // Another owner can only be given by root; otherwise the owner kept is the process's own.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(f.c_str(), 4321, 8765), 0);
  }
  struct stat before {};
  ASSERT_EQ(::stat(f.c_str(), &before), 0);
  for (const char* value : {"2", "3"}) {
    ASSERT_EQ(QX_InifileWriteString("a", "x", value, f.c_str()), 1);
    struct stat after {};
    ASSERT_EQ(::stat(f.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
  EXPECT_EQ(Read(f), "[a]\nx=3\n");
}

// A rewrite through a symbolic link replaces the file the link leads to and keeps the link,
// however the link names it.
TEST_F(IniFileTest, RewritesThroughALinkKeepTheLink) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
    std::string target;                                     // the file written
    bool exists;                                            // the target is there before
  };
  ::mkdir(At("real").c_str(), 0755);
  ::mkdir(At("conf").c_str(), 0755);
  const std::vector<Case> cases = {
      {"absolute", {{At("conf/abs.ini"), At("real/abs.ini")}}, At("real/abs.ini"), true},
      {"relative", {{At("conf/rel.ini"), "../real/rel.ini"}}, At("real/rel.ini"), true},
      {"chain",
       {{At("conf/chain.ini"), "chain2.ini"}, {At("conf/chain2.ini"), "../real/chain.ini"}},
       At("real/chain.ini"),
       true},
      {"dangling", {{At("conf/new.ini"), "../real/new.ini"}}, At("real/new.ini"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.exists) Put(c.target, "; real\n[a]\nx=1\n");
    for (const auto& [link, holds] : c.links) ASSERT_EQ(::symlink(holds.c_str(), link.c_str()), 0);
    const std::string& front = c.links.front().first;
    ASSERT_EQ(QX_InifileWriteString("a", "x", "2", front.c_str()), 1);
    for (const auto& [link, holds] : c.links) {
      struct stat st {};
      ASSERT_EQ(::lstat(link.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    EXPECT_EQ(Read(c.target), c.exists ? "; real\n[a]\nx=2\n" : "[a]\r\n  x=2\r\n");
    EXPECT_EQ(Get("a", "x", front), "2");
  }
}

TEST_F(IniFileTest, RefusesWhatCouldNotReadBack) {
  const std::string f = At("bad.ini");
  Put(f, "[s]\nk=v\n");
  for (const char* key : {"", "a=b", "[x", ";x", " x", "x\t", "a\nb"}) {
    EXPECT_EQ(QX_InifileWriteString("s", key, "v", f.c_str()), 0) << key;
  }
  EXPECT_EQ(QX_InifileWriteString("s", "k", "line\r\nbreak", f.c_str()), 0);
  EXPECT_EQ(QX_InifileWriteString("s\n", "k", "v", f.c_str()), 0);
  EXPECT_EQ(QX_InifileWriteString(nullptr, "k", "v", f.c_str()), 0);
  EXPECT_EQ(QX_InifileWriteString("s", "k", "v", nullptr), 0);
  EXPECT_EQ(QX_InifileRemoveKey("s", nullptr, f.c_str()), 0);
  EXPECT_EQ(Read(f), "[s]\nk=v\n");
}

TEST_F(IniFileTest, ParsesOnceAndReloadsWhenTheFileChanges) {
  const std::string f = At("reload.ini");
  Put(f, "[s]\nk=one\n");
  EXPECT_EQ(Get("s", "k", f), "one");
  const std::uint64_t loads = QX_InifileCacheStats().loads;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Get("s", "k", f), "one");
  EXPECT_EQ(QX_InifileCacheStats().loads, loads);

  // Same size, only the modification time moves.
  Put(f, "[s]\nk=two\n");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  EXPECT_EQ(Get("s", "k", f), "two");
  EXPECT_EQ(QX_InifileCacheStats().loads, loads + 1);

  // An over-long line fails the load: getters answer the default.
  Put(f, "[s]\nk=" + std::string(30000, 'x') + "\n");
  EXPECT_EQ(Get("s", "k", f), "<def>");
}

TEST_F(IniFileTest, FailedWriteIsWithdrawnFromTheCache) {
  const std::string sub = At("later");
  const std::string f = sub + "/c.ini";
  EXPECT_EQ(QX_InifileWriteString("s", "first", "1", f.c_str()), 0);  // no folder yet
  EXPECT_EQ(Get("s", "first", f), "<def>");                             // not read back
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  EXPECT_EQ(QX_InifileWriteString("s", "second", "2", f.c_str()), 1);
  EXPECT_EQ(Read(f), "[s]\r\n  second=2\r\n");                       // nor carried out later

  // Over an existing value, a removal and a section removal alike: all as before.
  ASSERT_EQ(chmod(sub.c_str(), 0500), 0);
  if (access(sub.c_str(), W_OK) != 0) {  // root writes anyway
    EXPECT_EQ(QX_InifileWriteString("s", "second", "3", f.c_str()), 0);
    EXPECT_EQ(QX_InifileRemoveKey("s", "second", f.c_str()), 0);
    EXPECT_EQ(QX_InifileWriteString("s", nullptr, nullptr, f.c_str()), 0);
    EXPECT_EQ(Get("s", "second", f), "2");
  }
  ASSERT_EQ(chmod(sub.c_str(), 0700), 0);
  EXPECT_EQ(QX_InifileWriteString("s", "third", "3", f.c_str()), 1);
  EXPECT_EQ(Read(f), "[s]\r\n  second=2\r\n  third=3\r\n");
}

TEST_F(IniFileTest, SpellingsAreFilesOfTheirOwnAndNewFilesAreSeen) {
  // Two spellings of one name are two files: each reads and writes its own values.
  const std::string lower = At("dorn.ini");
  const std::string mixed = At("Dorn.ini");
  Put(lower, "[geral]\ncodigo=C3\n");
  EXPECT_EQ(Get("geral", "codigo", lower), "C3");
  EXPECT_EQ(Get("geral", "codigo", mixed), "<def>");
  ASSERT_EQ(QX_InifileWriteString("geral", "codigo", "LOW3", mixed.c_str()), 1);
  EXPECT_EQ(Get("geral", "codigo", lower), "C3");
  EXPECT_EQ(Get("geral", "codigo", mixed), "LOW3");
  EXPECT_EQ(Read(lower), "[geral]\ncodigo=C3\n");

  // A file read while missing, then made by someone else, created, replaced or renamed into
  // place with the same size and times: the next read sees it.
  struct Step {
    const char* what;
    const char* text;
    bool by_rename;
  };
  const std::string f = At("later.ini");
  EXPECT_EQ(Get("s", "k", f), "<def>");
  for (const Step& step : {Step{"created", "[s]\nk=1\n", false},
                           Step{"replaced by rename", "[s]\nk=2\n", true},
                           Step{"replaced again", "[s]\nk=3\n", true}}) {
    SCOPED_TRACE(step.what);
    const std::string from = step.by_rename ? At("other.tmp") : f;
    Put(from, step.text);
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
    if (step.by_rename) {
      ASSERT_EQ(rename(from.c_str(), f.c_str()), 0);
    }
    EXPECT_EQ(Get("s", "k", f), std::string(1, step.text[6]));
  }
}

// Keeps the frames of the last record it saw.
struct FrameSink {
  QX_TRACESINK base{&Sink};
  std::string frames;
  static QX_RESULT Sink(const QX_TRACEMSG* r, QX_TRACESINK* s) {
    auto* self = reinterpret_cast<FrameSink*>(s);
    self->frames.clear();
    for (const QX_TRACEPART* p = r->attachments; p != nullptr; p = p->next) {
      if (std::string(p->kind) == "QX_TRACEMSG_SRC") {
        const auto* f = reinterpret_cast<const QX_TRACEMSG_SRC*>(p);
        self->frames += std::string(f->category) + ":" + f->function + " ";
      }
    }
    return QX_OK;
  }
};

TEST_F(IniFileTest, FailuresCarryTheOperationsInProgress) {
  FrameSink sink;
  ASSERT_EQ(QX_TraceRegisterSink(&sink.base), QX_OK);
  EXPECT_EQ(QX_InifileWriteString("s", "k", "v", At("no/such/dir.ini").c_str()), 0);
  QX_TraceRegisterSink(nullptr);
  EXPECT_EQ(sink.frames,
            "qxpr/inifile:QX_InifileCacheWrite qxpr/inifile:QX_InifileWriteString ");
}

TEST_F(IniFileTest, ThreadsReadAndWriteOneFile) {
  const std::string f = At("threads.ini");
  Put(f, "[s]\nbase=0\n");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
        if (QX_InifileWriteInt("s", key.c_str(), i, f.c_str()) != 1) ++failures;
        if (QX_InifileGetInt("s", key.c_str(), -1, f.c_str()) != i) ++failures;
        if (QX_InifileGetInt("s", "base", -1, f.c_str()) != 0) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string text = Read(f);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 25; ++i) {
      const std::string line = "t" + std::to_string(t) + "_" + std::to_string(i) + "=" + std::to_string(i) + "\n";
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
  }
}

TEST_F(IniFileTest, TwoProcessesWritingDifferentKeysKeepBoth) {
  const std::string f = At("procs.ini");
  Put(f, "[s]\n");
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int ok = 1;
      for (int i = 0; i < 40; ++i) {
        const std::string key = "p" + std::to_string(p) + "_" + std::to_string(i);
        ok &= QX_InifileWriteInt("s", key.c_str(), i, f.c_str());
      }
      _exit(ok == 1 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 40; ++i) {
      const std::string key = "p" + std::to_string(p) + "_" + std::to_string(i);
      EXPECT_EQ(QX_InifileGetInt("s", key.c_str(), -1, f.c_str()), i) << key;
    }
  }
}

// A scrambling codec: every byte XOR the first private byte.
QX_RESULT Xor(const QX_INIFILE_CODEC* codec, QX_BUFFER* out, QX_BUFFER* in) {
  for (std::size_t i = in->start; i < in->end; ++i) {
    const std::uint8_t c = in->data[i] ^ codec->priv[0];
    if (const QX_RESULT rc = QX_BufferAppend(out, &c, 1); rc != QX_OK) return rc;
  }
  return QX_OK;
}
QX_RESULT XorDecode(const QX_INIFILE_CODEC* codec, QX_BUFFER* out, QX_BUFFER* in, const char*) {
  return Xor(codec, out, in);
}

TEST_F(IniFileTest, CodecDecodesAndEncodesWholeFiles) {
  QX_INIFILE_CODEC codec{Xor, XorDecode, {0x5A}};
  const std::string prefix = At("coded_");
  ASSERT_EQ(QX_InifileConfigureCodecV1(prefix.c_str(), QX_INIFILE_PREFIX, &codec), QX_OK);
  const std::string f = prefix + "one.ini";
  std::string plain = "[s]\nk=secret\n";
  std::string scrambled = plain;
  for (char& c : scrambled) c = static_cast<char>(c ^ 0x5A);
  Put(f, scrambled);
  EXPECT_EQ(Get("s", "k", f), "secret");
  EXPECT_EQ(QX_InifileWriteString("s", "n", "2", f.c_str()), 1);
  std::string stored = Read(f);
  for (char& c : stored) c = static_cast<char>(c ^ 0x5A);
  EXPECT_EQ(stored, "[s]\nk=secret\nn=2\n");

  // Other paths are untouched by the prefix; removing the codec reads the raw bytes again.
  EXPECT_EQ(Get("s", "k", At("plain.ini")), "<def>");
  ASSERT_EQ(QX_InifileConfigureCodecV1(prefix.c_str(), QX_INIFILE_PREFIX, nullptr), QX_OK);
  EXPECT_EQ(Get("s", "k", f), "<def>");
}

TEST_F(IniFileTest, IdleEntriesStayBounded) {
  // Entries of other tests of this process may be alive (some hold changes that cannot be
  // written): count from here.
  const std::uint64_t before = QX_InifileCacheStats().entries;
  for (int i = 0; i < 40; ++i) {
    const std::string f = At("many" + std::to_string(i) + ".ini");
    Put(f, "[s]\nk=v\n");
    EXPECT_EQ(Get("s", "k", f), "v");
    if (i % 2 == 0) {
      EXPECT_EQ(Get("s", "k", f), "v");  // read again: a different list
    }
  }
  // At most 2 + 4 + 8 idle entries of these files stay.
  EXPECT_LE(QX_InifileCacheStats().entries, before + 14);
  QX_InifileCacheClear_internal();
  EXPECT_LE(QX_InifileCacheStats().entries, before);
}

}  // namespace
