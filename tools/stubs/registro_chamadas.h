// What the stand-in libraries share: they append one line per call to a record file that tests
// read, and take their answers from environment variables, so a test decides every answer and
// checks every call. Not part of any installation's real behaviour.
//
//   KOVRA_STUB_REGISTRO=<file>       the record file; unset or empty: nothing is recorded
//   KOVRA_STUB_<NAME>=<integer>      the answer of the entry point NAME (upper case), e.g.
//                                    KOVRA_STUB_VERSAO=210; unset or not a number: the default
//
// A line is the entry point's name and its arguments separated by single spaces; texts as
// written (a NUL pointer as "(null)"), buffers as upper-case hex, then "\n". Each line is
// written with one append, so lines of concurrent callers do not mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kovra_stubs {

// Returns the answer configured for entry point `nome` (KOVRA_STUB_<NOME in upper case>), or
// `padrao` when none is configured or it is not a whole number within int32_t.
std::int32_t Resposta(std::string_view nome, std::int32_t padrao);

// Returns `bytes` as upper-case hexadecimal, two digits per byte ("" for none).
std::string Hex(std::span<const std::uint8_t> bytes);

// Returns `texto` as written, or "(null)" for a null pointer.
std::string Texto(const char* texto);

// Appends `linha` and "\n" to the record file, when one is configured. A failure to write is
// ignored: a stand-in never fails its caller for its own record.
void Registra(std::string_view linha);

}  // namespace kovra_stubs
