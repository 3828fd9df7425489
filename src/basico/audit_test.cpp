#include "basico/audit.h"

#include <climits>
#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "basico/root_dir_fixture.h"
#include "basico/kovra_path.h"
#include "basico/trace_sink.h"
#include "qxpr/current_dir.h"
#include "qxpr/temp_dir_fixture.h"

namespace {

namespace fs = std::filesystem;

std::atomic<std::int64_t> g_now_ms{0};
std::int64_t FakeClock() { return g_now_ms.load(); }

// Epoch milliseconds of a local time of this year.
std::int64_t Local(int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm)) * 1000;
}

struct Record {
  std::string time;
  int kind;
  std::string data;
};

constexpr char kBanner[] = "Description: Mirvak\nVersion: 8.0.0.1";

// The test's folder is the installation root; the audit's clock is the test's.
class AuditTest : public basico::testing::RootDirTest {
 protected:
  void SetUp() override {
    RootDirTest::SetUp();
    fs::create_directories(At("config"));
    g_now_ms = Local(3, 15, 12, 30, 5);
    QX_AuditDefineRelogio(&FakeClock);
    ASSERT_EQ(QX_TraceSinkInstala(0, 20, 0, nullptr, nullptr), QX_OK);
  }
  void TearDown() override {
    QX_AuditMascaraLimpa();
    QX_AuditFecha();
    QX_TraceSinkRemove();
    QX_AuditDefineRelogio(nullptr);
    RootDirTest::TearDown();
  }

  // Writes audit.ini with a write time of its own, so the INI cache sees every change even
  // when two versions have the same size.
  void Config(const std::string& text) {
    Put(At("config/audit.ini"), text);
    fs::last_write_time(At("config/audit.ini"),
                        fs::file_time_type::clock::now() + std::chrono::seconds(++versions_));
  }
  void Open(const char* name = "329") { QX_AuditAbre(nullptr, nullptr, name, kBanner, -1); }
  void Entry(const std::string& text, int level = QX_AUDIT_AVISO) {
    QX_AuditEntrada(level, text.c_str(), "TESTE", "Entry", "basico\\teste", 7);
  }

