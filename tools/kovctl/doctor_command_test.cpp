/*
 * Tests RunDoctor and RunDoctorCommand against installations laid out in a temporary folder by the
 * real installer commands. SetUp gives each test its own queue namespace and an empty key-store
 * variable, so the key store lives under the root. It also points the qlen check at a temporary
 * file holding 512 and sets no free-space minimum. One RSA key is made for the whole suite and
 * copied into each root. The table test plants one fault per case and expects its message and
 * exactly one problem. Further tests cover a read-only mount in a child namespace, a root owned by
 * a uid no user has, and command-line parsing with KOVRA_DIR.
 */
#include "kovctl/doctor_command.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "basico/queue_channel.h"
#include "biblkovra/msg_queue.h"
#include "biblkovra/msg_queue_address.h"
#include "kovctl/instalacao_command.h"
#include "kovctl/prods_command.h"
#include "protection/os_key_store.h"
#include "qxpr/environment.h"
#include "qxpr/temp_dir_fixture.h"
#include "siteconf/company_file.h"

namespace {

namespace fs = std::filesystem;

class DoctorCommandTest : public qxpr::testing::TempDirTest {
 protected:
  // One key store's key for the whole suite: making an RSA key takes a while.
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "kovra_doctor_key_XXXXXX").string();
    // mkdtemp fills in the X's of the template in place, so `tmpl` then holds the folder's name.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    key_dir_ = tmpl;
    ASSERT_EQ(QX_KeyStoreCreate(key_dir_.c_str(), QX_KEYSTORE_DATA_KEY), QX_OK);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(key_dir_, ignored);
  }

  void SetUp() override {
    TempDirTest::SetUp();
    // Queues of the test's own, and the key store under each root.
    static int counter = 0;
    // The pid and the counter together give a namespace that no other process and no earlier test
    // in this process uses.
    const std::string ns = "doctor" + std::to_string(::getpid()) + "." + std::to_string(counter++);
    ASSERT_EQ(QX_EnvSet(biblkovra::kQueueNamespaceVariable, ns.c_str()), QX_OK);
    // An empty value makes KeyStoreDir fall back to `<root>/keystore`, where MakeGood puts the
    // key.
    ASSERT_EQ(QX_EnvSet(QX_KEYSTORE_DIR_ENV, ""), QX_OK);
    settings_.max_dgram_qlen_file = At("max_dgram_qlen");
    // 512 equals kDoctorMinDgramQlen, the smallest value that passes.
    Put(settings_.max_dgram_qlen_file, "512\n");
    // Zero means the free space of the machine running the tests never fails a case.
    settings_.min_free_log_bytes = 0;
  }

  // Lays out a sound installation at `root` the way an installer does: kovctl instalacao, the
  // key store's key, one company file and prods.db.
  static void MakeGood(const std::string& root) {
    std::ostringstream out;
    std::ostringstream err;
    const std::vector<std::string_view> criar{"criar", root};
    ASSERT_EQ(kovctl::RunInstalacaoCommand(criar, out, err), kovctl::kExitOk) << err.str();
    const std::string keystore = root + "/keystore";
    ASSERT_EQ(::mkdir(keystore.c_str(), 0700), 0);
    // The suite's key is copied rather than made for each root, since making an RSA key is slow.
    fs::copy_file(key_dir_ + "/Kovra.Dados.pem", keystore + "/Kovra.Dados.pem");
    // The copy is set to 0600, the mode the key store's key must have.
    ASSERT_EQ(::chmod((keystore + "/Kovra.Dados.pem").c_str(), 0600), 0);
    ASSERT_EQ(BK_EmpresaCnfCria((root + "/config").c_str(), "LOJA0001", nullptr, false), QX_OK);
    const std::vector<std::string_view> prods{"criar", root};
    ASSERT_EQ(kovctl::RunProdsCommand(prods, out, err), kovctl::kExitOk) << err.str();
  }

  int Doctor(const std::string& root) {
    // The stream is cleared so each call's output is compared on its own.
    out_.str("");
    return kovctl::RunDoctor(root, settings_, out_);
  }

  static std::string key_dir_;
  kovctl::DoctorSettings settings_;
  std::ostringstream out_;
};

std::string DoctorCommandTest::key_dir_;

