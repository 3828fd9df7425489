// PCG32: the small, fast generator for uses that need no secrecy (shuffles, jitter, test
// data). Never use it for keys, nonces or names an attacker must not guess.
//
// A record belongs to one thread; there is no lock. Every operation also accepts no record
// (null): the runtime's strong generator (random.h) then serves, and the seeding operations
// add their value to its entropy instead.
#pragma once

#include <cstdint>

#include "qxpr/result.h"

// The generator record: the stream's increment (always odd) and the state.
struct QX_PCG32 {
  std::uint64_t increment;
  std::uint64_t state;
};

// Seeds `rng` from the initial state `initial_state` on the stream `stream` the way the
// generator's authors define it: increment = 2 * stream + 1, state = 0, one step, state +=
// initial_state, one step. Two records seeded alike give the same sequence. With a null
// `rng`, both values are added to the strong generator's entropy.
void QX_Pcg32SeedStream(QX_PCG32* rng, std::uint64_t initial_state, std::uint64_t stream);

// Seeds `rng` from one value: the stream is v >> 1 and the initial state v & 1, so every bit
// of `v` selects the sequence (the stream through the increment). With a null `rng`, `v` is
// added to the strong generator's entropy.
void QX_Pcg32Seed(QX_PCG32* rng, std::uint64_t v);

// The next output of `rng`: one step, output from the state before it (XSH-RR). With a null
// `rng`, a strong random value.
std::uint32_t QX_Pcg32Next(QX_PCG32* rng);

// Stirs `v` into `rng`: state += v, one step; returns the low 32 bits of the new state.
// With a null `rng`, adds `v` to the strong generator's entropy and returns a strong value.
std::uint32_t QX_Pcg32Mix(QX_PCG32* rng, std::uint64_t v);

// A value below `n`, every value equally likely (outputs below (2^32 - n) mod n are drawn
// again). 0 when `n` is 0. A null `rng` draws strong values.
std::uint32_t QX_Pcg32Below(QX_PCG32* rng, std::uint32_t n);

// a + QX_Pcg32Below(rng, b - a), a value in [a, b), when a < b; else b.
std::uint32_t QX_Pcg32Range(QX_PCG32* rng, std::uint32_t a, std::uint32_t b);

// Fills `len` bytes at `buf`, each the low byte of a fresh output of `rng`; with a null `rng`
// strong random bytes. The caller owns `buf`. QX_OK; QX_EINVAL for a negative length or a
// null `buf` with a length above 0.
QX_RESULT QX_Pcg32Fill(QX_PCG32* rng, void* buf, std::int64_t len);