  // The audit files, by name.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (!fs::exists(At("audit"))) return names;
    for (const auto& e : fs::directory_iterator(At("audit"))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<Record> Records(const std::string& name) const {
    const std::string bytes = Read(At("audit/" + name));
    const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    std::vector<Record> out;
    std::size_t pos = 0;
    basico::AuditRecordView r;
    QX_RESULT rc;
    while ((rc = basico::AuditLeRegistro(span, &pos, &r)) == QX_OK) {
      out.push_back({std::string(r.time), r.kind,
                     std::string(reinterpret_cast<const char*>(r.data.data()), r.data.size())});
    }
    EXPECT_EQ(rc, QX_ENODATA) << name << " ends in a broken record";
    return out;
  }

  int versions_ = 0;
};

// The bracketed notes a record may end with, which depend on the machine's speed.
std::string WithoutNotes(std::string data) {
  for (const char* note : {"[F=1]", "[Ta="}) {
    const std::size_t at = data.find(note);
    if (at != std::string::npos) data.erase(at);
  }
  return data;
}

TEST_F(AuditTest, FileHeadAndRecordLayout) {
  Open();
  Entry("aviso\n");
  erro_consist("campo");
  QX_AuditEntrada(QX_AUDIT_TRACE, "texto", "CTX", "fn", "basico\\nbibllog", 12);
  const std::uint8_t message[] = {0x00, 0x01, 0xFF, 'A'};
  QX_AuditDump('2', sizeof message, message, "PDV", "recebe_pdv", "basico\\canal", 3);

  ASSERT_EQ(Files(), std::vector<std::string>{"03151230.329"});
  const std::vector<Record> records = Records("03151230.329");
  ASSERT_EQ(records.size(), 5u);
  for (const Record& r : records) EXPECT_EQ(r.time, "12:30:05");
  EXPECT_EQ(records[0].kind, 16);
  EXPECT_EQ(records[0].data, kBanner);  // the first file names no previous one
  EXPECT_EQ(records[1].kind, 16);
  EXPECT_EQ(WithoutNotes(records[1].data), "aviso\n");
  EXPECT_EQ(records[2].kind, 17);
  EXPECT_EQ(WithoutNotes(records[2].data), "Erro Consistencia: campo\n");
  EXPECT_EQ(records[3].kind, 0);
  EXPECT_EQ(WithoutNotes(records[3].data), "texto @c:CTX,s:fn,f:basico\\nbibllog,l:12");
  EXPECT_EQ(records[4].kind, '2');
  EXPECT_EQ(records[4].data.substr(0, 4), std::string(reinterpret_cast<const char*>(message), 4));

  // Raw layout of the head: length minus 2, then time and kind.
  const std::string raw = Read(At("audit/03151230.329"));
  const std::size_t head = 11 + std::strlen(kBanner);
  EXPECT_EQ(static_cast<std::uint8_t>(raw[0]) | static_cast<std::uint8_t>(raw[1]) << 8,
            head - 2);
  EXPECT_EQ(raw.substr(2, 9), std::string("12:30:05") + '\x10');
}

TEST_F(AuditTest, SourceItemNamesOnlyWhatIsPresent) {
  Open();
  struct Case {
    const char* context;
    const char* function;
    const char* file;
    int line;
    const char* expected;
  } cases[] = {
      {"C", "f", "x.c", 1, "t @c:C,s:f,f:x.c,l:1"},
      {nullptr, "f", nullptr, 0, "t @s:f"},
      {"", nullptr, "x.c", 9, "t @f:x.c,l:9"},
      {nullptr, nullptr, nullptr, 5, "t @l:5"},
      {nullptr, nullptr, nullptr, 0, "t "},
  };
  for (const Case& c : cases) QX_AuditEntrada(0, "t", c.context, c.function, c.file, c.line);
  const std::vector<Record> records = Records(Files().at(0));
  ASSERT_EQ(records.size(), 1 + std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(WithoutNotes(records[i + 1].data), cases[i].expected) << i;
  }
}

TEST_F(AuditTest, ControleAuditDecidesWhetherAFileIsMade) {
  struct Case {
    const char* ini;
    const char* name;
    bool audits;
  } cases[] = {
      {"[ControleAudit]\n329=0\n", "329", false},
      {"[ControleAudit]\n329=-1\n", "329", false},
      {"[ControleAudit]\n330=0\n", "329", true},  // another module's key
      {"", "329", true},
      {"[Geral]\nEstadoPadraoAudit=0\n", "329", false},
      {"[Geral]\nEstadoPadraoAudit=0\n[ControleAudit]\n329=1\n", "329", true},
      {"[Geral]\nEstadoPadraoAudit=0\n[ControleAudit]\n000=0\n", "000", true},
      // A damaged file: lines that mean nothing are skipped and the defaults decide.
      {"\x01\x02 not ini\n=no key\n[]\n[ControleAudit]\n329\nTamanhoMaxMB=lots\n", "329", true},
  };
  for (const Case& c : cases) {
    fs::remove_all(At("audit"));
    fs::remove(At("config/audit.ini"));
    if (*c.ini != '\0') Config(c.ini);
    Open(c.name);
    Entry("x");
    EXPECT_EQ(Files().size(), c.audits ? 1u : 0u) << c.ini;
    QX_AuditFecha();
  }
}

TEST_F(AuditTest, NewDayStartsANewFileNamingThePreviousOne) {
  g_now_ms = Local(3, 15, 23, 59, 59);
  QX_AuditAbre(nullptr, "x", "329", kBanner, 11);  // suffix without a dot; banner cut
  Entry("velho");
  g_now_ms = Local(3, 16, 0, 0, 1);
  Entry("novo");

  ASSERT_EQ(Files(), (std::vector<std::string>{"03152359.x.329", "03160000.x.329"}));
  EXPECT_EQ(Records("03152359.x.329").size(), 2u);
  const std::vector<Record> fresh = Records("03160000.x.329");
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].kind, 16);
  EXPECT_EQ(fresh[0].data, "Previous: 03152359.x.329\nDescription");
  EXPECT_EQ(fresh[1].time, "00:00:01");
  EXPECT_EQ(WithoutNotes(fresh[1].data), "novo");
}

TEST_F(AuditTest, SizeLimitStartsANewFileAtTheNextMinute) {
  Config("[Geral]\nTamanhoMaxMB=1\n");
  Open();
  const std::string big(60000, 'b');
  for (int i = 0; i < 20; ++i) Entry(big);  // past 1 MiB, but still the file's minute
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_GT(fs::file_size(At("audit/" + Files()[0])), 1u << 20);

  g_now_ms += 60'000;
  Entry("depois");
  g_now_ms += 60'000;
  Entry("abaixo");  // a new minute below the limit changes nothing
  ASSERT_EQ(Files(), (std::vector<std::string>{"03151230.329", "03151231.329"}));
  const std::vector<Record> fresh = Records("03151231.329");
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_EQ(fresh[0].data.substr(0, 23), "Previous: 03151230.329\n");
  EXPECT_EQ(WithoutNotes(fresh[1].data), "depois");
  EXPECT_EQ(WithoutNotes(fresh[2].data), "abaixo");
}

