#include "qxpr/kmac.h"

#include <algorithm>
#include <array>

namespace qxpr {

namespace {

// left_encode / right_encode of SP 800-185: the value's bytes, most significant first, with
// their count before (left) or after (right). At most 8 value bytes.
struct Encoded {
  std::array<std::uint8_t, 9> bytes{};
  std::size_t length = 0;
  std::span<const std::uint8_t> span() const { return {bytes.data(), length}; }
};

Encoded Encode(std::uint64_t x, bool left) {
  std::array<std::uint8_t, 8> be{};
  std::size_t n = 0;
  do {
    be[7 - n++] = static_cast<std::uint8_t>(x);
    x >>= 8;
  } while (x != 0);
  Encoded e;
  if (left) e.bytes[e.length++] = static_cast<std::uint8_t>(n);
  for (std::size_t i = 8 - n; i < 8; ++i) e.bytes[e.length++] = be[i];
  if (!left) e.bytes[e.length++] = static_cast<std::uint8_t>(n);
  return e;
}

// Absorbs encode_string(s): its length in bits, left-encoded, then its bytes.
void AbsorbString(Sponge256& sponge, std::span<const std::uint8_t> s) {
  sponge.Absorb(Encode(8 * static_cast<std::uint64_t>(s.size()), true).span());
  sponge.Absorb(s);
}

std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

Kmac256::Kmac256(std::span<const std::uint8_t> key, std::string_view custom) noexcept {
  // cSHAKE256's prefix: bytepad(encode_string("KMAC") || encode_string(custom), rate).
  keyed_.Absorb(Encode(Sponge256::kRate, true).span());
  AbsorbString(keyed_, Bytes("KMAC"));
  AbsorbString(keyed_, Bytes(custom));
  keyed_.AbsorbZerosToRate();
  // KMAC's own prefix: bytepad(encode_string(key), rate).
  keyed_.Absorb(Encode(Sponge256::kRate, true).span());
  AbsorbString(keyed_, key);
  keyed_.AbsorbZerosToRate();
}

void Kmac256::Compute(std::initializer_list<std::span<const std::uint8_t>> parts,
                      std::span<std::uint8_t> out) const noexcept {
  std::ranges::fill(out, std::uint8_t{0});
  ComputeXor(parts, out);
}

void Kmac256::ComputeXor(std::initializer_list<std::span<const std::uint8_t>> parts,
                         std::span<std::uint8_t> bytes) const noexcept {
  if (bytes.empty()) return;
  Sponge256 s = keyed_;
  for (const auto& p : parts) s.Absorb(p);
  s.Absorb(Encode(8 * static_cast<std::uint64_t>(bytes.size()), false).span());
  s.Finish(Sponge256::kCshake);
  s.SqueezeXor(bytes);
}

}  // namespace qxpr