TEST_F(DoctorCommandTest, ASoundInstallationPassesAndARunningHubIsOnlyInformation) {
  const std::string root = At("raiz");
  MakeGood(root);
  ASSERT_EQ(Doctor(root), kovctl::kExitOk) << out_.str();
  EXPECT_EQ(out_.str(), "kovctl doctor: " + root + ": no problems found\n");

  // A reader on the hub's request queue is a hub running on these queues.
  QX_MSGQUEUE* hub = nullptr;
  // Creating the request queue the doctor tries to open stands in for a running hub; the doctor
  // must report it as info and still exit kExitOk.
  ASSERT_EQ(QX_MsgQueueCreate(&hub, "Kovra/queues/pdvwr.95", basico::kFlagsFila), QX_OK);
  EXPECT_EQ(Doctor(root), kovctl::kExitOk) << out_.str();
  EXPECT_NE(out_.str().find("info: Kovra/queues/pdvwr.95: a hub is running"), std::string::npos)
      << out_.str();
  EXPECT_EQ(QX_MsgQueueClose(hub), QX_OK);
}

// Each case plants one problem in a sound installation; the doctor names it with its remedy.
TEST_F(DoctorCommandTest, FindsEachProblemPlantedInAnInstallation) {
  struct Case {
    std::string name;
    std::function<void(const std::string& root, kovctl::DoctorSettings& settings)> plant;
    std::string says;  // after "<root>/", or the whole text when it begins with '!'
  };
  // Wrapped in a lambda so a failed chmod is reported with the path it was given.
  const auto chmod = [](const std::string& path, mode_t mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  };
  const auto rewrite_byte = [](const std::string& path, std::streamoff at, char value) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(at);
    file.put(value);
    ASSERT_TRUE(file.good()) << path;
  };
  // Each case leaves every other part of the installation sound. The company_version case zeroes
  // byte 1 of a file whose first two bytes hold 272, leaving 16. The k3_damaged case writes 2
  // bytes where 384 are required. The k2_missing case plants only a 16-byte K1.
  const std::vector<Case> cases = {
      {"missing_folder", [](const auto& r, auto&) { fs::remove_all(r + "/audit"); },
       "audit: missing (No such file or directory) — kovctl instalacao criar "},
      {"folder_mode", [&](const auto& r, auto&) { chmod(r + "/tmp", 0777); },
       "tmp: mode 0777, must be 0750 — chmod 750 "},
      {"queue_key_mode", [&](const auto& r, auto&) { chmod(r + "/config/queue.key", 0644); },
       "config/queue.key: mode 0644, must be 0600 — chmod 600 "},
      {"queue_key_size", [](const auto& r, auto&) { fs::resize_file(r + "/config/queue.key", 5); },
       "config/queue.key: damaged: 5 bytes, must be 32 — stop every process"},
      {"no_keystore", [](const auto& r, auto&) { fs::remove_all(r + "/keystore"); },
       "keystore/Kovra.Dados.pem: the key store's key is missing"},
      {"k2_missing", [](const auto& r, auto&) { Put(r + "/etc/K1.329.bin", std::string(16, 'k')); },
       "etc/K2.329.bin: missing while etc/K1.329.bin exists"},
      {"k3_damaged", [](const auto& r, auto&) { Put(r + "/srv/K3.329.bin", "k3"); },
       "srv/K3.329.bin: damaged: 2 bytes, must be 384"},
      {"no_conflog", [](const auto& r, auto&) { fs::remove(r + "/config/conflog.ini"); },
       "config/conflog.ini: missing — kovctl instalacao criar "},
      {"turnover",
       [](const auto& r, auto&) {
         // Hour 24 exceeds 23, so the hub would replace this setting with its default.
         Put(r + "/config/kovracfg.ini", "[HoraTransicao]\nMirvak=246000\n");
       },
       "config/kovracfg.ini: [HoraTransicao] Mirvak=246000 is not a time hhmmss; the hub uses "
       "060000 instead"},
      {"qlen", [](const auto&, auto& s) { Put(s.max_dgram_qlen_file, "10\n"); },
       "!net.unix.max_dgram_qlen: 10, must be at least 512"},
      {"company_short",
       [](const auto& r, auto&) { fs::resize_file(r + "/config/LOJA0001.cnf", 100); },
       "config/LOJA0001.cnf: not read by the hub: 100 bytes, format version 272"},
      {"company_version",
       [&](const auto& r, auto&) { rewrite_byte(r + "/config/LOJA0001.cnf", 1, 0); },
       "config/LOJA0001.cnf: not read by the hub: 689 bytes, format version 16 "},
      {"no_company", [](const auto& r, auto&) { fs::remove(r + "/config/LOJA0001.cnf"); },
       "config: no company file <code>.cnf"},
      {"prods_level",
       [](const auto& r, auto&) {
         // The database is rebuilt with `--patch 12`, one level below the 13 the message shows.
         fs::remove(r + "/config/prods/prods.db");
         std::ostringstream out;
         const std::vector<std::string_view> args{"criar", r, "--patch", "12"};
         ASSERT_EQ(kovctl::RunProdsCommand(args, out, out), kovctl::kExitOk) << out.str();
       },
       "config/prods/prods.db: schema level (table PATCH) missing or below 13"},
      {"prods_not_db",
       [](const auto& r, auto&) {
         // The database's side files are removed too, so only the planted non-database is opened.
         for (const char* s : {"", "-wal", "-shm"}) fs::remove(r + "/config/prods/prods.db" + s);
         Put(r + "/config/prods/prods.db", std::string(4096, 'x'));
       },
       "config/prods/prods.db: is not a database"},
      {"protector_library",
       [](const auto& r, auto&) {
         fs::create_directory(r + "/config/voltage");
         // With no HabilitaPipe the 32-bit path is used. It maps to
         // `<root>/aplic.win/libnvpidyn.so`, which the installation does not hold, so the library
         // is reported missing.
         Put(r + "/config/voltage/voltage.ini",
             "[Geral]\nHabilita=1\nLibraryPath32=/kovra/./aplic.win/libnvpidyn.so\n");
       },
       "config/voltage/voltage.ini: the protector library '"},
      {"log_space",
       [](const auto&, auto& s) { s.min_free_log_bytes = std::numeric_limits<std::uint64_t>::max(); },
       "log: "},
  };
  // A copy of the sound settings is kept, since the qlen and log_space cases change `settings_`.
  const kovctl::DoctorSettings sound = settings_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = At(c.name);
    MakeGood(root);
    settings_ = sound;
    // The qlen case overwrites the shared qlen file, so it is written back before each case.
    Put(settings_.max_dgram_qlen_file, "512\n");
    c.plant(root, settings_);
    EXPECT_EQ(Doctor(root), kovctl::kExitFailure) << out_.str();
    // A leading '!' marks a message that is not about a path under the root.
    const std::string says = c.says.starts_with("!") ? c.says.substr(1) : root + "/" + c.says;
    EXPECT_NE(out_.str().find(says), std::string::npos) << "want: " << says << "\n" << out_.str();
    // Exactly one problem: the planted fault must not lead to a second report.
    EXPECT_NE(out_.str().find("kovctl doctor: " + root + ": 1 problem found"), std::string::npos)
        << out_.str();
  }
  // After the loop, `out_` holds the last case, log_space. Its full message is checked here
  // because the folder part alone is short.
  EXPECT_NE(out_.str().find("MB free for the transaction log, below"), std::string::npos);
}

