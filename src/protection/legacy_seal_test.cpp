/*
 * Checks the legacy seal against an OFB key stream worked out here straight from AES and MD5, then
 * the length rules of QX_VoltageParAjusta, then the sealing of pairs under each protection mode.
 * The pair tests install a fake protector that protects by base-64 encoding, so the expected
 * protected copy is just Base64 of the value. They choose the mode by writing voltage.ini and
 * calling BK_VoltageInicializa before each write or read. TestKey supplies the data key everywhere
 * except the test of the process's key store. Traces are collected through TraceCapture, which
 * keeps only the sealing category.
 */
#include "protection/legacy_seal.h"

#include <gtest/gtest.h>
#include <mbedtls/aes.h>
#include <mbedtls/base64.h>
#include <mbedtls/md5.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "protection/data_keys.h"
#include "protection/protected_values.h"
#include "protection/protector.h"
#include "qxpr/temp_dir_fixture.h"
#include "qxpr/trace.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- A fixed data key and the seal computed independently ----------------------------------

int g_key_calls = 0;

// Counts its calls so a test can show that a rejected log type never reaches the key source;
// ignores the type and always writes the same key.
QX_RESULT TestKey(std::int32_t log_type, std::span<std::uint8_t, 16> key) {
  ++g_key_calls;
  // Key bytes are 1, 8, 15, … (i * 7 + 1), so no key byte is zero.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  (void)log_type;
  return QX_OK;
}

// A source that always fails without writing the key, for the failure paths of sealing and
// unsealing.
QX_RESULT NoKey(std::int32_t, std::span<std::uint8_t, 16>) { return QX_ENODATA; }

QX_LEGADO_REGISTRO Record(const char* company = "COMP0001", const char* terminal = "TERM0001",
                          std::int32_t type = 329, std::uint8_t key_byte = 0x5C) {
  QX_LEGADO_REGISTRO r{};
  // Copies the code with its terminator, capped at 8 bytes; the record starts zeroed, so the bytes
  // after a short code's terminator are zero unless a test sets them.
  std::memcpy(r.company.data(), company, std::min<std::size_t>(std::strlen(company) + 1, 8));
  std::memcpy(r.terminal.data(), terminal, std::min<std::size_t>(std::strlen(terminal) + 1, 8));
  r.log_type = type;
  r.key_byte = key_byte;
  return r;
}

// The first `n` bytes of the OFB key stream for the IV of "comp0001"/"term0001", type 329 and
// key byte 0x5C, under TestKey's key: the IV spelled out byte by byte.
Bytes ReferenceStream(std::size_t n) {
  // 0x49 is the low byte of type 329 (0x149), followed by three zero bytes and then the key byte
  // 0x5C.
  const std::uint8_t iv_input[21] = {'c', 'o', 'm', 'p', '0', '0',  '0', '1', 't', 'e', 'r',
                                     'm', '0', '0', '0', '1', 0x49, 0,   0,   0,   0x5C};
  std::array<std::uint8_t, 16> block{};
  mbedtls_md5_ret(iv_input, sizeof iv_input, block.data());
  std::array<std::uint8_t, 16> key{};
  TestKey(329, key);
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  mbedtls_aes_setkey_enc(&aes, key.data(), 128);
  Bytes stream;
  // OFB key stream: each block is the AES encryption of the previous one, starting from the MD5
  // IV, taken in whole blocks and then cut to n.
  while (stream.size() < n) {
    mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, block.data(), block.data());
    stream.insert(stream.end(), block.begin(), block.end());
  }
  mbedtls_aes_free(&aes);
  stream.resize(n);
  return stream;
}

// Takes the field by value and returns the sealed copy; a failed seal is reported by EXPECT and
// the field comes back anyway.
Bytes Sealed(Bytes field, const QX_LEGADO_REGISTRO& r = Record()) {
  EXPECT_EQ(protection::LegacySeal(field, r, &TestKey), QX_OK);
  return field;
}

