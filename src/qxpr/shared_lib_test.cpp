/*
 * Exercises run-time library loading through QX_DllLoad, QX_DllSymbol, QX_DllFree and the
 * qxpr::SharedLibrary owner, against the system's libm and a probe library copied into the test's
 * temporary directory. The fixture saves the current directory before each test and restores it
 * afterwards, because several tests move into the temporary directory to check the own-directory
 * search. LoaderSink registers itself as the trace sink for its lifetime and keeps the category,
 * call, errno value and loader text of each failure record, so tests can compare them in order.
 * Tests that need the probe skip when the build does not name it, and the root rule runs only
 * under an effective uid of 0.
 */
#include "qxpr/shared_lib.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxpr/current_dir.h"
#include "qxpr/temp_dir_fixture.h"
#include "qxpr/trace.h"

namespace {

// The test library built beside the tests (testdata/shared_lib_probe.cpp), when the build
// names it.
#ifdef KOVRA_SHARED_LIB_PROBE
constexpr const char* kProbe = KOVRA_SHARED_LIB_PROBE;
#else
// With no probe named, PlaceProbe returns false and every test that needs the library skips
// instead of failing.
constexpr const char* kProbe = nullptr;
#endif

// A library every Linux process here can load by its bare name.
constexpr const char* kSystemLibrary = "libm.so.6";

class SharedLibTest : public qxpr::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Saved before any test body runs, so that TearDown can put the process back even after a test
    // switched into the temporary directory.
    ASSERT_EQ(QX_DirGetCurrent(cwd_.data(), cwd_.size()), QX_OK);
  }
  void TearDown() override {
    EXPECT_EQ(QX_DirSetCurrent(cwd_.data()), QX_OK);
    TempDirTest::TearDown();
  }

  // Puts a copy of the test library at `path`; false (and the test is skipped) without one.
  static bool PlaceProbe(const std::string& path) {
    if (kProbe == nullptr) return false;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // copy_file with default options fails when the target exists, so each test places the probe
    // at a given path only once.
    std::filesystem::copy_file(kProbe, path);
    return true;
  }

  // The file the loader took the symbol at `address` from.
  static std::string FileOf(void* address) {
    Dl_info info{};
    // An address the loader cannot attribute gives "", which never equals an expected path.
    return ::dladdr(address, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
  }

  std::array<char, PATH_MAX> cwd_{};
};

// Records what the loader failures trace while it is registered.
struct LoaderSink : QX_TRACESINK {
  struct Seen {
    std::string category;
    std::string call;
    int error;
    std::string message;
  };
  std::vector<Seen> seen;

  // Only failures traced while this object lives are recorded; the destructor unregisters the sink
  // by registering null.
  LoaderSink() : QX_TRACESINK{&Capture} { QX_TraceRegisterSink(this); }
  ~LoaderSink() { QX_TraceRegisterSink(nullptr); }

  static QX_RESULT Capture(const QX_TRACEMSG* record, QX_TRACESINK* sink) {
    // TraceLoader points attachments at the first member of a QX_TRACEMSG_LIBC, which is what
    // makes this cast hold for every record it emits.
    const auto* part = reinterpret_cast<const QX_TRACEMSG_LIBC*>(record->attachments);
    static_cast<LoaderSink*>(sink)->seen.push_back(
        {record->category, part->call, part->error, record->message});
    return QX_OK;
  }
};

