// The codec state of one keyed database file: the write and read key sets, the page layout,
// the generator of IV areas and the scratch pages.
//
// Pages are encrypted under a chosen key set (the write set for the database file and its
// write-ahead log, the read set for its rollback journal) and checked and decrypted under the
// read set; while a rekey runs, a page the read set does not authenticate is tried under the
// write set. A page is plain only when the read set is not valid (the database is read as
// plain): a write set that is not valid (a rekey to an empty key) never makes a page that fails
// the read set pass. No byte of a page that fails its tag is ever handed back.
//
// The generator is an HMAC_DRBG over SHA-512 seeded from the entropy source given at creation
// (the runtime's crypto generator in production) and personalised with a fixed text. One codec
// belongs to one connection's file and is used under that connection's lock.
#pragma once

#include <mbedtls/hmac_drbg.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sqlcrip/key_set.h"
#include "sqlcrip/page_format.h"

namespace sqlcrip {

// The generator's personalisation text, fixed for ever.
inline constexpr std::array<std::uint8_t, 12> kPersonalisation = {'q', 'x', '_', 's', 'q', 'l',
                                                                  'c', 'r', 'i', 'p', ' ', '1'};

// An entropy source with Mbed TLS's signature: fills `len` bytes, returns 0 on success.
using EntropyFn = int (*)(void* context, unsigned char* buf, std::size_t len);

class PageCodec {
 public:
  // Creates a codec whose key sets are both not valid and whose generator is seeded from
  // `entropy` (called with `context`). Returns 0 with the codec in `*out`, or the Mbed TLS error
  // (`*out` empty); kErrorNoMemory when the codec cannot be allocated.
  static int Create(EntropyFn entropy, void* context, std::unique_ptr<PageCodec>* out);
  ~PageCodec();
  PageCodec(const PageCodec&) = delete;
  PageCodec& operator=(const PageCodec&) = delete;

  KeySet& write_keys() { return write_; }
  KeySet& read_keys() { return read_; }
  // True when either set is valid: pages are encrypted or decrypted.
  bool keyed() const {
    return write_.valid() || read_.valid() || write_.failed() || read_.failed();
  }

  // Derives `key` into both sets (an empty key makes both not valid). 0 or the Mbed TLS error
  // (both sets failed then: pages are refused, never taken or written as plain, until a key is
  // set).
  int SetKey(std::span<const std::uint8_t> key);

  // While set, a page that the read set does not authenticate is tried under the write set.
  // Either change forgets the remembered page 1.
  void set_rekeying(bool on) {
    rekeying_ = on;
    ForgetFirstPage();
  }
  bool rekeying() const { return rekeying_; }

  // Adopts the page layout `g`: kErrorReserved when it is not usable (see IsValidGeometry),
  // kErrorNoMemory when the scratch pages cannot be had (the codec keeps no layout then), else 0.
  int Configure(const PageGeometry& g);
  bool configured() const { return geometry_.page_size != 0; }
  const PageGeometry& geometry() const { return geometry_; }

  // Encrypts `plain` (one page) as page `pgno` under `keys` into the first scratch page and
  // points `*stored` at it; a set that is not valid gives a plain copy. The plain page is not
  // changed. Returns 0, kErrorReserved when no layout is set or `plain` is not one page, or the
  // Mbed TLS error (`*stored` empty).
  int Encrypt(std::uint32_t pgno, std::span<const std::uint8_t> plain, KeySet& keys,
              std::span<const std::uint8_t>* stored);

  // Checks the tag of `stored` (one page) and decrypts it into `plain` (one page; the last R
  // bytes become zeros). The key sets are tried as the class comment says. Returns 0;
  // kErrorPageTag when no set authenticates the page (`plain` is zeroed); kErrorReserved when
  // no layout is set or a size is not one page; or the Mbed TLS error.
  int Decrypt(std::span<const std::uint8_t> stored, std::span<std::uint8_t> plain);

  // Page 1 as last checked (stored and plain, one page each), so that SQLite's reads of a few
  // header bytes at every transaction do not decrypt the page again: a read of plain bytes
  // [offset, offset + out.size()) is answered from it when `stored_part`, the stored bytes at
  // CipherBytesOf(offset, size) read now, equal those of the remembered page, which makes the
  // plain bytes equal too. True when `out` was filled so. The memory is forgotten with any
  // change of key or layout.
  void RememberFirstPage(std::span<const std::uint8_t> stored, std::span<const std::uint8_t> plain);
  bool RecallFirstPage(std::size_t offset, std::span<const std::uint8_t> stored_part, std::span<std::uint8_t> out) const;
  void ForgetFirstPage() { first_page_known_ = false; }

  // Scratch room of one page each: the stored page being read, and its plain form. Valid
  // until the next Configure.
  std::span<std::uint8_t> stored_scratch() { return {scratch_.data(), geometry_.page_size}; }
  std::span<std::uint8_t> plain_scratch() {
    return {scratch_.data() + geometry_.page_size, geometry_.page_size};
  }

 private:
  PageCodec();
  // Decrypts under `keys` when the tag matches. 0, kErrorPageTag or the Mbed TLS error.
  int DecryptWith(KeySet& keys, std::span<const std::uint8_t> stored, std::span<std::uint8_t> plain);

  KeySet write_;
  KeySet read_;
  bool rekeying_ = false;
  PageGeometry geometry_;
  mbedtls_hmac_drbg_context drbg_;
  std::vector<std::uint8_t> scratch_;  // two pages: stored, plain
  std::vector<std::uint8_t> first_page_;  // two pages: page 1 stored, plain
  bool first_page_known_ = false;
};

}  // namespace sqlcrip