// `s` zero-padded to `size` bytes.
Bytes Text(const std::string& s, std::size_t size) {
  // A text longer than the size fails the check, and only its first size bytes are kept.
  EXPECT_LE(s.size(), size);
  Bytes b(size, 0);
  std::copy_n(s.begin(), std::min(s.size(), size), b.begin());
  return b;
}

// ---- The legacy seal ---------------------------------------------------------------------

TEST(LegacySealTest, TwentyBytesOverlapTheirLastBlockAndRoundTrip) {
  const Bytes plain = Text("4111111111111111=291", 20);
  const Bytes stream = ReferenceStream(16);
  Bytes expected = plain;
  for (std::size_t i = 0; i < 16; ++i) expected[i] ^= stream[i];      // bytes 0-15 once
  // Bytes 4 to 19 are the last 16 bytes of the field, sealed a second time from the start of the
  // stream, so bytes 4 to 15 are masked twice with different stream bytes.
  for (std::size_t i = 4; i < 20; ++i) expected[i] ^= stream[i - 4];  // 4-19 again from the IV
  const Bytes sealed = Sealed(plain);
  EXPECT_EQ(sealed, expected);
  EXPECT_EQ(Sealed(sealed), plain);
}

TEST(LegacySealTest, BlockLayoutsByLength) {
  for (const std::size_t n : {1u, 5u, 16u, 32u, 40u, 1000u}) {
    Bytes plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>('0' + i % 10);
    // Lengths 1, 5 and 16 are covered by one pass; 32 and 1000 are whole blocks; 40 is 32 whole
    // bytes plus its last 16 bytes (24..39) sealed again.
    const std::size_t whole = n <= 16 ? n : n / 16 * 16;
    const Bytes stream = ReferenceStream(whole);
    Bytes expected = plain;
    for (std::size_t i = 0; i < whole; ++i) expected[i] ^= stream[i];
    if (whole < n) {  // the last 16 bytes again, from the IV
      for (std::size_t i = n - 16; i < n; ++i) expected[i] ^= stream[i - (n - 16)];
    }
    const Bytes sealed = Sealed(plain);
    EXPECT_EQ(sealed, expected) << n;
    EXPECT_EQ(Sealed(sealed), plain) << n;
  }
}

TEST(LegacySealTest, TheIvComesFromTheRecord) {
  QX_LEGADO_REGISTRO after_terminator = Record("ABC", "T1");
  // Byte 6 lies behind the terminator of "ABC" and is zero in the record it is compared with, so
  // only that byte differs between the two IVs.
  after_terminator.company[6] = 'x';  // bytes behind a short code's terminator count
  struct Case {
    const char* what;
    QX_LEGADO_REGISTRO record, against;
    bool same;
  } cases[] = {
      {"codes fold to lower case", Record("comp0001", "TerM0001"), Record(), true},
      {"only the type's low byte counts", Record("COMP0001", "TERM0001", 329 + 256), Record(),
       true},
      {"company", Record("COMP0002"), Record(), false},
      {"terminal", Record("COMP0001", "TERM0002"), Record(), false},
      {"type", Record("COMP0001", "TERM0001", 330), Record(), false},
      {"key byte", Record("COMP0001", "TERM0001", 329, 0x5D), Record(), false},
      {"after the terminator", after_terminator, Record("ABC", "T1"), false},
  };
  const Bytes zeros(16, 0);
  for (const Case& c : cases) {
    // A zero field seals to the key stream itself, so equal results mean equal IVs.
    EXPECT_EQ(Sealed(zeros, c.record) == Sealed(zeros, c.against), c.same) << c.what;
  }
}

