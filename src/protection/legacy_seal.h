// The legacy seal of sensitive record fields, and the sealing of a record's protected-field
// pairs that combines it with the protector's protected copies.
//
// The legacy seal is AES-128 in output-feedback mode under the data key of the record's log
// type (protection/data_keys.h), with an IV taken from the record itself: the MD5 digest of
// its company and terminal fields (8 bytes each, ASCII folded to lower case), the log type's
// low byte and three zero bytes, and its key byte. A field longer than 16 bytes whose length
// is not a multiple of 16 has its last 16 bytes processed a second time, again from the IV,
// so that every byte is covered without growing the field. The seal is a fixed XOR mask and
// therefore its own inverse: sealing twice restores the field.
//
// A protected-field pair is a plain field, which holds the value or its legacy seal, and a
// protected field, which holds the protector's protected copy (protection/protected_values.h).
// Which of them is kept depends on the protection mode. A failure of the protector or of the
// seal never fails the write or read of a record: the affected field is zeroed (write) or
// left to the other path (read), and the event is traced under category "basico/nbibllog",
// the operation's name opening the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "qxpr/result.h"

// The record a sealing call works on: the inputs of the seal's IV, taken from the record.
struct QX_LEGADO_REGISTRO {
  // The 8 bytes at the start of the record's company and terminal fields, as stored: a code
  // shorter than 8 characters brings its terminator and the bytes that follow it.
  std::array<std::uint8_t, 8> company;
  std::array<std::uint8_t, 8> terminal;
  std::int32_t log_type;  // 0..999: selects the data key
  std::uint8_t key_byte;
  bool trace_sealing;  // trace every step that succeeds too (modules of kind 5)
};

// One field of a pair inside a record buffer: the caller's working copy of the record.
// The field is absent when `record` is null or `length` is 0 or less, and it does not fit
// when it runs outside the record's `record_size` bytes; either way the pair is handled as
// the sealing rules say for a missing field.
struct QX_VOLTAGE_CAMPO {
  std::uint8_t* record;
  std::size_t record_size;
  std::int32_t offset;
  std::int32_t length;
};

// A protected-field pair. The two fields may lie in the same record or in two records (the
// main and the extension record of a transaction).
struct QX_VOLTAGE_PAR {
  QX_VOLTAGE_CAMPO plain;
  QX_VOLTAGE_CAMPO protected_copy;
};

// Longest plain field and longest protected field of a pair.
inline constexpr std::int32_t QX_VOLTAGE_PLAIN_MAX = 1000;
inline constexpr std::int32_t QX_VOLTAGE_PROTECTED_MAX = 2000;

// Turns the declared lengths of a pair (as a log definition gives them) into the lengths the
// sealing uses: a plain field of 1..1000 bytes (a declared length above 1000 is cut), and a
// protected field kept only when its declared length reaches the base-64 length of the plain
// field (at least 15), cut to 2000 bytes; each cut at the end of its record. A field that
// has no byte left becomes absent (length 0). Null is ignored.
void QX_VoltageParAjusta(QX_VOLTAGE_PAR* pair);

// Seals (or unseals: the same operation) the `length` bytes of `buffer` in place for the
// record identified by its 8-byte `company` and `terminal` fields, `log_type` and
// `key_byte`. QX_OK; QX_EINVAL for null pointers (a length of 0 needs no buffer);
// QX_ERANGE for a log type outside 0..999; the data key store's failure when the key cannot
// be had. On failure the buffer is untouched. The data key is unmasked for the call only.
QX_RESULT QX_CripDadosLegado(std::uint8_t* buffer, std::size_t length, const std::uint8_t* company,
                             const std::uint8_t* terminal, std::int32_t log_type,
                             std::uint8_t key_byte);

// Before a record is written: for each of the `count` pairs in order, keeps the protected
// copy of a non-zero plain field (modes 1 and 2) and the legacy seal of the plain field
// (modes 0 and 1, and whenever the protected copy could not be made). In mode 2 a plain
// field whose protected copy was made is zeroed. A failed protected copy is zeroed; a failed
// seal zeroes the plain field. QX_OK, or QX_EINVAL for a null record or null pairs with a
// non-zero count (nothing is changed then).
QX_RESULT EncryptLegadoVoltage(const QX_LEGADO_REGISTRO* record, const QX_VOLTAGE_PAR* pairs,
                               std::size_t count);

// After a record is read: for each pair, accesses a non-zero protected field (its text up to
// the first zero byte) and writes the value over the protected field, then unseals the plain
// field. An all-zero plain field takes the accessed value; a plain field that cannot be
// unsealed takes the accessed value too, or is zeroed when there is none. When both paths
// yield a value the unsealed one is kept, and a difference is traced. Results as for
// EncryptLegadoVoltage.
QX_RESULT DecryptLegadoVoltage(const QX_LEGADO_REGISTRO* record, const QX_VOLTAGE_PAR* pairs,
                               std::size_t count);

namespace protection {

// Where the seal gets the data key of a log type: writes the key into `key`, QX_OK or the
// failure. The process's data key store (StoreDataKey) unless a caller (a test) names
// another source.
using DataKeySource = QX_RESULT (*)(std::int32_t log_type, std::span<std::uint8_t, 16> key);
QX_RESULT StoreDataKey(std::int32_t log_type, std::span<std::uint8_t, 16> key);

// The seal over `buffer` with the key from `source` (see QX_CripDadosLegado). The key is
// unmasked into a buffer of the call that is wiped before the call returns.
QX_RESULT LegacySeal(std::span<std::uint8_t> buffer, const QX_LEGADO_REGISTRO& record,
                     DataKeySource source);

// As above with the unmasked key placed in `key_copy`, which is wiped as soon as the cipher
// has taken the key, before any byte of `buffer` is touched, on every path.
QX_RESULT LegacySeal(std::span<std::uint8_t> buffer, const QX_LEGADO_REGISTRO& record,
                     DataKeySource source, std::span<std::uint8_t, 16> key_copy);

// EncryptLegadoVoltage / DecryptLegadoVoltage with the key from `source`.
void SealPairs(const QX_LEGADO_REGISTRO& record, std::span<const QX_VOLTAGE_PAR> pairs,
               DataKeySource source);
void UnsealPairs(const QX_LEGADO_REGISTRO& record, std::span<const QX_VOLTAGE_PAR> pairs,
                 DataKeySource source);

}  // namespace protection
