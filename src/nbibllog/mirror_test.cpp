// The mirror on files in a temporary installation root: the switch, the company field, the
// diversion to the temporary file and the merge back, the reports, and the log's hook.
#include "nbibllog/mirror.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "basico/root_dir_fixture.h"
#include "basico/audit.h"
#include "basico/kovra_path.h"
#include "basico/status_message.h"
#include "nbibllog/log_context.h"
#include "nbibllog/mirror_record.h"
#include "nbibllog/mirror_state.h"
#include "nbibllog/mirror_test_fixture.h"
#include "qxpr/current_dir.h"
#include "qxpr/temp_dir_fixture.h"
#include "qxpr/trace.h"

namespace {

using nbibllog::MirrorState;
using nbibllog::mirror_testing::FastOptions;
using nbibllog::mirror_testing::Key;
using nbibllog::mirror_testing::kExt;
using nbibllog::mirror_testing::kType;
using nbibllog::mirror_testing::kWhole;
using nbibllog::mirror_testing::LetHandlesNotice;
using nbibllog::mirror_testing::Main;
using nbibllog::mirror_testing::Reports;
using nbibllog::mirror_testing::Strings;
using nbibllog::mirror_testing::Today;

using MirrorTest = nbibllog::mirror_testing::MirrorFixture;

TEST_F(MirrorTest, SwitchComesFromTheInstanceSectionElseTheCommonOne) {
  struct Case {
    const char* ini;
    bool fallback;
    bool expected;
  } cases[] = {
      {"[EspelhoLog_0329]\nGeraEspelhoLog=0\n[EspelhoLog]\nGeraEspelhoLog=1\n", false, false},
      {"[EspelhoLog_0329]\nGeraEspelhoLog=-1\n[EspelhoLog]\nGeraEspelhoLog=1\n", false, true},
      {"[EspelhoLog_0329]\nGeraEspelhoLog=2\n[EspelhoLog]\nGeraEspelhoLog=0\n", false, true},
      {"[EspelhoLog_0001]\nGeraEspelhoLog=1\n", false, false},  // another instance's section
      {"", true, true},                                          // absent: the start value
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    Put(At("config/kovra.ini"), c.ini);
    EXPECT_EQ(nbibllog::ReadMirrorEnabled(kType, c.fallback), c.expected);
  }
  // Switched off at start: nothing is written, and the log is told all is well.
  Put(At("config/kovra.ini"), "[EspelhoLog_0329]\nGeraEspelhoLog=0\n");
  Start();
  EXPECT_EQ(Write("off"), QX_OK);
  EXPECT_FALSE(std::filesystem::exists(ExportFile()));
  EXPECT_TRUE(std::filesystem::is_directory(At("espelho.log")));
}

TEST_F(MirrorTest, CompanyFieldHoldsTheCompanyOrItsGroup) {
  struct Case {
    const char* company;
    int flag;
    QX_RESULT lookup;
    const char* group;
    std::string field;  // the 8 bytes at offset 54
  } cases[] = {
      {"LOJA0001", 1, QX_OK, "GRUPO1", std::string("LOJA0001", 8)},      // mirror flag set
      {"LOJA0002", 0, QX_OK, "GRUPO1", std::string("GRUPO1\0\0", 8)},  // six-character group
      {"LOJA0003", 0, QX_ENODATA, "", std::string("LOJA0003", 8)},       // no group
      {"LOJA0004", 0, QX_EIO, "", std::string("LOJA0004", 8)},           // lookup failed
  };
  static const Case* current = nullptr;
  static int lookups;
  lookups = 0;
  nbibllog::MirrorOptions o = FastOptions();
  o.group = [](int rede, const char* empresa, char* grupo) -> QX_RESULT {
    EXPECT_EQ(rede, kType);
    EXPECT_STREQ(empresa, current->company);
    std::strcpy(grupo, current->group);
    ++lookups;
    return current->lookup;
  };
  Start(o);
  std::size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.company);
    current = &c;
    for (int n = 0; n < 2; ++n) {  // the second record asks the configuration no more
      ASSERT_EQ(mirror_->Mirror(kType, kWhole, Key(c.company, "020001"), Main("r"), kExt, 0,
                                c.flag),
                QX_OK);
      EXPECT_EQ(Read(ExportFile()).substr(at + nbibllog::kMirrorOffCompany, 8), c.field);
      at += 68 + 735;
    }
  }
  EXPECT_EQ(lookups, 3);
}