TEST(LegacySealTest, FailuresLeaveTheBufferUntouched) {
  const Bytes plain = Text("4111", 8);
  // Both types lie outside 0..999; they are rejected before the key source is called, so
  // g_key_calls stays 0.
  for (const std::int32_t type : {-1, 1000}) {
    Bytes field = plain;
    g_key_calls = 0;
    EXPECT_EQ(protection::LegacySeal(field, Record("C", "T", type), &TestKey), QX_ERANGE);
    EXPECT_EQ(field, plain);
    EXPECT_EQ(g_key_calls, 0);
  }
  Bytes field = plain;
  EXPECT_EQ(protection::LegacySeal(field, Record(), &NoKey), QX_ENODATA);
  EXPECT_EQ(field, plain);
  const std::uint8_t code[8] = {};
  // A null buffer with a non-zero length is refused, while a length of 0 may have a null buffer.
  EXPECT_EQ(QX_CripDadosLegado(nullptr, 4, code, code, 1, 0), QX_EINVAL);
  EXPECT_EQ(QX_CripDadosLegado(field.data(), field.size(), nullptr, code, 1, 0), QX_EINVAL);
  EXPECT_EQ(QX_CripDadosLegado(field.data(), field.size(), code, code, 1000, 0), QX_ERANGE);
  EXPECT_EQ(field, plain);
}

// A source that fails after writing part of a key.
QX_RESULT HalfKey(std::int32_t log_type, std::span<std::uint8_t, 16> key) {
  // Writes a whole key before failing, so the test below can show that the copy is wiped on the
  // failing path as well.
  TestKey(log_type, key);
  return QX_EIO;
}

TEST(LegacySealTest, TheUnmaskedKeyCopyIsWipedOnEveryPath) {
  const Bytes plain = Text("4111111111111111=291", 20);
  struct Case {
    protection::DataKeySource source;
    QX_RESULT rc;
  } cases[] = {{&TestKey, QX_OK}, {&HalfKey, QX_EIO}};
  for (const Case& c : cases) {
    std::array<std::uint8_t, 16> copy{};
    Bytes field = plain;
    EXPECT_EQ(protection::LegacySeal(field, Record(), c.source, copy), c.rc);
    // The key copy is all zero after the call whether the source succeeded or failed.
    EXPECT_EQ(copy, (std::array<std::uint8_t, 16>{}));
    EXPECT_EQ(field, c.rc == QX_OK ? Sealed(plain) : plain);  // the key did its work first
  }
}

class DataKeyStoreSealTest : public qxpr::testing::TempDirTest {
 protected:
  void TearDown() override {
    // Releases whatever key store the test initialised, before its directory is removed.
    QX_CripDadosFinaliza();
    TempDirTest::TearDown();
  }
};

TEST_F(DataKeyStoreSealTest, TheStoreKeySealsAndUnseals) {
  std::filesystem::create_directory(At("etc"));
  // Initialises the store in the temporary directory with 229 as its type; that type matches the
  // record below, so the seal uses the store's own key.
  ASSERT_EQ(QX_CripDadosInicializa(dir_.c_str(), 229, false), 0);
  const QX_LEGADO_REGISTRO r = Record("COMP0001", "TERM0001", 229);
  const Bytes plain = Text("4111111111111111=291", 20);
  Bytes field = plain;
  ASSERT_EQ(QX_CripDadosLegado(field.data(), field.size(), r.company.data(), r.terminal.data(), 229,
                               r.key_byte),
            QX_OK);
  EXPECT_NE(field, plain);
  ASSERT_EQ(QX_CripDadosLegado(field.data(), field.size(), r.company.data(), r.terminal.data(), 229,
                               r.key_byte),
            QX_OK);
  EXPECT_EQ(field, plain);
  // The test expects the store to leave this key file under etc after the key of type 229 is used.
  EXPECT_TRUE(std::filesystem::exists(At("etc/K2.229.bin")));
}

// ---- Pair definitions --------------------------------------------------------------------

