// Crash points, for tests of what a crash leaves behind, and omission points, for tests of
// what a skipped step leaves behind.
//
// The environment variable KOVRA_FALHA names one point of the code ("nome") or one pass of it
// ("nome:n", n counting from 1; the first pass when no n is given). When the process reaches
// that pass it ends at once with SIGKILL, as kill -9 or a power cut would end it: no
// destructor runs and no buffer is flushed. The variable is read once, at the first point
// reached; unset (always, in production) a point costs the test of one flag.
#pragma once

#include <string_view>

namespace basico {

// The crash point `ponto`: ends the process when KOVRA_FALHA names `ponto` and this is the pass
// it names; otherwise returns at once. Safe from any thread.
void PontoDeFalha(std::string_view ponto);

// The omission point `ponto`, for tests of how the hub finds and mends a step that did not
// happen: true when KOVRA_OMITE names `ponto` and this is the pass it names (as KOVRA_FALHA
// above), and the caller then skips the step as if it had failed; false otherwise (always, in
// production). Safe from any thread.
bool PontoDeOmissao(std::string_view ponto);

}  // namespace basico