TEST(SharedLibNameTest, DllNamesStandForLinuxLibraryFiles) {
  struct Case {
    const char* name;
    const char* file;
  };
  // ".dll" and "dir/.dll" keep their names because the stem must not be empty; "x.dll.bak" does,
  // because the suffix is only matched at the end of the last component.
  const Case cases[] = {
      {"nvpidyn.dll", "libnvpidyn.so"},
      {"aplic.win\\ComunicCnfv2.DLL", "aplic.win/libComunicCnfv2.so"},
      {"/kovra/aplic.win/sqlite3.Dll", "/kovra/aplic.win/libsqlite3.so"},
      {"libm.so.6", "libm.so.6"},
      {"dir\\libx.so", "dir/libx.so"},
      {"aplic.dll\\x", "aplic.dll/x"},  // only the last component counts
      {".dll", ".dll"},
      {"dir/.dll", "dir/.dll"},
      {"x.dll.bak", "x.dll.bak"},
  };
  std::array<char, 64> out{};
  for (const Case& c : cases) {
    ASSERT_EQ(QX_DllFileName(c.name, out.data(), out.size()), QX_OK) << c.name;
    EXPECT_STREQ(out.data(), c.file);
  }
  // "libab.so" needs 9 bytes with the NUL.
  EXPECT_EQ(QX_DllFileName("ab.dll", out.data(), 9), QX_OK);
  // With 8 bytes, PathWriter stops at the eighth character (7 + 1 >= 8), and Finish then writes
  // the NUL at offset 0, leaving "".
  EXPECT_EQ(QX_DllFileName("ab.dll", out.data(), 8), QX_ENAMETOOLONG);
  EXPECT_STREQ(out.data(), "");
  EXPECT_EQ(QX_DllFileName(nullptr, out.data(), out.size()), QX_EINVAL);
  EXPECT_EQ(QX_DllFileName("a", nullptr, 1), QX_EINVAL);
  EXPECT_EQ(QX_DllFileName("a", out.data(), 0), QX_EINVAL);
}

TEST_F(SharedLibTest, LoadsByBareNameLooksUpSymbolsAndFrees) {
  // None of these flags sets the own-directory bits, so the bare name reaches the loader unchanged
  // and goes through its system search.
  for (std::uint32_t flags :
       {0u, std::uint32_t{QX_DLL_SEARCH_SYSTEM}, std::uint32_t{QX_DLL_PLAIN}}) {
    qxpr::SharedLibrary lib;
    ASSERT_EQ(lib.Load(kSystemLibrary, flags), QX_OK) << flags;
    double (*cosine)(double) = nullptr;
    ASSERT_EQ(lib.Function("cos", &cosine), QX_OK);
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
  }

  QX_DLL dll{};
  ASSERT_EQ(QX_DllLoad(&dll, kSystemLibrary, 0), QX_OK);
  // A loaded record is refused instead of being overwritten, which would lose the handle held in
  // it.
  EXPECT_EQ(QX_DllLoad(&dll, kSystemLibrary, 0), QX_EINVAL);  // already loaded
  // Preset to a non-null value to show that QX_DllSymbol clears *address before it checks the
  // other arguments.
  void* address = &dll;
  EXPECT_EQ(QX_DllSymbol(&dll, nullptr, &address), QX_EINVAL);
  EXPECT_EQ(address, nullptr);
  EXPECT_EQ(QX_DllSymbol(&dll, "cos", nullptr), QX_EINVAL);
  EXPECT_EQ(QX_DllFree(&dll), QX_OK);
  // QX_DllFree resets the whole record, so a second free and a later lookup both see an unloaded
  // library.
  EXPECT_EQ(dll.marker, 0u);
  EXPECT_EQ(QX_DllFree(&dll), QX_EINVAL);
  EXPECT_EQ(QX_DllSymbol(&dll, "cos", &address), QX_EINVAL);
}

TEST_F(SharedLibTest, FlagsOutsideTheSearchRulesAreRefused) {
  struct Case {
    std::uint32_t flags;
    QX_RESULT expected;
  };
  // QX_DLL_PLAIN combined with anything is checked before unknown bits, so PLAIN | 0x1 gives
  // QX_ENOSYS, not QX_EINVAL.
  const Case cases[] = {
      {QX_DLL_PLAIN | QX_DLL_SEARCH_OWN_DIR, QX_ENOSYS},
      {QX_DLL_PLAIN | QX_DLL_SEARCH_SYSTEM, QX_ENOSYS},
      {QX_DLL_PLAIN | QX_DLL_SEARCH_BOTH, QX_ENOSYS},
      {QX_DLL_PLAIN | 0x1, QX_ENOSYS},
      {0x1, QX_EINVAL},
      {0x800, QX_EINVAL},
      {0x80000000, QX_EINVAL},
  };
  QX_DLL dll{};
  for (const Case& c : cases) {
    EXPECT_EQ(QX_DllLoad(&dll, kSystemLibrary, c.flags), c.expected) << std::hex << c.flags;
    EXPECT_FALSE(qxpr::DllIsLoaded(&dll));
  }
  EXPECT_EQ(QX_DllLoad(&dll, nullptr, 0), QX_EINVAL);
  EXPECT_EQ(QX_DllLoad(&dll, "", 0), QX_EINVAL);
  EXPECT_EQ(QX_DllLoad(nullptr, kSystemLibrary, 0), QX_EINVAL);
  // PATH_MAX characters plus the NUL cannot fit the PATH_MAX buffer MapFileName writes into, so
  // this fails before the loader is called.
  EXPECT_EQ(QX_DllLoad(&dll, std::string(PATH_MAX, 'x').c_str(), 0), QX_ENAMETOOLONG);
}