TEST(VoltageParTest, DeclaredLengthsBecomeTheLengthsInUse) {
  std::array<std::uint8_t, 3000> record{};
  struct Case {
    std::int32_t plain_offset, plain_length, protected_length;
    std::size_t record_size;
    std::int32_t plain, protected_copy;
  } cases[] = {
      {57, 20, 28, 214, 20, 28},  // base-64 length of 20 bytes is 28
      {57, 20, 27, 214, 20, 0},   // too short for it
      {0, 5, 14, 214, 5, 0},      // below 16 the rule asks for 15
      {0, 5, 15, 214, 5, 15},
      {0, 12, 16, 214, 12, 16},
      {0, 1200, 1336, 3000, 1000, 1336},  // plain cut to 1000 (base-64: 1336)
      {0, 20, 2500, 3000, 20, 2000},      // protected cut to 2000
      {200, 20, 20, 214, 14, 20},         // plain cut at the record's end (base-64 of 14: 20)
      {214, 20, 28, 214, 0, 0},           // nothing left in the record
      {-1, 20, 28, 214, 0, 0},
      {0, 0, 28, 214, 0, 0},
  };
  for (const Case& c : cases) {
    QX_VOLTAGE_PAR pair{{record.data(), c.record_size, c.plain_offset, c.plain_length},
                        {record.data(), c.record_size, 0, c.protected_length}};
    QX_VoltageParAjusta(&pair);
    EXPECT_EQ(pair.plain.length, c.plain) << c.plain_offset << "/" << c.plain_length;
    EXPECT_EQ(pair.protected_copy.length, c.protected_copy)
        << c.plain_offset << "/" << c.plain_length << "/" << c.protected_length;
  }
  // The minimum (28) is checked against the declared length before the cut, so the copy survives
  // and is then cut to the 20 bytes left after offset 190 in its 210-byte record.
  QX_VOLTAGE_PAR cut{{record.data(), 214, 0, 20}, {record.data(), 210, 190, 28}};
  QX_VoltageParAjusta(&cut);
  EXPECT_EQ(cut.protected_copy.length, 20);  // long enough when declared, then cut
  QX_VoltageParAjusta(nullptr);
}

// ---- Sealing the pairs of a record -------------------------------------------------------

// A protector that protects by base-64 encoding; its failures are set by the test.
struct Fake {
  int protect_rc = 0;
  int access_rc = 0;
  int calls = 0;
};
// Shared with the protector callbacks, which are captureless lambdas and cannot hold state; SetUp
// resets it.
Fake fake;

// Answers the way the protector calls do: too small when the value exceeds capacity, a zero
// terminator when there is room for one, and the length written back.
int Reply(const Bytes& value, void* out, int* out_length, int capacity) {
  if (static_cast<int>(value.size()) > capacity) return QX_NVPI_ETOOSMALL;
  std::memcpy(out, value.data(), value.size());
  if (static_cast<int>(value.size()) < capacity) static_cast<std::uint8_t*>(out)[value.size()] = 0;
  *out_length = static_cast<int>(value.size());
  return 0;
}

const QX_PROTECTOR_OPS kFakeOps{
    nullptr,
    [](const char*, int) { return 0; },
    nullptr,
    nullptr,
    [](const char*) { return 0; },
    nullptr,
    nullptr,
    [](void* out, int* n, int cap, const void* in, int len, const char*) {
      ++fake.calls;
      if (fake.protect_rc != 0) return fake.protect_rc;
      // Large enough for the base-64 text of len bytes plus its terminator.
      Bytes value(static_cast<std::size_t>(len) * 2 + 4);
      std::size_t olen = 0;
      mbedtls_base64_encode(value.data(), value.size(), &olen, static_cast<const std::uint8_t*>(in),
                            len);
      value.resize(olen);
      return Reply(value, out, n, cap);
    },
    [](void* out, int* n, int cap, const void* in, int len, const char*) {
      ++fake.calls;
      if (fake.access_rc != 0) return fake.access_rc;
      // A base-64 text decodes to fewer bytes than it has characters, so len + 1 is room enough; a
      // text that does not decode fails the access.
      Bytes value(static_cast<std::size_t>(len) + 1);
      std::size_t olen = 0;
      if (mbedtls_base64_decode(value.data(), value.size(), &olen,
                                static_cast<const std::uint8_t*>(in), len) != 0) {
        return -1;
      }
      value.resize(olen);
      return Reply(value, out, n, cap);
    },
    [] { return 0; },
};

std::string Base64(const Bytes& value) {
  // 64 characters hold the base-64 text of up to 48 bytes, which covers the 20-byte values used
  // here.
  char out[64];
  std::size_t n = 0;
  mbedtls_base64_encode(reinterpret_cast<std::uint8_t*>(out), sizeof out, &n, value.data(),
                        value.size());
  return std::string(out, n);
}

