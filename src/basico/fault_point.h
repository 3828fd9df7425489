// Crash points, for tests of what a crash leaves behind, delay points, for stress tests of
// what runs between threads, and omission points, for tests of what a skipped step leaves
// behind.
//
// The environment variable KOVRA_FALHA names one point of the code ("nome") or one pass of it
// ("nome:n", n counting from 1; the first pass when no n is given). When the process reaches
// that pass it ends at once with SIGKILL, as kill -9 or a power cut would end it: no
// destructor runs and no buffer is flushed.
//
// The environment variable KOVRA_ATRASO (a number of microseconds, at most 1 000 000) makes
// every point sleep a random time from 0 to that many microseconds on every pass, so that the
// hub's threads meet in orders a quiet run seldom shows (KOVRA_STRESS of the end-to-end tests
// sets it for the hub and the simulator). The points lie where one thread hands work to
// another or takes a shared lock.
//
// Both variables are read once, at the first point reached; unset (always, in production) a
// point costs the test of one flag.
#pragma once

#include <string_view>

namespace basico {

// The crash and delay point `ponto`: sleeps when KOVRA_ATRASO is set, ends the process when
// KOVRA_FALHA names `ponto` and this is the pass it names; otherwise returns at once. Safe from
// any thread.
void PontoDeFalha(std::string_view ponto);

// The omission point `ponto`, for tests of how the hub finds and mends a step that did not
// happen: true when KOVRA_OMITE names `ponto` and this is the pass it names (as KOVRA_FALHA
// above), and the caller then skips the step as if it had failed; false otherwise (always, in
// production). Safe from any thread.
bool PontoDeOmissao(std::string_view ponto);

}  // namespace basico