// Holds the byte-0 lock of `path` in a child process until Release().
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_len = 1;
      const bool locked = fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0;
      if (write(ready[1], locked ? "1" : "0", 1) != 1) _exit(1);
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c = '0';
    locked_ = read(ready[0], &c, 1) == 1 && c == '1';
    close(ready[0]);
  }
  ~LockHolder() { Release(); }
  bool locked() const { return locked_; }
  void Release() {
    if (pid_ <= 0) return;
    close(release_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

TEST_F(MirrorTest, LockHeldElsewhereDivertsUntilTheMergeBringsTheRecordsBack) {
  Start();
  ASSERT_EQ(Write("before"), QX_OK);
  LockHolder holder(ExportFile());
  ASSERT_TRUE(holder.locked());

  // The first record waits for the lock, gives up, and goes to the temporary file with the
  // next ones (a merge tried while the lock is still held fails and diverts them again).
  EXPECT_EQ(Write("held1"), QX_OK);
  EXPECT_EQ(Write("held2"), QX_OK);
  EXPECT_EQ(Names(ExportFile()), Strings{"before"});
  EXPECT_EQ(Names(TempFile()), (Strings{"held1", "held2"}));
  const Strings reports = Reports::Take();
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[0], "audit 17 Erro QX_EACCES lock log exportacao");
  EXPECT_EQ(reports[1], "record C " + std::to_string(68 + 735));
  EXPECT_EQ(reports[2], "status Erro QX_EACCES lock log exportacao");

  holder.Release();
  ASSERT_TRUE(Await(nbibllog::kMirrorReadyToMerge));
  ASSERT_EQ(Write("after"), QX_OK);
  EXPECT_EQ(Names(ExportFile()), (Strings{"before", "held1", "held2", "after"}));
  EXPECT_FALSE(std::filesystem::exists(TempFile()));
  EXPECT_EQ(mirror_->diversion(), nbibllog::kMirrorNormal);
}

TEST_F(MirrorTest, OnlyTodaysTemporaryFileIsMergedAndAtStartItComesFirst) {
  // Today's temporary file from a run before, and one of an earlier day.
  std::filesystem::create_directories(At("tmp/espelho/0329"));
  {
    Start();
    ASSERT_EQ(mirror_->diversion(), nbibllog::kMirrorNormal);
    ASSERT_EQ(Write("old1"), QX_OK);
    ASSERT_EQ(Write("old2"), QX_OK);
    mirror_.reset();
  }
  std::filesystem::rename(ExportFile(), TempFile());
  std::filesystem::copy_file(TempFile(), TempFile("20000101"));
  LetHandlesNotice();

  Start();
  EXPECT_EQ(mirror_->diversion(), nbibllog::kMirrorReadyToMerge);
  ASSERT_EQ(Write("new"), QX_OK);
  EXPECT_EQ(Names(ExportFile()), (Strings{"old1", "old2", "new"}));
  EXPECT_FALSE(std::filesystem::exists(TempFile()));
  EXPECT_EQ(Names(TempFile("20000101")), (Strings{"old1", "old2"}));
  ASSERT_EQ(Write("next"), QX_OK);
  EXPECT_EQ(Names(ExportFile()), (Strings{"old1", "old2", "new", "next"}));
  EXPECT_TRUE(std::filesystem::exists(TempFile("20000101")));
}

TEST_F(MirrorTest, UnreachableExportFolderLosesNothing) {
  // A regular file where the export folder should be: the export file cannot be opened.
  Start();
  std::filesystem::remove(At("espelho.log"));
  Put(At("espelho.log"), "not a folder");
  EXPECT_EQ(Write("a"), QX_OK);
  EXPECT_EQ(Write("b"), QX_OK);
  EXPECT_EQ(mirror_->diversion(), nbibllog::kMirrorDiverted);
  EXPECT_EQ(Names(TempFile()), (Strings{"a", "b"}));
  const Strings reports = Reports::Take();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0], "audit 17 Erro QX_ENOTDIR na abertura de log exportacao");
  EXPECT_EQ(reports[1].substr(0, 9), "record A ");

  // While the folder stays unreachable the retry thread keeps checking and does not merge.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(mirror_->diversion(), nbibllog::kMirrorDiverted);

  std::filesystem::remove(At("espelho.log"));
  std::filesystem::create_directory(At("espelho.log"));
  ASSERT_TRUE(Await(nbibllog::kMirrorReadyToMerge));
  ASSERT_EQ(Write("c"), QX_OK);
  EXPECT_EQ(Names(ExportFile()), (Strings{"a", "b", "c"}));
  EXPECT_FALSE(std::filesystem::exists(TempFile()));
}