TEST_F(SharedLibTest, OwnDirectorySearchLoadsTheFileBesideTheCurrentDirectory) {
  if (!PlaceProbe(At("aplic.win/libkovprobe.so"))) GTEST_SKIP() << "test library not built";
  ASSERT_EQ(QX_DirSetCurrent(dir_.c_str()), QX_OK);
  // Both flags map "aplic.win\kovprobe.dll" to "aplic.win/libkovprobe.so" and join it to the
  // current directory.
  for (std::uint32_t flags : {QX_DLL_SEARCH_OWN_DIR, QX_DLL_SEARCH_BOTH}) {
    qxpr::SharedLibrary lib;
    ASSERT_EQ(lib.Load("aplic.win\\kovprobe.dll", flags), QX_OK);
    int (*answer)() = nullptr;
    ASSERT_EQ(lib.Function("kovra_probe_answer", &answer), QX_OK);
    EXPECT_EQ(answer(), 42);
    // The name was made absolute, so the library does not depend on the current directory.
    EXPECT_EQ(FileOf(reinterpret_cast<void*>(answer)), At("aplic.win/libkovprobe.so"));
  }
  // Without the own-directory rule a bare name goes through the system search, which does not
  // look in the current directory.
  ASSERT_EQ(QX_DirSetCurrent(At("aplic.win").c_str()), QX_OK);
  QX_DLL dll{};
  // The loader's text begins with "libkovprobe.so:", which LoadFailure reads as the search finding
  // no file.
  EXPECT_EQ(QX_DllLoad(&dll, "kovprobe.dll", QX_DLL_SEARCH_SYSTEM), QX_ENOENT);
  EXPECT_EQ(QX_DllLoad(&dll, "kovprobe.dll", QX_DLL_SEARCH_OWN_DIR), QX_OK);
  EXPECT_EQ(QX_DllFree(&dll), QX_OK);
}

// Run as root, a library is loaded only from where no other user could have planted or
// changed it: the file and its folder, as named and as resolved, writable by root alone.
TEST_F(SharedLibTest, RootLoadsOnlyWhatRootAloneCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rule binds a process running as root";
  const std::string pasta = At("aplic.win");
  const std::string biblioteca = pasta + "/libkovprobe.so";
  if (!PlaceProbe(biblioteca)) GTEST_SKIP() << "test library not built";
  ASSERT_TRUE(PlaceProbe(At("fora/libkovprobe.so")));
  struct Caso {
    const char* nome;
    std::function<void()> prepara;
    QX_RESULT esperado;
  };
  const auto modo = [](const std::string& p, mode_t m) { ASSERT_EQ(::chmod(p.c_str(), m), 0) << p; };
  const auto dono = [](const std::string& p, uid_t u) { ASSERT_EQ(::lchown(p.c_str(), u, -1), 0) << p; };
  const auto liga = [&](const std::string& alvo) {
    std::filesystem::remove(biblioteca);
    std::filesystem::create_symlink(alvo, biblioteca);
  };
  const uid_t outro = 65534;  // nobody
  // The cases run in order and each builds on the files left by the one before: each case that
  // needs the earlier state back (the folder's mode or owner) restores it first. Only the direct
  // folders of the file, as named and as resolved, are checked, so the temporary directory above
  // them may be anything.
  const std::vector<Caso> casos = {
      {"root's own", [] {}, QX_OK},
      {"folder writable by its group", [&] { modo(pasta, 0775); }, QX_EPERM},
      {"folder of another user", [&] { modo(pasta, 0755); dono(pasta, outro); }, QX_EPERM},
      {"file writable by others", [&] { dono(pasta, 0); modo(biblioteca, 0666); }, QX_EPERM},
      {"file of another user", [&] { modo(biblioteca, 0644); dono(biblioteca, outro); }, QX_EPERM},
      {"link to root's own", [&] { liga(At("fora/libkovprobe.so")); }, QX_OK},
      {"link into a folder others write", [&] { modo(At("fora"), 0777); }, QX_EPERM},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    c.prepara();
    QX_DLL dll{};
    EXPECT_EQ(QX_DllLoad(&dll, biblioteca.c_str(), 0), c.esperado);
    if (qxpr::DllIsLoaded(&dll)) {
      EXPECT_EQ(QX_DllFree(&dll), QX_OK);
    }
  }
}