TEST_F(AuditTest, FailedCreationIsRetriedOnlyAfter300Seconds) {
  // Failure traces are audited too: those the failing creation itself makes must not come
  // back into the audit while it works (they would wait for its own lock).
  ASSERT_EQ(QX_TraceSinkInstala(0, 50, 0, nullptr, nullptr), QX_OK);
  Config("[Geral]\nDiretorioAudit=bloqueio/audit\n");
  Put(At("bloqueio"), "a file where the folder should be");
  Open();
  fs::remove(At("bloqueio"));
  g_now_ms += 299'999;
  Entry("perdido");
  EXPECT_FALSE(fs::exists(At("bloqueio/audit")));

  g_now_ms += 1;
  Entry("gravado");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(At("bloqueio/audit"))) {
    names.push_back(e.path().filename().string());
  }
  ASSERT_EQ(names, std::vector<std::string>{"03151235.329"});
  const std::string bytes = Read(At("bloqueio/audit/03151235.329"));
  EXPECT_NE(bytes.find(kBanner), std::string::npos);
  EXPECT_NE(bytes.find("gravado"), std::string::npos);
  EXPECT_EQ(bytes.find("perdido"), std::string::npos);
  EXPECT_EQ(bytes.find("Nao conseguiu"), std::string::npos);
}

TEST_F(AuditTest, ConfigurationIsReadAgainAtThe1000thRecord) {
  Open();
  Config("[ControleAudit]\n329=0\n");  // switched off while the module runs
  for (int i = 1; i <= 999; ++i) Entry("r" + std::to_string(i));
  Entry("r1000");  // the 1000th record reads the configuration: it is dropped
  Entry("r1001");  // and so is everything until the next attempt
  const std::vector<Record> records = Records(Files().at(0));
  ASSERT_EQ(records.size(), 1000u);
  EXPECT_EQ(WithoutNotes(records.back().data), "r999");
}

TEST_F(AuditTest, PeriodicSyncIsNotedOnTheNextRecord) {
  Config("[Geral]\nHabilitaFlush=1\nIntervaloFlush=5\n");
  Open();
  Entry("a");
  g_now_ms += 5000;
  Entry("b");  // exactly 5 s: not yet
  g_now_ms += 1;
  Entry("c");  // synced after this one
  Entry("d");
  const std::vector<Record> records = Records(Files().at(0));
  ASSERT_EQ(records.size(), 5u);
  for (int i : {1, 2, 3}) EXPECT_EQ(records[i].data.find("[F=1]"), std::string::npos) << i;
  EXPECT_EQ(records[4].data.substr(records[4].data.size() - 5), "[F=1]");
}

TEST_F(AuditTest, RegisteredRangesOfTheThreadAreMasked) {
  Open();
  std::string message(40, 'm');
  ASSERT_EQ(QX_AuditMascaraInicia(30), QX_OK);
  ASSERT_EQ(QX_AuditMascaraAdiciona(2, 3), QX_OK);
  ASSERT_EQ(QX_AuditMascaraAdiciona(8, 100), QX_OK);  // runs past the message
  ASSERT_EQ(QX_AuditMascaraAdiciona(SIZE_MAX, 4), QX_OK);  // lies beyond any record
  QX_AuditDump('1', message.size(), message.data(), "PDV", "envia", "f", 1);
  QX_AuditEntrada(16, message.c_str(), "PDV", "envia", "f", 2);  // texts are never masked
  // Another thread has ranges of its own (none).
  std::thread([&] { QX_AuditDump('5', message.size(), message.data(), "KOV", "envia", "f", 3); })
      .join();
  // More ranges than the list holds mask the whole body.
  for (std::size_t i = 0; i < QX_AUDIT_FAIXAS - 3; ++i) QX_AuditMascaraAdiciona(0, 0);
  EXPECT_EQ(QX_AuditMascaraAdiciona(0, 1), QX_ENOSPC);
  QX_AuditDump('1', message.size(), message.data(), "PDV", "envia", "f", 4);
  QX_AuditMascaraLimpa();
  QX_AuditRegistro('E', message.data(), message.size(), "ESPELHO", "grava", "f", 5);

  const std::vector<Record> records = Records(Files().at(0));
  ASSERT_EQ(records.size(), 6u);
  const std::string body = std::string(30, 'm');
  EXPECT_EQ(records[1].data.substr(0, 40), body + "mm***mmm**");
  EXPECT_EQ(records[2].data.substr(0, 40), message);
  EXPECT_EQ(records[3].data.substr(0, 40), message);
  EXPECT_EQ(records[4].data.substr(0, 40), body + std::string(10, '*'));
  EXPECT_EQ(records[5].kind, 'E');
  EXPECT_EQ(records[5].data.substr(0, 40), message);
}

