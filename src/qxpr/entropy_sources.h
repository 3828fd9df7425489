// The entropy sources of the strong generators and the rounds that gather from them.
//
// A source hands its bytes to a sink (the pool being filled) and returns a mask bit saying what
// it delivered. The masks of one round are ORed; a round whose mask has a bit of
// kEntropyStrongMask set had the platform generator behind it, which lets the generators space
// their reseeds further apart. The other sources (clocks, identifiers, resource usage,
// addresses) are guessable on their own and only add to what the platform gives, or stand in
// for it when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qxpr {

enum : std::uint32_t {
  kEntropyWeak = 1,        // bytes that vary but could be guessed
  kEntropyPlatform = 4,    // the platform generator delivered its bytes
  kEntropyStrongMask = 6,  // any of these bits: a strong source delivered
};

// Where the sources put their bytes.
class EntropySink {
 public:
  virtual void Feed(std::span<const std::uint8_t> bytes) = 0;

 protected:
  ~EntropySink() = default;
};

// Feeds the low `bytes` bytes (at most 8) of `value`, least significant first.
void FeedLittleEndian(EntropySink& sink, std::uint64_t value, std::size_t bytes);

// Feeds the address `p` at its full width, least significant byte first.
void FeedAddress(EntropySink& sink, const void* p);

// One fast round, in this order: clocks, the platform generator (getrandom, 32 bytes),
// process and thread ids, resource usage, clocks again. Each clock reading is followed by a
// 1 ms sleep, so a round takes at least 6 ms. Returns the ORed masks of the sources.
std::uint32_t GatherFastRound(EntropySink& sink);

// The slow round, made once before a pool's first fast round: the addresses of a stack
// variable, a library routine and this routine, which differ between runs through address
// space layout randomisation. Returns kEntropyWeak.
std::uint32_t GatherSlowRound(EntropySink& sink);

}  // namespace qxpr