// Collects the texts of the sealing traces.
struct TraceCapture : QX_TRACESINK {
  TraceCapture() : QX_TRACESINK{&Capture} { QX_TraceRegisterSink(this); }
  ~TraceCapture() { QX_TraceRegisterSink(nullptr); }
  static QX_RESULT Capture(const QX_TRACEMSG* record, QX_TRACESINK* sink) {
    // Other categories are dropped, so the expected lists hold only sealing traces.
    if (std::string(record->category) == "basico/nbibllog") {
      static_cast<TraceCapture*>(sink)->texts.emplace_back(record->message);
    }
    return QX_OK;
  }
  std::vector<std::string> texts;
};

// A transaction's main record with the card field at 57 (20 bytes) and its extension record
// holding the protected copy at 10 (28 bytes).
class SealPairsTest : public qxpr::testing::TempDirTest {
 protected:
  static constexpr std::size_t kPlainAt = 57;
  static constexpr std::size_t kCopyAt = 10;

  void SetUp() override {
    TempDirTest::SetUp();
    fake = Fake{};
    QX_ProtectorInstall(&kFakeOps);
    main_.fill(0);
    ext_.fill(0);
  }
  void TearDown() override {
    BK_VoltageFinaliza();
    QX_ProtectorInstall(nullptr);
    TempDirTest::TearDown();
  }

  void Mode(int mode) {
    BK_VoltageFinaliza();
    if (mode == 0) return;
    // Writes the protector's configuration with the requested mode; mode 0 leaves the protector
    // finalised, with no configuration.
    Put(At("voltage.ini"), "[Geral]\nHabilita=" + std::to_string(mode) + "\n");
    ASSERT_EQ(BK_VoltageInicializa("test", dir_.c_str(), nullptr, 0), QX_OK);
    ASSERT_EQ(BK_VoltageModo(), mode);
  }

  QX_VOLTAGE_PAR Pair() {
    return {{main_.data(), main_.size(), kPlainAt, 20}, {ext_.data(), ext_.size(), kCopyAt, 28}};
  }

  Bytes Plain() const { return {main_.begin() + kPlainAt, main_.begin() + kPlainAt + 20}; }
  Bytes Copy() const { return {ext_.begin() + kCopyAt, ext_.begin() + kCopyAt + 28}; }
  void SetPlain(const Bytes& v) { std::copy(v.begin(), v.end(), main_.begin() + kPlainAt); }
  void SetCopy(const std::string& v) {
    std::fill_n(ext_.begin() + kCopyAt, 28, 0);
    std::copy(v.begin(), v.end(), ext_.begin() + kCopyAt);
  }

  void Write(protection::DataKeySource key = &TestKey) {
    // Each call builds a new Sealing, which reads the current mode, so Mode can change between
    // Write and Read.
    const QX_VOLTAGE_PAR pair = Pair();
    protection::SealPairs(record_, {&pair, 1}, key);
  }
  void Read(protection::DataKeySource key = &TestKey) {
    const QX_VOLTAGE_PAR pair = Pair();
    protection::UnsealPairs(record_, {&pair, 1}, key);
  }

  const Bytes card_ = Text("4111111111111111=291", 20);
  QX_LEGADO_REGISTRO record_ = Record();
  std::array<std::uint8_t, 214> main_{};
  std::array<std::uint8_t, 100> ext_{};
};

TEST_F(SealPairsTest, ModeTwoKeepsOnlyTheProtectedCopy) {
  Mode(2);
  SetPlain(card_);
  Write();
  // In mode 2, once the copy is made the plain field is zeroed.
  EXPECT_EQ(Plain(), Bytes(20, 0));
  EXPECT_EQ(Copy(), Text(Base64(card_), 28));
  Read();
  EXPECT_EQ(Plain(), card_);
  // Reading writes the value over the protected field, zero-padded from 20 to 28 bytes.
  EXPECT_EQ(Copy(), Text(std::string(card_.begin(), card_.end()), 28));  // the value, zero-padded
}