// A root on a read-only file system: the test makes one in a mount namespace of a child
// process of its own (as root, or through a user namespace), and skips where neither is allowed.
TEST_F(DoctorCommandTest, SaysWhenTheRootIsOnAReadOnlyFileSystem) {
  const std::string root = At("raiz");
  MakeGood(root);
  std::array<int, 2> pipe_fds{};
  ASSERT_EQ(::pipe(pipe_fds.data()), 0);
  // The child's exit status that means the read-only mount could not be made, so the test skips
  // instead of failing.
  constexpr int kCannotMount = 77;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    const auto say = [&](const std::string& text) {
      const ssize_t ignored = ::write(pipe_fds[1], text.data(), text.size());
      (void)ignored;
    };
    const auto map = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) ==
                                     static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    // As root, a new mount namespace is enough. Otherwise a user namespace maps the caller's uid
    // and gid to 0, and writing "deny" to setgroups is required before an unprivileged process may
    // write gid_map.
    bool ok = uid == 0 ? ::unshare(CLONE_NEWNS) == 0
                       : ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
                             map("/proc/self/setgroups", "deny") &&
                             map("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                             map("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    // Mounts are made private first so the remount does not reach the parent's namespace. The root
    // is then bound onto itself and remounted read-only.
    ok = ok && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    if (!ok) {
      say(std::string("cannot make a read-only mount here: ") + std::strerror(errno));
      ::_exit(kCannotMount);
    }
    std::ostringstream out;
    // The doctor runs inside the namespace, and its output travels to the parent through the pipe.
    // _exit skips the atexit handlers the test framework set up in the parent.
    const int rc = kovctl::RunDoctor(root, settings_, out);
    say(out.str());
    ::_exit(rc);
  }
  ::close(pipe_fds[1]);
  std::string said;
  std::array<char, 4096> buf{};
  // read returns 0 only when every write end is closed; the child's end closes when it exits.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf.data(), buf.size())) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << std::strerror(errno);
    said.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The child's failure message is passed to the skip so the reason shows in the results.
  if (WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << said;
  EXPECT_EQ(WEXITSTATUS(status), kovctl::kExitFailure) << said;
  // A read-only root is counted as a problem, but CheckRoot still returns true for it.
  EXPECT_NE(said.find(root + ": is on a read-only file system"), std::string::npos) << said;
}