// Two loads of one file share the loader's single copy, so a write through one reference is seen
// through the other.
TEST_F(SharedLibTest, EachReferenceIsFreedOnItsOwn) {
  const std::string path = At("libkovprobe.so");
  if (!PlaceProbe(path)) GTEST_SKIP() << "test library not built";
  auto value_of = [](qxpr::SharedLibrary& lib) {
    void* address = nullptr;
    EXPECT_EQ(QX_DllSymbol(lib.get(), "kovra_probe_value", &address), QX_OK);
    return static_cast<int*>(address);
  };
  qxpr::SharedLibrary first;
  qxpr::SharedLibrary second;
  ASSERT_EQ(first.Load(path.c_str()), QX_OK);
  ASSERT_EQ(second.Load(path.c_str()), QX_OK);
  *value_of(first) = 99;
  EXPECT_EQ(*value_of(second), 99);  // one library, two references
  ASSERT_EQ(first.Free(), QX_OK);
  EXPECT_EQ(*value_of(second), 99);  // still loaded for the second
  qxpr::SharedLibrary moved(std::move(second));
  // The moved-from owner holds a zeroed record, so its destructor frees nothing.
  EXPECT_FALSE(second.is_loaded());
  ASSERT_EQ(moved.Free(), QX_OK);
  ASSERT_EQ(first.Load(path.c_str()), QX_OK);
  // Reading 7 rather than 99 shows the data was loaded afresh, so freeing the last reference
  // really unloaded it.
  EXPECT_EQ(*value_of(first), 7);  // the last free unloaded it
}

TEST_F(SharedLibTest, FailuresAreConvertedAndTracedWithTheLoadersText) {
  Put(At("libbad.so"), "not a library");
  QX_DLL dll{};
  LoaderSink sink;
  // "missing.dll" maps to libmissing.so in the temporary directory; the path has a '/', so the
  // failed reopen supplies ENOENT.
  EXPECT_EQ(QX_DllLoad(&dll, At("missing.dll").c_str(), 0), QX_ENOENT);
  EXPECT_EQ(QX_DllLoad(&dll, At("libbad.so").c_str(), QX_DLL_SEARCH_OWN_DIR), QX_ELIBBAD);
  // The directory opens read-only, so LoadFailure finds the file there and reports the library as
  // bad.
  EXPECT_EQ(QX_DllLoad(&dll, dir_.c_str(), 0), QX_ELIBBAD);
  EXPECT_EQ(QX_DllLoad(&dll, "libkovra_no_such_library.so", 0), QX_ENOENT);
  ASSERT_EQ(QX_DllLoad(&dll, kSystemLibrary, 0), QX_OK);
  void* address = &dll;
  EXPECT_EQ(QX_DllSymbol(&dll, "kovra_no_such_symbol", &address), QX_ENOENT);
  EXPECT_EQ(address, nullptr);
  EXPECT_EQ(QX_DllFree(&dll), QX_OK);

  // Five records: the four failed loads and the failed lookup; successful calls trace nothing.
  ASSERT_EQ(sink.seen.size(), 5u);
  const struct {
    const char* call;
    int error;
    std::string named;  // the loader's text names the object it failed on
  } expected[] = {
      {"dlopen", ENOENT, At("libmissing.so")},
      {"dlopen", ELIBBAD, At("libbad.so")},
      {"dlopen", ELIBBAD, dir_},
      {"dlopen", ENOENT, "libkovra_no_such_library.so"},
      {"dlsym", ENOENT, "kovra_no_such_symbol"},
  };
  for (std::size_t i = 0; i < sink.seen.size(); ++i) {
    EXPECT_EQ(sink.seen[i].category, "qxpr/utildll");
    EXPECT_EQ(sink.seen[i].call, expected[i].call);
    EXPECT_EQ(sink.seen[i].error, expected[i].error);
    // The message is the loader's own text, which names the file or symbol it failed on.
    EXPECT_NE(sink.seen[i].message.find(expected[i].named), std::string::npos)
        << sink.seen[i].message;
  }
}

}  // namespace
