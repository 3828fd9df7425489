// The protector library's side of the hub: the request entry of its descriptor, the session
// set-up and the encipherment of every message ("protection/nvpi_wire.h"), in front of the
// request dispatcher of "nvpi/protector_core.h". libnvpidyn.so holds one Library and forwards
// its descriptor's entries to it; tests make their own.
//
// Every request is deciphered in place with the current session key (before a session: the 16
// zero bytes the hub starts with) and must then be a dictionary with "protectorFun" and "ctr"
// (decimal, >= 0). The counter is required but not ordered: requests of several threads pass
// each other on the way in. "nvpi_init" ("ecdh_stub", "ecdh_stub_mac") answers the session
// set-up with "ecdh_dll", "ecdh_dll_mac" and "result" 0; its reply is enciphered with the key it
// arrived under and only then does the new session key apply. Every other function needs a
// session and goes to the dispatcher. Replies are enciphered with the key of their request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "nvpi/protector_core.h"
#include "nvpi/request_log.h"
#include "protection/nvpi_wire.h"
#include "qxpr/buffer.h"

namespace nvpi_standin {

// Codes of the request entry besides 0 and NVPI_REPLY_TOO_LONG (-80000 minus a result code).
enum : int {
  kEntryNoMemory = -80012,         // no memory for the reply
  kEntryInvalidArgument = -80022,  // null pointers where bytes are needed
  kEntryUnreadable = -80074,       // not a request under the current key (a wrong key, a
                                   // malformed dictionary, "protectorFun" or "ctr" missing), or a
                                   // session set-up whose key or tag is wrong
  kEntryNoSession = -80107,        // a function other than "nvpi_init" before the session
  kEntrySystemError = -80000,      // minus the result code of another failure
};

class Library {
 public:
  Library();

  // The request entry (NVPI_REQUEST_FN): deciphers `length` bytes at `request` in place,
  // serves them and writes the enciphered reply into `reply` (`capacity` bytes), its length
  // into `*reply_length`. 0; NVPI_REPLY_TOO_LONG with the length needed in `*reply_length`
  // (nothing written, and a session set-up is not taken into use); a kEntry... code. Appends
  // one line "<function> <result>" to the log file and a line with the counter and sizes to
  // the debug file.
  int Request(std::uint8_t* request, std::size_t length, std::uint8_t* reply, std::size_t capacity,
              std::size_t* reply_length);

  // The log and debug file entries: see RequestLog::SetPath.
  int SetLogFile(const char* path) { return log_.SetPath(path); }
  int SetDebugFile(const char* path) { return debug_.SetPath(path); }

  // Forgets the session: the next request must be "nvpi_init" under the zero key. The library
  // does this whenever the hub binds it anew (nvpi_load) and after "NVPI_cleanup".
  void ResetSession();

 private:
  struct Served;

  Served Dispatch(std::span<const std::uint8_t> request, bool in_session, QX_BUFFER* reply);
  static Served OpenSession(std::span<const std::uint8_t> request, QX_BUFFER* reply);
  void Record(const Served& served, int code, std::size_t length, std::size_t reply_length);
  std::shared_ptr<const nvpi::Cipher> Session() const;

  const nvpi::Cipher zero_;
  mutable std::mutex lock_;
  std::shared_ptr<const nvpi::Cipher> session_;  // null before the session set-up
  Protector core_;
  RequestLog log_;
  RequestLog debug_;
};

}  // namespace nvpi_standin