// The mirror record `Write(name)` would append, built here for another process to append.
std::string RecordOf(const std::string& name) {
  const std::vector<std::uint8_t> main = Main(name);
  nbibllog::MirrorRecordInput in;
  in.type = kType;
  in.date = "20240102";
  in.company = "LOJA0001";
  in.nsu = "020001";
  in.main = main;
  in.extension = kExt;
  in.regions = kWhole;
  std::array<std::uint8_t, nbibllog::kMirrorRecordMax> buffer;
  const std::size_t size = nbibllog::BuildMirrorRecord(in, buffer);
  return std::string(reinterpret_cast<const char*>(buffer.data()), size);
}

// Another program of the platform: a child process that appends `records` to `path`, each
// under the byte-0 lock on a descriptor opened for appending, as every writer of the export
// file does. Only system calls run in the child. True when the child appended them all.
bool AppendElsewhere(const std::string& path, const std::vector<std::string>& records) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    bool ok = fd >= 0;
    for (const std::string& r : records) {
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_len = 1;
      ok = ok && fcntl(fd, F_OFD_SETLKW, &fl) == 0;
      ok = ok && write(fd, r.data(), r.size()) == static_cast<ssize_t>(r.size());
      fl.l_type = F_UNLCK;
      ok = ok && fcntl(fd, F_OFD_SETLK, &fl) == 0;
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST_F(MirrorTest, ExportFileBackAfterADiversionTakesEveryLaterRecordAtItsEnd) {
  Start();
  ASSERT_EQ(Write("before"), QX_OK);
  // The export folder is moved away and a file put in its place: the export file cannot be
  // opened and records are diverted.
  std::filesystem::rename(At("espelho.log"), At("espelho.old"));
  Put(At("espelho.log"), "not a folder");
  LetHandlesNotice();
  ASSERT_EQ(Write("a"), QX_OK);
  ASSERT_EQ(Write("b"), QX_OK);
  ASSERT_EQ(mirror_->diversion(), nbibllog::kMirrorDiverted);

  // The folder comes back with the export file in it; the retry thread opens the file to see
  // that it is reachable, and the next record merges the diverted ones first.
  std::filesystem::remove(At("espelho.log"));
  std::filesystem::rename(At("espelho.old"), At("espelho.log"));
  ASSERT_TRUE(Await(nbibllog::kMirrorReadyToMerge));
  ASSERT_EQ(Write("c"), QX_OK);
  EXPECT_FALSE(std::filesystem::exists(TempFile()));
  ASSERT_EQ(Write("d"), QX_OK);
  EXPECT_EQ(Names(ExportFile()), (Strings{"before", "a", "b", "c", "d"}));

  // Another process appends to the same export file between this one's records, then both
  // append at once.
  ASSERT_TRUE(AppendElsewhere(ExportFile(), {RecordOf("k1")}));
  ASSERT_EQ(Write("e"), QX_OK);
  ASSERT_TRUE(AppendElsewhere(ExportFile(), {RecordOf("k2")}));
  ASSERT_EQ(Write("f"), QX_OK);
  EXPECT_EQ(Names(ExportFile()), (Strings{"before", "a", "b", "c", "d", "k1", "e", "k2", "f"}));

  std::vector<std::string> theirs;
  for (int i = 0; i < 20; ++i) theirs.push_back(RecordOf("x" + std::to_string(i)));
  std::thread other([&] { EXPECT_TRUE(AppendElsewhere(ExportFile(), theirs)); });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Write("y" + std::to_string(i)), QX_OK);
  other.join();
  const Strings all = Names(ExportFile());
  ASSERT_EQ(all.size(), 9u + 40u);
  Strings x, y;  // each process's records, in the order they were written
  for (std::size_t i = 9; i < all.size(); ++i) (all[i][0] == 'x' ? x : y).push_back(all[i]);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(x.at(i), "x" + std::to_string(i));
    EXPECT_EQ(y.at(i), "y" + std::to_string(i));
  }
}