// Ranges copied and cleared mask nothing meanwhile and apply again once restored; a restored
// count the list cannot hold masks the whole body.
TEST_F(AuditTest, CopiedRangesApplyOnlyOnceRestored) {
  Open();
  const std::string message(40, 'm');
  ASSERT_EQ(QX_AuditMascaraInicia(30), QX_OK);
  ASSERT_EQ(QX_AuditMascaraAdiciona(2, 3), QX_OK);
  const QX_AUDIT_MASCARA copia = QX_AuditMascaraCopia();
  QX_AuditMascaraLimpa();
  QX_AuditDump('1', message.size(), message.data(), "PDV", "envia", "f", 1);
  QX_AuditMascaraRestaura(copia);
  QX_AuditDump('1', message.size(), message.data(), "PDV", "envia", "f", 2);
  QX_AUDIT_MASCARA estranha = copia;
  estranha.quantas = QX_AUDIT_FAIXAS + 1;
  QX_AuditMascaraRestaura(estranha);
  QX_AuditDump('1', message.size(), message.data(), "PDV", "envia", "f", 3);
  QX_AuditMascaraLimpa();

  const std::vector<Record> records = Records(Files().at(0));
  ASSERT_EQ(records.size(), 4u);
  const std::string body = std::string(30, 'm');
  EXPECT_EQ(records[1].data.substr(0, 40), message);
  EXPECT_EQ(records[2].data.substr(0, 40), body + "mm***mmmmm");
  EXPECT_EQ(records[3].data.substr(0, 40), body + std::string(10, '*'));
}

// A message of a 30-byte header and a body of services (each a length byte and its content).
// The last service's length byte claims `missing` bytes more than it has; the header's body
// length is `body_length` when given, else the body's.
std::string MessageOf(const std::vector<std::string>& services, std::size_t missing = 0,
                      int body_length = -1) {
  std::string body;
  for (const std::string& s : services) body += static_cast<char>(s.size()) + s;
  if (!services.empty()) {
    body[body.size() - services.back().size() - 1] =
        static_cast<char>(services.back().size() + missing);
  }
  const std::size_t length = body_length < 0 ? body.size() : static_cast<std::size_t>(body_length);
  std::string m(28, 'h');
  m += static_cast<char>(length & 0xFF);
  m += static_cast<char>(length >> 8);
  return m + body;
}

TEST_F(AuditTest, CardDataOfADumpedMessageIsMasked) {
  Open();
  struct Case {
    const char* name;
    std::vector<std::string> services;
    std::vector<std::string> expected;
    std::size_t missing = 0;
    int body_length = -1;
  };
  const Case cases[] = {
      {"card number and security code",
       {"DAPROVADA", "Q129" "0116" "5555666677778888" "0204" "2812" "0303" "123" "0611" "00000000001"},
       {"DAPROVADA", "Q129" "0116" "555566********88" "0204" "2812" "0303" "***" "0611" "00000000001"}},
      // Every Q129, whatever the case of its code; a number under 9 characters stays whole.
      {"second and lower-case Q129",
       {"Q129" "0109" "123456789", "q129" "0108" "12345678" "0304" "9876"},
       {"Q129" "0109" "123456*89", "q129" "0108" "12345678" "0304" "****"}},
      // What of a Q129 cannot be read as items is masked from the first malformed item on.
      {"malformed item", {"Q129" "0303" "123" "0A16" "5555666677778888"},
       {"Q129" "0303" "***" "********************"}},
      {"item past the service", {"Q129" "0204" "2812" "0120" "5555666677778888", "DOK"},
       {"Q129" "0204" "2812" "********************", "DOK"}},
      // A Q129 cut by the end of the message, and one after the header's body length.
      {"service cut short", {"DOK", "Q129" "0116" "55556666777"}, {"DOK", "Q129" "***************"}, 5},
      {"bytes after the body", {"DOK", "Q129" "0116" "5555666677778888"},
       {"DOK", "Q129" "0116" "555566********88"}, 0, 4},
      {"other services", {"Q1310010011", "H0116555566667777888803"},
       {"Q1310010011", "H0116555566667777888803"}},
  };
  for (const Case& c : cases) {
    const std::string m = MessageOf(c.services, c.missing, c.body_length);
    QX_AuditDump('6', m.size(), m.data(), "KOV", "envia", "f", 1);
  }
  // A record that is not a message, and a dump of the header alone, are left as they are.
  const std::string card = MessageOf(cases[0].services);
  QX_AuditRegistro('E', card.data(), card.size(), "ESPELHO", "grava", "f", 2);
  QX_AuditDump('5', 40, card.data(), "KOV", "recebe", "f", 3);

  const std::vector<Record> records = Records(Files().at(0));
  ASSERT_EQ(records.size(), std::size(cases) + 3);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string expected =
        MessageOf(cases[i].expected, cases[i].missing, cases[i].body_length);
    EXPECT_EQ(records[i + 1].data.substr(0, expected.size()), expected);
  }
  EXPECT_EQ(records[std::size(cases) + 1].data.substr(0, card.size()), card);
  EXPECT_EQ(records[std::size(cases) + 2].data.substr(0, 40), card.substr(0, 40));
}

