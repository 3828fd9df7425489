#include "protection/legacy_seal.h"

#include <mbedtls/aes.h>
#include <mbedtls/md5.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "protection/data_keys.h"
#include "protection/os_key_store.h"
#include "protection/protected_values.h"
#include "qxpr/format.h"
#include "qxpr/memory.h"
#include "qxpr/text.h"
#include "qxpr/trace.h"

namespace {

using Bytes = std::span<std::uint8_t>;
using Iv = std::array<std::uint8_t, 16>;

constexpr char kCategory[] = "basico/nbibllog";
constexpr std::size_t kBlock = 16;
constexpr std::int32_t kLastLogType = 999;

// ---- The seal ---------------------------------------------------------------------------

// An AES context whose expanded key is wiped when it goes out of scope.
class Aes {
 public:
  Aes() { mbedtls_aes_init(&ctx_); }
  ~Aes() { mbedtls_aes_free(&ctx_); }
  Aes(const Aes&) = delete;
  Aes& operator=(const Aes&) = delete;

  mbedtls_aes_context* get() { return &ctx_; }

 private:
  mbedtls_aes_context ctx_;
};

// The IV of a record: MD5 over company and terminal (folded to lower case), the log type's
// low byte padded to four bytes, and the key byte.
Iv SealIv(const QX_LEGADO_REGISTRO& record) {
  std::array<std::uint8_t, 21> input{};
  auto out = input.begin();
  for (const std::uint8_t c : record.company) *out++ = qxpr::FoldCase(c);
  for (const std::uint8_t c : record.terminal) *out++ = qxpr::FoldCase(c);
  input[16] = static_cast<std::uint8_t>(record.log_type & 0xFF);
  input[20] = record.key_byte;
  Iv iv{};
  mbedtls_md5_ret(input.data(), input.size(), iv.data());
  return iv;
}

// Output feedback over `part` in place, the key stream starting from `iv`.
void Ofb(mbedtls_aes_context* aes, const Iv& iv, Bytes part) {
  Iv stream = iv;
  std::size_t offset = 0;
  mbedtls_aes_crypt_ofb(aes, part.size(), &offset, stream.data(), part.data(), part.data());
}

// ---- Fields of a pair -------------------------------------------------------------------

// The bytes of `field`, or an empty span when it is absent, outside its record or longer
// than `max`.
Bytes FieldSpan(const QX_VOLTAGE_CAMPO& field, std::int32_t max) {
  if (field.record == nullptr || field.offset < 0 || field.length <= 0 || field.length > max) {
    return {};
  }
  const auto offset = static_cast<std::size_t>(field.offset);
  const auto length = static_cast<std::size_t>(field.length);
  if (offset > field.record_size || length > field.record_size - offset) return {};
  return {field.record + offset, length};
}

bool Overlap(Bytes a, Bytes b) {
  const auto a0 = reinterpret_cast<std::uintptr_t>(a.data());
  const auto b0 = reinterpret_cast<std::uintptr_t>(b.data());
  return a0 < b0 + b.size() && b0 < a0 + a.size();
}

// The protected field of `pair`; absent when it overlaps the plain field, since the two must
// be able to hold different values.
Bytes ProtectedSpan(const QX_VOLTAGE_PAR& pair, Bytes plain) {
  const Bytes field = FieldSpan(pair.protected_copy, QX_VOLTAGE_PROTECTED_MAX);
  return (field.empty() || Overlap(field, plain)) ? Bytes{} : field;
}

bool AllZero(Bytes b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c == 0; });
}

void Zero(Bytes b) { std::fill(b.begin(), b.end(), std::uint8_t{0}); }

// Writes `value` over `field` and zeroes what is left of the field.
void Replace(Bytes field, Bytes value) {
  const std::size_t n = std::min(field.size(), value.size());
  std::copy_n(value.begin(), n, field.begin());
  Zero(field.subspan(n));
}

// ---- Traces -----------------------------------------------------------------------------

// A record's codes as texts (at most 8 characters) for the traces.
struct Names {
  std::array<char, 9> company{};
  std::array<char, 9> terminal{};
};

Names NamesOf(const QX_LEGADO_REGISTRO& record) {
  Names n;
  std::memcpy(n.company.data(), record.company.data(), record.company.size());
  std::memcpy(n.terminal.data(), record.terminal.data(), record.terminal.size());
  return n;
}

// One sealing call over the pairs of a record: what every pair needs, and its traces.
class Sealing {
 public:
  Sealing(const char* operation, const QX_LEGADO_REGISTRO& record, protection::DataKeySource source)
      : operation_(operation),
        record_(record),
        source_(source),
        names_(NamesOf(record)),
        mode_(BK_VoltageModo()) {}

  int mode() const { return mode_; }

  QX_RESULT Seal(Bytes field) const { return protection::LegacySeal(field, record_, source_); }

  // A step that succeeded ("VC", "LC", "VD", "LD"): traced only when the record asks for it.
  void Step(const char* tag) const {
    if (!record_.trace_sealing) return;
    Trace(QX_TRACE_NOTICE, "%s:%s/%s/%02X", tag, names_.company.data(), names_.terminal.data(),
          record_.key_byte);
  }

