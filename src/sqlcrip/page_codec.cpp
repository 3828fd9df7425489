/*
 * Keeps the per-file encryption state and turns pages between their stored and plain forms. Create
 * seeds the HMAC_DRBG, SetKey fills the write set and copies it into the read set, and Configure
 * sizes two buffers of two pages each. Encrypt fills the IV area from the generator, then writes
 * the CBC ciphertext and the tag into the first scratch page. Decrypt checks the tag before
 * decrypting, trying the read set and, while rekeying, the write set. The remembered page 1 is
 * cleared on every key, rekey or layout change, and Encrypt and Decrypt return kErrorReserved
 * until Configure has succeeded.
 */
#include "sqlcrip/page_codec.h"

#include <algorithm>
#include <new>

#include <mbedtls/platform_util.h>

#include "sqlcrip/codec_error.h"

namespace sqlcrip {

// The context is initialised here so that the destructor's free is valid even when Create's
// seeding fails and the codec is dropped.
PageCodec::PageCodec() { mbedtls_hmac_drbg_init(&drbg_); }

PageCodec::~PageCodec() {
  mbedtls_hmac_drbg_free(&drbg_);
  // Both buffers can hold plain page bytes, so they are wiped before the vectors release them.
  mbedtls_platform_zeroize(scratch_.data(), scratch_.size());
  mbedtls_platform_zeroize(first_page_.data(), first_page_.size());
}

int PageCodec::Create(EntropyFn entropy, void* context, std::unique_ptr<PageCodec>* out) {
  // Emptied first so that every failing return leaves `*out` empty.
  out->reset();
  // The constructor is private, so Create is the only way to get a codec; nothrow new turns an
  // allocation failure into kErrorNoMemory.
  std::unique_ptr<PageCodec> codec(new (std::nothrow) PageCodec());
  if (codec == nullptr) return kErrorNoMemory;
  const int rc = mbedtls_hmac_drbg_seed(&codec->drbg_, mbedtls_md_info_from_type(MBEDTLS_MD_SHA512),
                                        entropy, context, kPersonalisation.data(), kPersonalisation.size());
  // On a seeding error the unique_ptr destroys the half-made codec and the Mbed TLS code is
  // returned unchanged.
  if (rc != 0) return rc;
  *out = std::move(codec);
  return 0;
}

int PageCodec::SetKey(std::span<const std::uint8_t> key) {
  // The remembered plain page 1 was produced under the old key, so it cannot answer reads under
  // the new one.
  ForgetFirstPage();
  int rc = write_.Derive(key);
  // The read set becomes a copy of the write set, so both sets hold the same key until a rekey
  // changes one of them.
  if (rc == 0) rc = read_.CopyFrom(write_);
  if (rc != 0) {  // keys were asked for: the pages are refused rather than taken as plain
    // Both sets are marked even when only the copy failed, so Encrypt and Decrypt refuse pages
    // under either set.
    write_.MarkFailed();
    read_.MarkFailed();
  }
  return rc;
}

int PageCodec::Configure(const PageGeometry& g) {
  // Checked before any state changes, so a refused layout leaves the current layout and buffers as
  // they were.
  if (!IsValidGeometry(g)) return kErrorReserved;
  if (g == geometry_) return 0;
  ForgetFirstPage();
  mbedtls_platform_zeroize(scratch_.data(), scratch_.size());
  mbedtls_platform_zeroize(first_page_.data(), first_page_.size());
  // Cleared before allocating, so that if assign throws, configured() is false and the scratch
  // accessors give empty spans.
  geometry_ = {};
  try {
    // Stored page, then plain page: with P = 1024 each buffer holds 2048 bytes.
    scratch_.assign(2 * static_cast<std::size_t>(g.page_size), 0);
    first_page_.assign(2 * static_cast<std::size_t>(g.page_size), 0);
  } catch (const std::bad_alloc&) {
    scratch_ = {};
    first_page_ = {};
    return kErrorNoMemory;
  }
  geometry_ = g;
  return 0;
}

int PageCodec::Encrypt(std::uint32_t pgno, std::span<const std::uint8_t> plain, KeySet& keys,
                       std::span<const std::uint8_t>* stored) {
  *stored = {};
  const PageGeometry& g = geometry_;
  if (!configured() || plain.size() != g.page_size) return kErrorReserved;
  const std::span<std::uint8_t> page = stored_scratch();
  // A set that is not valid means plain storage, but only if it did not fail during setup.
  if (!keys.valid()) {
    if (keys.failed()) return kErrorNoMemory;  // never written plain in place of encrypted
    std::copy(plain.begin(), plain.end(), page.begin());
    *stored = page;
    return 0;
  }
  std::array<std::uint8_t, kNonceSize> nonce{};
  int rc = keys.Nonce(pgno, nonce);
  if (rc == 0) {
    // Fills bytes 0 .. R-49 (48 bytes when R = 96), with the page's nonce as additional input, so
    // the 16-byte IV and the rest of the area are fresh on every write.
    rc = mbedtls_hmac_drbg_random_with_add(&drbg_, page.data(), g.data_offset(), nonce.data(), nonce.size());
  }
  if (rc == 0) {
    if (pgno == 1) {
      // These bytes lie past the 16-byte IV but inside the tagged area, so they stay authenticated
      // while SQLite can read the layout without the key.
      for (const std::size_t i : kClearHeaderBytes) page[i] = plain[i];
    }
    // With P = 1024 and R = 96, plain bytes 0..927 become stored bytes 48..975, and the tag goes
    // to 976..1023.
    rc = keys.Encrypt(page.first<kIvSize>(), plain.first(g.plain_size()),
                      page.subspan(g.data_offset(), g.plain_size()));
  }
  if (rc == 0) rc = keys.Tag(page.first(g.tag_offset()), page.subspan(g.tag_offset()).first<kTagSize>());
  mbedtls_platform_zeroize(nonce.data(), nonce.size());
  if (rc != 0) {
    // The whole page is wiped so that no partial ciphertext is handed out; `*stored` stays empty.
    mbedtls_platform_zeroize(page.data(), page.size());
    return rc;
  }
  *stored = page;
  return 0;
}

void PageCodec::RememberFirstPage(std::span<const std::uint8_t> stored, std::span<const std::uint8_t> plain) {
  const std::size_t p = geometry_.page_size;
  // Wrong sizes or a missing layout are ignored and nothing is remembered.
  if (!configured() || stored.size() != p || plain.size() != p) return;
  std::copy(stored.begin(), stored.end(), first_page_.begin());
  std::copy(plain.begin(), plain.end(), first_page_.begin() + p);
  first_page_known_ = true;
}

bool PageCodec::RecallFirstPage(std::size_t offset, std::span<const std::uint8_t> stored_part,
                                std::span<std::uint8_t> out) const {
  // For R = 96, offset 24 and size 16 give blocks 0..2 of the ciphertext: stored bytes 48..95.
  const StoredRange range = CipherBytesOf(geometry_, offset, out.size());
  // A zero length (offset below 16, or past the encrypted part) means the caller must decrypt;
  // equal ciphertext blocks under the same key give equal plain bytes.
  if (!first_page_known_ || range.length == 0 || stored_part.size() != range.length ||
      !std::equal(stored_part.begin(), stored_part.end(), first_page_.begin() + range.start)) {
    return false;
  }
  // The plain copy sits in the second half of first_page_, at the same offset as in the page.
  const auto plain = first_page_.begin() + geometry_.page_size + offset;
  std::copy(plain, plain + out.size(), out.begin());
  return true;
}

int PageCodec::DecryptWith(KeySet& keys, std::span<const std::uint8_t> stored, std::span<std::uint8_t> plain) {
  const PageGeometry& g = geometry_;
  std::array<std::uint8_t, kTagSize> tag{};
  // The tag is recomputed over bytes 0..P-49 and checked before any decryption, so a page that
  // fails produces no plain bytes.
  int rc = keys.Tag(stored.first(g.tag_offset()), tag);
  if (rc != 0) return rc;
  if (!EqualInConstantTime(tag, stored.subspan(g.tag_offset(), kTagSize))) return kErrorPageTag;
  rc = keys.Decrypt(stored.first<kIvSize>(), stored.subspan(g.data_offset(), g.plain_size()),
                    plain.first(g.plain_size()));
  if (rc != 0) return rc;
  // Only P-R bytes were encrypted; the reserved tail, which held the IV area and tag in stored
  // form, is zeroed in the plain page.
  std::fill(plain.begin() + g.plain_size(), plain.end(), 0);
  return 0;
}

int PageCodec::Decrypt(std::span<const std::uint8_t> stored, std::span<std::uint8_t> plain) {
  const PageGeometry& g = geometry_;
  if (!configured() || stored.size() != g.page_size || plain.size() != g.page_size) return kErrorReserved;
  // A page is taken as plain only when the database is read as plain (the read set is not
  // valid): during a rekey to an empty key a page that fails the old keys is damaged, not plain.
  bool plain_allowed = false;
  int rc = kErrorPageTag;
  // The read set is tried first; the write set is added only while rekeying.
  for (KeySet* keys : {&read_, rekeying_ ? &write_ : nullptr}) {
    if (keys == nullptr) continue;
    if (!keys->valid()) {
      if (keys->failed()) {  // keys that could not be set up: no page is taken as plain
        rc = kErrorNoMemory;
        break;
      }
      // Only a read set that is not valid permits plain pages; a write set that is not valid is
      // skipped.
      plain_allowed = plain_allowed || keys == &read_;
      continue;
    }
    rc = DecryptWith(*keys, stored, plain);
    // A tag mismatch moves on to the next set; success or any other error ends the search.
    if (rc != kErrorPageTag) break;
  }
  // Example: read set cleared, write set holding a new key, page plain; the write tag fails, then
  // the page is copied as plain.
  if (rc == kErrorPageTag && plain_allowed) {
    std::copy(stored.begin(), stored.end(), plain.begin());
    return 0;
  }
  // Any failure zeroes `plain`, so the caller never sees partly decrypted bytes.
  if (rc != 0) mbedtls_platform_zeroize(plain.data(), plain.size());
  return rc;
}

}  // namespace sqlcrip