TEST_F(SealPairsTest, ModeOneKeepsBothAndReadsThemBack) {
  Mode(1);
  SetPlain(card_);
  TraceCapture traces;
  Write();
  // Mode 1 keeps both the sealed plain field and the copy.
  EXPECT_EQ(Plain(), Sealed(card_));
  EXPECT_EQ(Copy(), Text(Base64(card_), 28));
  Read();
  EXPECT_EQ(Plain(), card_);
  EXPECT_EQ(Copy(), Text(std::string(card_.begin(), card_.end()), 28));
  EXPECT_TRUE(traces.texts.empty());  // nothing failed and step traces are off
}

TEST_F(SealPairsTest, ModeZeroReadOfAnEarlierProtectedCopyFallsBackToTheSeal) {
  Mode(1);
  SetPlain(card_);
  Write();
  Mode(0);
  TraceCapture traces;
  for (int read = 0; read < 2; ++read) {
    // Each pass restores both fields, because a read replaces them.
    SetPlain(Sealed(card_));
    SetCopy(Base64(card_));
    Read();
    EXPECT_EQ(Plain(), card_);
  }
  ASSERT_EQ(traces.texts.size(), 2u);
  for (const std::string& t : traces.texts) {
    // With the protector finalised the access fails and is traced, and the plain field is still
    // unsealed; there is one trace per read.
    EXPECT_EQ(t, "DecryptLegadoVoltage: Voltage: Desabilitado. - 'QX_ENAVAIL'");
  }
}

TEST_F(SealPairsTest, AProtectorFailureNeverLosesTheValue) {
  Mode(2);
  SetPlain(card_);
  SetCopy("stale copy");
  fake.protect_rc = QX_NVPI_ENOTLOADED;
  TraceCapture traces;
  Write();
  EXPECT_EQ(Copy(), Bytes(28, 0));
  // The protected copy failed, so the seal is kept even in mode 2, and the stale copy is zeroed.
  EXPECT_EQ(Plain(), Sealed(card_));  // sealed instead, even in mode 2
  ASSERT_EQ(traces.texts.size(), 1u);
  EXPECT_EQ(traces.texts[0],
            "EncryptLegadoVoltage: Voltage: Erro '-80049' ao proteger binario. - 'QX_EFAULT'");
  const int calls = fake.calls;
  Read();
  // An all-zero protected field makes UnsealPair skip AccessFrom, so the fake is not called.
  EXPECT_EQ(fake.calls, calls);  // an all-zero copy is not accessed
  EXPECT_EQ(Plain(), card_);
}

TEST_F(SealPairsTest, SealFailures) {
  Mode(0);
  SetPlain(card_);
  TraceCapture traces;
  Write(&NoKey);
  // In mode 0 there is no protected copy to fall back on, so a failed seal zeroes the plain field.
  EXPECT_EQ(Plain(), Bytes(20, 0));
  ASSERT_EQ(traces.texts.size(), 1u);
  EXPECT_EQ(traces.texts[0],
            "EncryptLegadoVoltage: Erro ao encriptar dado da empresa "
            "'COMP0001' e terminal 'TERM0001'.");

  // On read, a plain field that cannot be unsealed takes the protected copy's value ...
  Mode(1);
  traces.texts.clear();
  SetPlain(Sealed(card_));
  SetCopy(Base64(card_));
  Read(&NoKey);
  EXPECT_EQ(Plain(), card_);
  ASSERT_EQ(traces.texts.size(), 1u);
  EXPECT_EQ(traces.texts[0],
            "DecryptLegadoVoltage: Erro ao decriptar dado da empresa "
            "'COMP0001' e terminal 'TERM0001'.");
  // ... or is zeroed when there is none.
  SetPlain(Sealed(card_));
  SetCopy("");
  Read(&NoKey);
  EXPECT_EQ(Plain(), Bytes(20, 0));
}