// Files of this process may not grow past `bytes` while it lives (a full disk).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit l = saved_;
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(MirrorTest, FullDiskKeepsNoPartialRecordAndLosesNothing) {
  Start();
  for (const char* name : {"first1", "first2", "first3"}) ASSERT_EQ(Write(name), QX_OK);
  const std::uintmax_t three = std::filesystem::file_size(ExportFile());
  const std::uintmax_t one = three / 3;
  {
    // Room for half a record more in the export file, for three in the temporary file.
    FileSizeLimit limit(three + one / 2);
    EXPECT_EQ(Write("second"), QX_OK);
    EXPECT_EQ(std::filesystem::file_size(ExportFile()), three);  // cut back: no partial record
    EXPECT_EQ(Names(TempFile()), Strings{"second"});
    const Strings reports = Reports::Take();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0], "audit 17 Erro QX_EFBIG write log exportacao");

    // A merge that cannot append leaves both files as they were and the record waits too.
    ASSERT_TRUE(Await(nbibllog::kMirrorReadyToMerge));
    EXPECT_EQ(Write("third"), QX_OK);
    EXPECT_EQ(std::filesystem::file_size(ExportFile()), three);
    EXPECT_EQ(Names(TempFile()), (Strings{"second", "third"}));
  }
  ASSERT_TRUE(Await(nbibllog::kMirrorReadyToMerge));
  ASSERT_EQ(Write("fourth"), QX_OK);
  EXPECT_EQ(Names(ExportFile()),
            (Strings{"first1", "first2", "first3", "second", "third", "fourth"}));
  EXPECT_FALSE(std::filesystem::exists(TempFile()));
}

TEST_F(MirrorTest, TemporaryFileWithForeignBytesIsMergedUpToThemAndSetAside) {
  {
    Start();
    ASSERT_EQ(Write("kept1"), QX_OK);
    ASSERT_EQ(Write("kept2"), QX_OK);
    mirror_.reset();
  }
  const std::string records = Read(ExportFile());
  std::filesystem::create_directories(At("tmp/espelho/0329"));
  struct Case {
    const char* name;
    std::string tail;
  } cases[] = {
      {"record cut short", records.substr(0, 100)},
      {"foreign bytes", std::string(80, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(ExportFile());
    std::filesystem::remove(TempFile() + ".bad");
    Put(TempFile(), records + c.tail);
    LetHandlesNotice();
    Start();
    ASSERT_EQ(Write("new"), QX_OK);
    EXPECT_EQ(Names(ExportFile()), (Strings{"kept1", "kept2", "new"}));
    EXPECT_FALSE(std::filesystem::exists(TempFile()));
    EXPECT_EQ(Read(TempFile() + ".bad"), records + c.tail);  // whole, for the operator
    const Strings reports = Reports::Take();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0], "audit 17 Log exportacao temporario com registro invalido guardado como " +
                              std::string(BK_KovraPath(("/kovra/./tmp/espelho/0329/" + Today() +
                                                        ".log.bad").c_str())));
    mirror_.reset();
  }
}