// A message longer than a record holds is cut; its card number, running across the cut, is
// masked up to the record's end.
TEST_F(AuditTest, CardDataOfADumpCutAtTheRecordsCapacityIsMasked) {
  Open();
  constexpr std::size_t kCapacity = basico::kAuditRecordMax - basico::kAuditOffData;
  const std::string card = "5555666677778888";
  const std::string q129 = "Q129" "0116" + card;
  // A long-form filler service puts the card's first digit 11 bytes before the cut.
  const std::size_t card_at = kCapacity - 11;
  const std::size_t filler = card_at - 30 - 4 - 1 - 8;  // prefix 1 'X' u16, Q129's length byte
  std::string body;
  body += '\x01';
  body += 'X';
  body += static_cast<char>(filler & 0xFF);
  body += static_cast<char>(filler >> 8);
  body += 'F' + std::string(filler - 1, 'f');
  body += static_cast<char>(q129.size()) + q129;
  std::string m(28, 'h');
  m += static_cast<char>(body.size() & 0xFF);
  m += static_cast<char>(body.size() >> 8);
  m += body;
  ASSERT_EQ(m.find(card), card_at);
  ASSERT_GT(m.size(), kCapacity);
  QX_AuditDump('6', m.size(), m.data(), "KOV", "envia", "f", 1);

  const std::vector<Record> records = Records(Files().at(0));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].data.substr(card_at), card.substr(0, 6) + "*****");
}

TEST_F(AuditTest, WithoutNameOrAfterCloseNothingIsWritten) {
  QX_AuditAbre(nullptr, nullptr, "", kBanner, -1);
  Entry("x");
  EXPECT_TRUE(Files().empty());
  Open();
  QX_AuditFecha();
  Entry("y");
  ASSERT_EQ(Files().size(), 1u);
  EXPECT_EQ(Records(Files()[0]).size(), 1u);  // only the head
}

TEST(AuditLayout, DecodingRejectsBrokenRecords) {
  const auto bytes = [](std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
  };
  const std::vector<std::uint8_t> good =
      bytes({10, 0, '0', '1', ':', '0', '2', ':', '0', '3', 17, 'x'});
  struct Case {
    std::vector<std::uint8_t> data;
    QX_RESULT expected;
  } cases[] = {
      {good, QX_OK},
      {{}, QX_ENODATA},
      {bytes({10}), QX_EBADMSG},                        // half a length
      {bytes({11, 0, '0', '1', ':', '0', '2', ':', '0', '3', 17, 'x'}), QX_EBADMSG},  // past end
      {bytes({8, 0, '0', '1', ':', '0', '2', ':', '0', '3'}), QX_EBADMSG},  // no kind
  };
  for (const Case& c : cases) {
    std::size_t pos = 0;
    basico::AuditRecordView r;
    EXPECT_EQ(basico::AuditLeRegistro(c.data, &pos, &r), c.expected);
    if (c.expected == QX_OK) {
      EXPECT_EQ(pos, c.data.size());
      EXPECT_EQ(r.time, "01:02:03");
      EXPECT_EQ(r.kind, 17);
      EXPECT_EQ(r.data.size(), 1u);
    } else {
      EXPECT_EQ(pos, 0u);
    }
  }
}

}  // namespace