  void ProtectorFailure(const char* message, QX_RESULT rc) const {
    Trace(QX_TRACE_FAILURE, "%s - '%s'", message, QX_ErrorName(rc));
  }

  // `verb` is "encriptar" or "decriptar".
  void SealFailure(const char* verb) const {
    Trace(QX_TRACE_FAILURE, "Erro ao %s dado da empresa '%s' e terminal '%s'.", verb,
          names_.company.data(), names_.terminal.data());
  }

  void Mismatch() const {
    Trace(QX_TRACE_FAILURE,
          "Dados da empresa '%s' e terminal '%s' foram decriptados com valores diferentes.",
          names_.company.data(), names_.terminal.data());
  }

 private:
  __attribute__((format(printf, 3, 4))) void Trace(int level, const char* format, ...) const {
    std::array<char, 512> text;
    const std::size_t pos = QX_StrAppendf(text.data(), text.size(), 0, "%s: ", operation_);
    va_list args;
    va_start(args, format);
    QX_StrVAppendf(text.data(), text.size(), pos, format, args);
    va_end(args);
    const QX_TRACEMSG record{"QX_TRACEMSG", nullptr,  kCategory, text.data(),
                             __FILE__,      __LINE__, level};
    QX_TraceEmit(&record);
  }

  const char* operation_;
  const QX_LEGADO_REGISTRO& record_;
  protection::DataKeySource source_;
  Names names_;
  int mode_;
};

using Message = std::array<char, BK_VOLTAGE_MENSAGEM_MAX + 1>;

// ---- Write ------------------------------------------------------------------------------

// Makes the protected copy of `plain` in `target`; a failure leaves `target` zeroed.
bool ProtectInto(const Sealing& s, Bytes plain, Bytes target) {
  Message msg{};
  std::size_t produced = 0;
  const QX_RESULT rc = BK_VoltageProtegeBinario(target.data(), &produced, target.size(),
                                                plain.data(), plain.size(), msg.data(), msg.size());
  if (rc != QX_OK) {
    s.ProtectorFailure(msg.data(), rc);
    Zero(target);
    return false;
  }
  Zero(target.subspan(produced));
  s.Step("VC");
  return true;
}

void SealPair(const Sealing& s, const QX_VOLTAGE_PAR& pair) {
  const Bytes plain = FieldSpan(pair.plain, QX_VOLTAGE_PLAIN_MAX);
  if (plain.empty() || AllZero(plain)) return;
  const Bytes target = ProtectedSpan(pair, plain);
  if (s.mode() != 0 && !target.empty() && ProtectInto(s, plain, target) && s.mode() == 2) {
    Zero(plain);
    return;
  }
  if (s.Seal(plain) != QX_OK) {
    s.SealFailure("encriptar");
    Zero(plain);
    return;
  }
  s.Step("LC");
}

// ---- Read -------------------------------------------------------------------------------

// The value behind a protected field, zero-padded to the plain field's length.
using Accessed = protection::SecretBytes<QX_VOLTAGE_PLAIN_MAX>;

// Accesses the protected text in `source` (up to its first zero byte) into `value` (the
// plain field's length) and writes the value over `source`. False when the access fails.
bool AccessFrom(const Sealing& s, Bytes source, Bytes value) {
  const auto text_end = std::find(source.begin(), source.end(), std::uint8_t{0});
  const auto text_length = static_cast<std::size_t>(text_end - source.begin());
  Message msg{};
  std::size_t produced = 0;
  const QX_RESULT rc = BK_VoltageAcessaBinario(value.data(), &produced, value.size(), source.data(),
                                               text_length, msg.data(), msg.size());
  if (rc != QX_OK) {
    s.ProtectorFailure(msg.data(), rc);
    Zero(value);
    return false;
  }
  Zero(value.subspan(produced));
  Replace(source, value);
  s.Step("VD");
  return true;
}

void UnsealPair(const Sealing& s, const QX_VOLTAGE_PAR& pair) {
  const Bytes plain = FieldSpan(pair.plain, QX_VOLTAGE_PLAIN_MAX);
  if (plain.empty()) return;
  const Bytes source = ProtectedSpan(pair, plain);
  Accessed accessed;
  const Bytes value = accessed.span().first(plain.size());
  const bool have = !source.empty() && !AllZero(source) && AccessFrom(s, source, value);
  if (AllZero(plain)) {
    if (have) Replace(plain, value);
    return;
  }
  if (s.Seal(plain) != QX_OK) {
    s.SealFailure("decriptar");
    Replace(plain, have ? value : Bytes{});
    return;
  }
  s.Step("LD");
  if (have && !std::equal(plain.begin(), plain.end(), value.begin())) s.Mismatch();
}

// ---- Pair definitions -------------------------------------------------------------------

// Limits a declared field to `max` bytes and to its record; absent when nothing is left.
void Normalise(QX_VOLTAGE_CAMPO& field, std::int32_t max) {
  if (field.record == nullptr || field.offset < 0 || field.length <= 0 ||
      static_cast<std::size_t>(field.offset) >= field.record_size) {
    field.length = 0;
    return;
  }
  const std::size_t room = field.record_size - static_cast<std::size_t>(field.offset);
  field.length = static_cast<std::int32_t>(
      std::min<std::size_t>(static_cast<std::size_t>(std::min(field.length, max)), room));
}