// A root left to a user id no user has (the service user made again): the root cause is said
// once, alone, not as one fault for each file under it.
TEST_F(DoctorCommandTest, ARootOfAUserIdNoUserHasIsTheOneProblem) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing files to another user id needs root";
  const std::string root = At("raiz");
  MakeGood(root);
  // Counting up from 54321 finds the first uid with no passwd entry on this machine.
  uid_t orphan = 54321;
  while (::getpwuid(orphan) != nullptr) ++orphan;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // lchown changes symbolic links themselves rather than their targets.
    ASSERT_EQ(::lchown(entry.path().c_str(), orphan, orphan), 0) << entry.path();
  }
  ASSERT_EQ(::lchown(root.c_str(), orphan, orphan), 0);
  EXPECT_EQ(Doctor(root), kovctl::kExitFailure);
  // The whole output is compared: one problem, its info line and the summary, so no other check
  // ran.
  EXPECT_EQ(out_.str(), root + ": belongs to user id " + std::to_string(orphan) +
                            ", which no user has (a service user made again gets another id) — "
                            "chown -R kovra:kovra " + root + " (the hub runs as the kovra user)\n"
                            "info: " + root + ": the other checks wait until the root is mended\n"
                            "kovctl doctor: " + root + ": 1 problem found\n");
}

// The command line: the root from --root, else KOVRA_DIR; usage mistakes; a root that is not.
TEST_F(DoctorCommandTest, CommandLineAndAMissingRoot) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string says;  // in what is printed on either stream
  };
  const std::string missing = At("nenhuma");
  // The first seven cases pass the root or a mistake explicitly. The last two pass nothing, so the
  // root comes from KOVRA_DIR, which names a folder that does not exist.
  const std::vector<Case> cases = {
      {{"--help"}, kovctl::kExitOk, "usage: kovctl doctor [--root R]"},
      {{"--root"}, kovctl::kExitUsage, "--root needs a value"},
      {{"--root="}, kovctl::kExitUsage, "--root needs a folder"},
      {{"--raiz", missing}, kovctl::kExitUsage, "unexpected argument '--raiz'"},
      {{"--root", missing, "--root", missing}, kovctl::kExitUsage, "unexpected argument"},
      {{"--root", missing},
       kovctl::kExitFailure,
       missing + " (--root): the installation root does not exist — kovctl instalacao criar " +
           missing},
      {{"--root=" + missing}, kovctl::kExitFailure, missing + ": 1 problem found"},
      {{}, kovctl::kExitFailure, "kovctl doctor: " + At("por_ambiente") + ": 1 problem found"},
      {{}, kovctl::kExitFailure, At("por_ambiente") + " (KOVRA_DIR): the installation root"},
  };
  std::array<char, 4096> saved{};
  // The current KOVRA_DIR is saved so it can be put back after the cases.
  const bool had_root = QX_EnvGet("KOVRA_DIR", saved.data(), saved.size()) == QX_OK;
  ASSERT_EQ(QX_EnvSet("KOVRA_DIR", At("por_ambiente").c_str()), QX_OK);
  for (const Case& c : cases) {
    const std::vector<std::string_view> args(c.args.begin(), c.args.end());
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(kovctl::RunDoctorCommand(args, out, err), c.exit) << ::testing::PrintToString(c.args);
    EXPECT_NE((out.str() + err.str()).find(c.says), std::string::npos)
        << ::testing::PrintToString(c.args) << ": " << out.str() << err.str();
  }
  // The saved value is restored, or nullptr is passed when there was none.
  EXPECT_EQ(QX_EnvSet("KOVRA_DIR", had_root ? saved.data() : nullptr), QX_OK);
}

}  // namespace