TEST_F(SealPairsTest, DifferentValuesKeepTheSealedOneAndAreTraced) {
  Mode(1);
  const Bytes other = Text("5500000000000004", 20);
  SetPlain(Sealed(card_));
  SetCopy(Base64(other));
  TraceCapture traces;
  Read();
  // Both paths gave a value and they differ: the unsealed card is kept, and the copy holds the
  // other value.
  EXPECT_EQ(Plain(), card_);
  EXPECT_EQ(Copy(), Text(std::string(other.begin(), other.end()), 28));
  ASSERT_EQ(traces.texts.size(), 1u);
  EXPECT_EQ(traces.texts[0],
            "DecryptLegadoVoltage: Dados da empresa 'COMP0001' e terminal "
            "'TERM0001' foram decriptados com valores diferentes.");
}

TEST_F(SealPairsTest, AnAllZeroPlainFieldTakesTheAccessedValue) {
  Mode(1);
  SetCopy(Base64(card_));
  Read();
  EXPECT_EQ(Plain(), card_);
}

TEST_F(SealPairsTest, StepsAreTracedWhenTheRecordAsksForIt) {
  Mode(1);
  record_.trace_sealing = true;
  SetPlain(card_);
  TraceCapture traces;
  Write();
  Read();
  const std::vector<std::string> expected = {
      "EncryptLegadoVoltage: VC:COMP0001/TERM0001/5C",
      "EncryptLegadoVoltage: LC:COMP0001/TERM0001/5C",
      "DecryptLegadoVoltage: VD:COMP0001/TERM0001/5C",
      "DecryptLegadoVoltage: LD:COMP0001/TERM0001/5C",
  };
  // The order follows the code: the protected copy before the seal on write, the access before the
  // unseal on read.
  EXPECT_EQ(traces.texts, expected);
}

TEST_F(SealPairsTest, PairsThatDoNotApplyAreLeftAlone) {
  Mode(1);
  const std::array<std::uint8_t, 214> before = [&] {
    SetPlain(card_);
    return main_;
  }();
  struct Case {
    const char* what;
    QX_VOLTAGE_PAR pair;
  } cases[] = {
      {"absent", {{nullptr, 214, 57, 20}, {ext_.data(), ext_.size(), 10, 28}}},
      {"no length", {{main_.data(), 214, 57, 0}, {ext_.data(), ext_.size(), 10, 28}}},
      {"past the record", {{main_.data(), 214, 200, 20}, {ext_.data(), ext_.size(), 10, 28}}},
      {"negative offset", {{main_.data(), 214, -4, 20}, {ext_.data(), ext_.size(), 10, 28}}},
  };
  for (const Case& c : cases) {
    protection::SealPairs(record_, {&c.pair, 1}, &TestKey);
    protection::UnsealPairs(record_, {&c.pair, 1}, &TestKey);
    EXPECT_EQ(main_, before) << c.what;
    EXPECT_EQ(Copy(), Bytes(28, 0)) << c.what;
  }
  EXPECT_EQ(fake.calls, 0);

  // A protected field overlapping its plain field counts as absent: the seal alone is kept.
  const QX_VOLTAGE_PAR overlapping{{main_.data(), 214, 57, 20}, {main_.data(), 214, 70, 28}};
  protection::SealPairs(record_, {&overlapping, 1}, &TestKey);
  EXPECT_EQ(Plain(), Sealed(card_));
  EXPECT_EQ(fake.calls, 0);
}

TEST_F(SealPairsTest, PublicCallsCheckTheirArguments) {
  const QX_VOLTAGE_PAR pair = Pair();
  EXPECT_EQ(EncryptLegadoVoltage(nullptr, &pair, 1), QX_EINVAL);
  EXPECT_EQ(EncryptLegadoVoltage(&record_, nullptr, 1), QX_EINVAL);
  EXPECT_EQ(DecryptLegadoVoltage(nullptr, &pair, 1), QX_EINVAL);
  // A null pair list with a count of 0 is accepted and does nothing.
  EXPECT_EQ(DecryptLegadoVoltage(&record_, nullptr, 0), QX_OK);
}

}  // namespace