// The log's side: contexts, definitions and the regions a context hands to the mirror.
int HasExtension(const void*) { return 1; }

QX_LogDefinicao Definition() {
  QX_LogDefinicao d{};
  d.nome = "dat";
  d.tamanho_principal = 214;
  d.marca_extensao = "329";
  d.tamanho_extensao = 521;
  d.offset_indice_extensao = 99;
  d.tem_extensao = HasExtension;
  d.tipo = kType;
  d.embaralhado_principal = {-1, 0};
  d.embaralhado_extensao = {-1, 0};
  for (auto& c : d.campos) c = {-1, 0};
  for (auto& p : d.pares) p = {{-1, 0}, {-1, 0}};
  d.campos[0] = {185, 9};
  return d;
}

class MirrorLogTest : public MirrorTest {
 protected:
  void SetUp() override {
    MirrorTest::SetUp();
    Put(At("config/conflog.ini"), "[Log]\nPathLogsKovra=" + At("log") +
                                      "\n[LogFlex]\nHabilitaModo500K=0\nHabilitaModoTronco=0\n");
    ASSERT_EQ(QX_LogInicializa(&ctx_), QX_OK);
    const QX_LogDefinicao d = Definition();
    ASSERT_EQ(QX_LogDefineEstrutura(ctx_, &d, sizeof d), QX_OK);
  }
  void TearDown() override {
    if (previous_ != nullptr) QX_LogDefineEspelho(previous_);  // the hook a test replaced
    if (ctx_ != nullptr) QX_LogFinaliza(&ctx_);
    MirrorTest::TearDown();
  }
  std::vector<std::pair<int, int>> HeldRegions() const {
    std::vector<std::pair<int, int>> v;
    for (const nbibllog::ExportRegion& r : ctx_->def.export_regions) v.emplace_back(r.offset, r.length);
    return v;
  }

  QX_LogContexto* ctx_ = nullptr;
  QX_LOG_ESPELHO previous_ = nullptr;
};

using RegionList = std::vector<std::pair<int, int>>;

TEST_F(MirrorLogTest, FirstDefinitionStartsTheMirrorAndInstallsItsHook) {
  // The definition above started the process's mirror (once per process) with its hook.
  EXPECT_EQ(nbibllog::MirrorStart(1), QX_OK);
  previous_ = QX_LogDefineEspelho(nullptr);
  EXPECT_EQ(previous_, &nbibllog::MirrorProcessHook);
}