// The shortest protected field a plain field of `plain_length` bytes may have: its base-64
// length, or 15 below 16.
std::int32_t MinimumProtectedLength(std::int32_t plain_length) {
  const std::int32_t encoded = (plain_length + 2) / 3 * 4;
  return encoded < 16 ? 15 : encoded;
}

}  // namespace

// ---- protection -------------------------------------------------------------------------

QX_RESULT protection::StoreDataKey(std::int32_t log_type, std::span<std::uint8_t, 16> key) {
  if (log_type < 0) return QX_ERANGE;
  // A type other than the cached one is loaded with the store's root, without key storage.
  return QX_CripDadosChave(static_cast<std::uint32_t>(log_type), key.data(), key.size());
}

QX_RESULT protection::LegacySeal(std::span<std::uint8_t> buffer, const QX_LEGADO_REGISTRO& record,
                                 DataKeySource source) {
  SecretBytes<QX_CRIPDADOS_KEY_SIZE> key;
  return LegacySeal(buffer, record, source, key.span());
}

QX_RESULT protection::LegacySeal(std::span<std::uint8_t> buffer, const QX_LEGADO_REGISTRO& record,
                                 DataKeySource source, std::span<std::uint8_t, 16> key_copy) {
  if (record.log_type < 0 || record.log_type > kLastLogType) return QX_ERANGE;
  if (buffer.empty()) return QX_OK;
  Aes aes;
  QX_RESULT rc = source(record.log_type, key_copy);
  if (rc == QX_OK && mbedtls_aes_setkey_enc(aes.get(), key_copy.data(), 128) != 0) rc = QX_EFAULT;
  QX_MemWipe(key_copy.data(), key_copy.size());
  if (rc != QX_OK) return rc;
  const Iv iv = SealIv(record);
  const std::size_t whole =
      buffer.size() <= kBlock ? buffer.size() : buffer.size() / kBlock * kBlock;
  Ofb(aes.get(), iv, buffer.first(whole));
  // The tail of a field that is not a multiple of the block: its last full block again.
  if (whole < buffer.size()) Ofb(aes.get(), iv, buffer.last(kBlock));
  return QX_OK;
}

void protection::SealPairs(const QX_LEGADO_REGISTRO& record, std::span<const QX_VOLTAGE_PAR> pairs,
                           DataKeySource source) {
  const Sealing s("EncryptLegadoVoltage", record, source);
  for (const QX_VOLTAGE_PAR& pair : pairs) SealPair(s, pair);
}

void protection::UnsealPairs(const QX_LEGADO_REGISTRO& record,
                             std::span<const QX_VOLTAGE_PAR> pairs, DataKeySource source) {
  const Sealing s("DecryptLegadoVoltage", record, source);
  for (const QX_VOLTAGE_PAR& pair : pairs) UnsealPair(s, pair);
}

// ---- Public calls -----------------------------------------------------------------------

void QX_VoltageParAjusta(QX_VOLTAGE_PAR* pair) {
  if (pair == nullptr) return;
  Normalise(pair->plain, QX_VOLTAGE_PLAIN_MAX);
  QX_VOLTAGE_CAMPO& copy = pair->protected_copy;
  if (pair->plain.length == 0 || copy.length < MinimumProtectedLength(pair->plain.length)) {
    copy.length = 0;
    return;
  }
  Normalise(copy, QX_VOLTAGE_PROTECTED_MAX);
}

QX_RESULT QX_CripDadosLegado(std::uint8_t* buffer, std::size_t length, const std::uint8_t* company,
                             const std::uint8_t* terminal, std::int32_t log_type,
                             std::uint8_t key_byte) {
  if ((buffer == nullptr && length != 0) || company == nullptr || terminal == nullptr) {
    return QX_EINVAL;
  }
  QX_LEGADO_REGISTRO record{};
  std::copy_n(company, record.company.size(), record.company.begin());
  std::copy_n(terminal, record.terminal.size(), record.terminal.begin());
  record.log_type = log_type;
  record.key_byte = key_byte;
  return protection::LegacySeal({buffer, length}, record, &protection::StoreDataKey);
}

QX_RESULT EncryptLegadoVoltage(const QX_LEGADO_REGISTRO* record, const QX_VOLTAGE_PAR* pairs,
                               std::size_t count) {
  if (record == nullptr || (pairs == nullptr && count != 0)) return QX_EINVAL;
  protection::SealPairs(*record, {pairs, count}, &protection::StoreDataKey);
  return QX_OK;
}

QX_RESULT DecryptLegadoVoltage(const QX_LEGADO_REGISTRO* record, const QX_VOLTAGE_PAR* pairs,
                               std::size_t count) {
  if (record == nullptr || (pairs == nullptr && count != 0)) return QX_EINVAL;
  protection::UnsealPairs(*record, {pairs, count}, &protection::StoreDataKey);
  return QX_OK;
}
