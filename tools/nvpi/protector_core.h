// The stand-in protector's request dispatcher: one plain request dictionary in, the reply
// items "output" and "result" out. Both the library (after deciphering) and the auxiliary
// program (after GWPC1 has unprotected the message) serve their requests here.
//
// Functions (item "protectorFun"):
//   norvane_init_protector   reads the configuration file named by "norvane_config_path"
//                            (see "nvpi/protector_config.h"); a repeated call with the same
//                            path only counts, another path is refused while initialised
//   norvane_protect_text     "cryptId" = "GenericText_Internal", "input", "outputBufferSize":
//   norvane_access_text      the transform of "nvpi/generic_text.h"; the output must not be
//   norvane_protect_binary   longer than "outputBufferSize" bytes (equal is allowed: the room
//   norvane_access_binary    for a terminator is the caller's concern)
//   NVPI_cleanup             forgets the key (its keyed state is wiped) and the configuration
//   NVPI_pipe_loop_stdio_get_cb  answers 4 zero bytes: the request loop of this protector is
//                            the auxiliary program itself, there is no entry to hand out
// Other items ("liblock", "ctr") are not looked at here.
//
// Result codes ("result", decimal): 0 success, or one of ProtectorResult. On failure the
// output is empty. Input and output values are never logged or kept beyond the call; every
// working copy is wiped.
//
// Thread-safe: any number of threads may serve requests at once. The key is an immutable
// object swapped under a lock; a transform holds its own reference for the call, so a clean-up
// racing with it never pulls the key away mid-way.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "nvpi/generic_text.h"
#include "qxpr/buffer.h"
#include "qxpr/result.h"

namespace nvpi_standin {

enum ProtectorResult : int {
  kResultOk = 0,
  kNotInitialised = 1,   // a transform before a successful initialisation (or after clean-up)
  kUnknownFormat = 2,    // "cryptId" is not "GenericText_Internal"
  kInvalidInput = 3,     // access binary: the input is not strict base 64
  kConfiguration = 4,    // configuration file missing, unreadable or without a valid key; an
                         // empty path; another path than the first initialisation's
  kUnknownFunction = 5,  // "protectorFun" names no function of this protector
  kOutputTooLong = 6,    // the output would be longer than "outputBufferSize"
  kBadRequest = 7,       // a required item missing, or "outputBufferSize" not a number >= 0
  kInternal = 8,         // no memory for the working copies
};

// What one request was, for the caller's log: the function (one of the names above, "(none)"
// when the item is missing, "(unknown)" for any other name: never the caller's bytes) and the
// result.
struct Outcome {
  std::string_view function;
  int result = kResultOk;
};

class Protector {
 public:
  // Serves the plain request dictionary `request` and appends the reply items "output" and
  // "result" to `reply`. QX_OK when the reply was appended, whatever its result; the buffer's
  // failures otherwise. `outcome` (may be null) receives the function and result.
  QX_RESULT Serve(std::span<const std::uint8_t> request, QX_BUFFER* reply,
                  Outcome* outcome = nullptr);

 private:
  enum class Operation;
  struct Function;

  int Initialise(std::span<const std::uint8_t> request);
  int Transform(Operation op, std::span<const std::uint8_t> request, QX_BUFFER* output) const;
  void Cleanup();
  std::shared_ptr<const GenericText> Key() const;

  mutable std::mutex lock_;
  std::shared_ptr<const GenericText> key_;  // null until initialised
  std::string config_path_;
  int init_count_ = 0;
};

}  // namespace nvpi_standin
