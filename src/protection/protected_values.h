// Protected values: sensitive data (card data, documents, telephones, e-mail addresses) kept
// as values protected by the outside protector (protection/protector.h).
//
// The module start reads "voltage.ini" and starts the protector once; the protection mode it
// leaves behind decides, for the rest of the process, whether protected copies are made:
//   0  off (also after any failure of the start),
//   1  protected copy and legacy sealing both kept (a migration),
//   2  protected copy only.
// The four protect/access calls and the self-test may then be made from any thread; the
// protector serialises its own requests.
//
// Every call leaves a message for its caller: at most 100 characters, beginning "Voltage: ",
// or "" on success. `message` may be null (no message wanted); otherwise it receives the text
// cut to `message_size` bytes with the NUL.
#pragma once

#include <cstddef>
#include <span>

#include "qxpr/clock.h"
#include "qxpr/result.h"

// Result of BK_VoltageInicializa when the settings switch protection off.
inline constexpr QX_RESULT BK_VOLTAGE_DESABILITADO = 1;

// Longest message, in characters (without the NUL).
inline constexpr std::size_t BK_VOLTAGE_MENSAGEM_MAX = 100;

// The protection format every request names.
inline constexpr char BK_VOLTAGE_FORMATO[] = "GenericText_Internal";

// Name of the settings file inside the settings directory.
inline constexpr char BK_VOLTAGE_INI[] = "voltage.ini";

// Starts the protector from "<settings_dir>/voltage.ini" for the module `module_name` (null
// or "" for an unknown one; the name only goes into the protector's debug and log file
// names). Returns QX_OK (the mode is then 1 or 2), BK_VOLTAGE_DESABILITADO when the settings
// switch protection off, or the failure: QX_EINVAL without a settings directory, QX_ENOENT
// when the auxiliary program is missing, QX_EPIPE when it cannot be registered, QX_EFAULT when
// the protector does not load, QX_EHOSTDOWN when it does not initialise (it is released
// again), or the failure of reading the clock or splitting the library path. Any result
// other than QX_OK leaves the mode at 0. Failures to prepare the debug or log file are traced
// (category "protection/voltage") and do not stop the start. Called once, at module start.
QX_RESULT BK_VoltageInicializa(const char* module_name, const char* settings_dir, char* message,
                               std::size_t message_size);

// Releases the protector started by BK_VoltageInicializa and sets the mode to 0. QX_OK (also
// when nothing was started).
QX_RESULT BK_VoltageFinaliza();

// The protection mode: 0, 1 or 2. A module warms the protector up when it is not 0.
int BK_VoltageModo();

// Protects the NUL-terminated `text` into `output` (`capacity` bytes, NUL-terminated on
// success), resp. gives back the text of the protected text `text`. QX_OK; QX_EINVAL for null
// pointers or a capacity of 0; QX_ENAVAIL when the mode is 0; QX_EFAULT when the protector
// fails ("Erro '%d' ao proteger texto." / "Erro '%d' ao acessar texto." with the protector's
// result). On failure `output` holds "". The caller owns every buffer.
QX_RESULT BK_VoltageProtegeTexto(char* output, std::size_t capacity, const char* text,
                                 char* message, std::size_t message_size);
QX_RESULT BK_VoltageAcessaTexto(char* output, std::size_t capacity, const char* text, char* message,
                                std::size_t message_size);

// Protects the `input_length` bytes of `input` into `output` (`capacity` bytes), resp. gives
// back the bytes of the protected value in `input`; `*output_length` receives the count
// written (0 on failure). Results as for the text calls, with "Erro '%d' ao proteger
// binario." / "Erro '%d' ao acessar binario."; lengths beyond what the protector can be told
// (above INT_MAX) give QX_EINVAL. A protector that reports more bytes than `capacity` counts
// as failing with QX_NVPI_ETOOSMALL. The caller owns every buffer.
QX_RESULT BK_VoltageProtegeBinario(void* output, std::size_t* output_length, std::size_t capacity,
                                   const void* input, std::size_t input_length, char* message,
                                   std::size_t message_size);
QX_RESULT BK_VoltageAcessaBinario(void* output, std::size_t* output_length, std::size_t capacity,
                                  const void* input, std::size_t input_length, char* message,
                                  std::size_t message_size);

// The self-test a module runs after the start (its warm-up): protects a fixed 32-byte text as
// binary and accesses it back. QX_OK; QX_ENAVAIL when the mode is 0; QX_EFAULT when a call
// fails; QX_ENOSYS when the protected value is empty or equals the text ("Erro na
// criptografia do Voltage.") or the text does not come back ("Erro na decriptografia do
// Voltage.").
QX_RESULT BK_VoltageWarmUp(char* message, std::size_t message_size);

namespace protection {

// Writes the run name of the module's protector files into `out`: the module name (or
// "unknown" when null or empty), "_" and the local time `now` as "%04d%02d%02d%02d%02d%02d%03d"
// (milliseconds last), with blanks turned into "_" and ASCII letters folded to lower case.
// QX_OK, QX_EINVAL for an empty `out`, QX_ENAMETOOLONG when it does not fit ("" then).
QX_RESULT VoltageRunName(const char* module_name, const QX_TIME& now, std::span<char> out);

}  // namespace protection