TEST_F(MirrorLogTest, InsertAndRewriteReachTheExportFileWithTheContextsRegions) {
  static MirrorState* target = nullptr;
  Start();
  target = mirror_.get();
  previous_ = QX_LogDefineEspelho([](QX_LogContexto* c, const nbibllog::LogKey& k,
                                     std::span<const std::uint8_t> m,
                                     std::span<const std::uint8_t> e, int op, int flag) {
    return target->Hook(c, k, m, e, op, flag);
  });
  std::vector<std::uint8_t> main = Main("ins");
  std::memcpy(main.data() + 185, "LOJA0001", 8);
  std::vector<std::uint8_t> ext(521);
  for (std::size_t i = 0; i < ext.size(); ++i) ext[i] = static_cast<std::uint8_t>(i);
  char nsu[7] = {};
  const QX_LogPreenche fill[] = {{2, nsu}};
  ASSERT_EQ(QX_LogInsereCacheV(ctx_, "LOJA0001", nullptr, main.data(), ext.data(), nullptr, 1,
                               fill),
            QX_OK);
  const QX_LogPosicao pairs[] = {{500, 100}, {-1, 0}, {0, 5}};
  ASSERT_EQ(QX_LogDefineExportacaoV(ctx_, 10, pairs), QX_OK);
  ASSERT_EQ(QX_LogGravaCache(ctx_, "LOJA0001", nullptr, main.data(), ext.data(), nsu, nullptr, 1),
            QX_OK);

  const std::string bytes = Read(ExportFile());
  const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::size_t pos = 0;
  nbibllog::MirrorRecordView insert, rewrite;
  ASSERT_EQ(nbibllog::ReadMirrorRecord(data, &pos, &insert), QX_OK);
  ASSERT_EQ(nbibllog::ReadMirrorRecord(data, &pos, &rewrite), QX_OK);
  EXPECT_EQ(pos, bytes.size());
  EXPECT_EQ(insert.operation, 0);
  EXPECT_EQ(insert.nsu, nsu);
  EXPECT_EQ(insert.company, "LOJA0001");
  EXPECT_EQ(insert.date, Today());
  ASSERT_EQ(insert.data.size(), 735u);
  EXPECT_TRUE(std::equal(ext.begin(), ext.end(), insert.data.begin() + 214));
  // The rewrite carries the regions (0, 10) and (500, 21): the pair is cut at the record's end.
  EXPECT_EQ(rewrite.operation, 1);
  ASSERT_EQ(rewrite.data.size(), 214u + 10 + 21);
  EXPECT_TRUE(std::equal(ext.begin(), ext.begin() + 10, rewrite.data.begin() + 214));
  EXPECT_TRUE(std::equal(ext.begin() + 500, ext.end(), rewrite.data.begin() + 224));

  // A new definition puts back the whole extension record.
  const QX_LogDefinicao d = Definition();
  ASSERT_EQ(QX_LogDefineEstrutura(ctx_, &d, sizeof d), QX_OK);
  EXPECT_EQ(HeldRegions(), (RegionList{{0, 521}}));
}

TEST_F(MirrorLogTest, ExportRegionsKeepWhatIsValidAndReportTheFirstError) {
  struct Case {
    const char* name;
    int first;
    std::vector<QX_LogPosicao> pairs;
    QX_RESULT expected;
    RegionList regions;
  } cases[] = {
      {"first length 0, later pairs kept", 0, {{10, 5}, {20, 1}}, QX_EINVAL, {{10, 5}, {20, 1}}},
      {"first length cut to the record", 600, {}, QX_OK, {{0, 521}}},
      {"bad pairs skipped",
       5,
       {{-2, 5}, {3, 0}, {521, 1}, {520, 9}},
       QX_EINVAL,
       {{0, 5}, {520, 1}}},
      {"-1 ends the list", 5, {{1, 1}, {-1, 0}, {2, 2}}, QX_OK, {{0, 5}, {1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QX_LogDefineExportacaoV(ctx_, c.first, c.pairs), c.expected);
    EXPECT_EQ(HeldRegions(), c.regions);
  }
  // The 51st region is refused; the 50 before it stay.
  std::vector<QX_LogPosicao> many(50, QX_LogPosicao{1, 1});
  EXPECT_EQ(QX_LogDefineExportacaoV(ctx_, 5, many), QX_ENOBUFS);
  EXPECT_EQ(HeldRegions().size(), nbibllog::kMaxExportRegions);
  // A log without extension records has nothing to export.
  QX_LogDefinicao plain = Definition();
  plain.marca_extensao = nullptr;
  ASSERT_EQ(QX_LogDefineEstrutura(ctx_, &plain, sizeof plain), QX_OK);
  EXPECT_EQ(QX_LogDefineExportacaoV(ctx_, 5, std::vector<QX_LogPosicao>{{0, 1}}), QX_EINVAL);
  EXPECT_TRUE(HeldRegions().empty());
}

}  // namespace
