/*
 * Implements the protector operations table returned by QX_ProtectorClient. It reaches the
 * protector either by loading its library into the process or by starting the registered auxiliary
 * program and talking to it over a secure channel on its pipes. All state lives in one static
 * Client under a shared mutex: Load, Initialise and Release take it exclusively and change state,
 * while protect and access calls take it shared and only read it. Each request is built as items
 * in an Exchange and sent through RoundTrip in the mode chosen at load. Call then copies the
 * result and output items of the reply back to the caller.
 */
#include "protection/protector_client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "gwp/channel.h"
#include "gwp/gwpc1.h"
#include "protection/nvpi_keys.h"
#include "protection/nvpi_wire.h"
#include "qxpr/buffer.h"
#include "qxpr/child_process.h"
#include "qxpr/file_path.h"
#include "qxpr/file_status.h"
#include "qxpr/shared_lib.h"
#include "qxpr/text.h"
#include "qxpr/trace.h"

namespace {

using nvpi::Bytes;

// Protector states.
enum : int { kNotLoaded = 0, kLoading = 2, kLoaded = 3, kBinding = 4 };

constexpr char kCategory[] = "nvpi";
// Added to the caller's capacity to size the reply room, leaving space for the result item and
// other items around an output of up to capacity bytes.
constexpr std::size_t kReplySlack = 50;        // reply room beyond the caller's capacity
constexpr std::size_t kSessionReplyRoom = 512;  // room of the session setup's reply
constexpr int kAuxWaitMs = 2000;

// Maps a runtime result code into the interface's system-error range: rc 5 gives -80000 - 5 =
// -80005.
int SystemError(QX_RESULT rc) { return QX_NVPI_ESYSTEM - rc; }

// Everything the protector interface keeps. `lock` is taken exclusively by load, release and
// initialise, shared by requests; `exchange` serialises the pipe round trips.
struct Client {
  std::shared_mutex lock;
  std::mutex exchange;
  // Load moves it from kNotLoaded through kLoading and kBinding to kLoaded; any failure or the
  // last Release returns it to kNotLoaded through Unload.
  int state = kNotLoaded;
  int count = 0;
  bool aux_mode = false;
  // A later Load must give this path and mode again, or it fails with QX_NVPI_EINVAL.
  std::string path;  // of the first load
  int mode = 0;
  std::string aux_program;
  // Path and count of Initialise calls; repeats with the same path only raise the count.
  std::string init_path;
  int init_count = 0;
  // Library mode.
  qxpr::SharedLibrary library;
  const NVPI_DESCRIPTOR* descriptor = nullptr;
  std::optional<nvpi::Cipher> cipher;
  // Sequence number sent with each library-mode request; atomic because requests run concurrently
  // under the shared lock. Numbers start at 1 and keep rising across loads, since Unload does not
  // reset it.
  std::atomic<long long> counter{0};
  // Auxiliary-program mode.
  QX_CHILD child{0, -1, -1};
  GWP_CHANNEL channel{};
};

Client& TheClient() {
  static Client client;
  return client;
}

// ---- Requests -----------------------------------------------------------------------------

// A request being built and the room for its reply.
struct Exchange {
  qxpr::Buffer request;
  qxpr::Buffer room;  // the reply is read into its reserved room
  Bytes reply;        // the reply, once the round trip has succeeded
};

// Library mode: enciphers the request, calls the entry, deciphers the reply.
int LibraryRoundTrip(Client& c, Exchange& x) {
  // Each request carries the next counter value as a number item, appended before enciphering so
  // it goes through the cipher with the rest.
  if (QX_RESULT rc = nvpi::AppendNumber(x.request.get(), nvpi::kCounter,
                                        c.counter.fetch_add(1, std::memory_order_relaxed) + 1);
      rc != QX_OK) {
    return rc == QX_ENOMEM ? QX_NVPI_ENOMEM : SystemError(rc);
  }
  const std::span<std::uint8_t> request = x.request.used();
  // Forward transforms the request in place; the same call is run over the reply below, so both
  // directions pass through the session cipher.
  c.cipher->Forward(request);
  const std::span<std::uint8_t> room = qxpr::BufferRoom(*x.room.get());
  std::size_t n = 0;
  const int rc = c.descriptor->request(request.data(), request.size(), room.data(), room.size(), &n);
  if (rc == NVPI_REPLY_TOO_LONG) return QX_NVPI_ETOOSMALL;
  if (rc != 0) return rc;
  // A count beyond the room given would make first(n) overrun, so it is treated as a malformed
  // reply.
  if (n > room.size()) return SystemError(QX_EBADMSG);
  c.cipher->Forward(room.first(n));
  x.reply = room.first(n);
  return 0;
}

// Auxiliary-program mode: the request out through the channel, the reply back.
int PipeRoundTrip(Client& c, Exchange& x) {
  // Pairs each write with its read, so concurrent requests under the shared lock cannot interleave
  // messages or take each other's replies.
  const std::lock_guard<std::mutex> one(c.exchange);
  const std::span<std::uint8_t> request = x.request.used();
  if (const QX_RESULT rc =
          GWP_ChannelWrite(&c.channel, nullptr, nullptr, request.data(), request.size(), nullptr, 0);
      rc != QX_OK) {
    return SystemError(rc);
  }
  const std::span<std::uint8_t> room = qxpr::BufferRoom(*x.room.get());
  std::size_t n = 0;
  const QX_RESULT rc =
      GWP_ChannelRead(&c.channel, nullptr, &n, room.data(), room.size(), nullptr, 0);
  // A reply longer than the room maps to QX_NVPI_ETOOSMALL, like the library mode's too-long code.
  if (rc == GWP_TRUNCATED) return QX_NVPI_ETOOSMALL;
  if (rc != QX_OK) return SystemError(rc);
  x.reply = room.first(n);
  return 0;
}

// Reserves the reply room and runs the round trip of the loaded mode.
int RoundTrip(Client& c, Exchange& x, std::size_t reply_room) {
  // The reply is read straight into this reserved room, and x.reply then views part of it, so x
  // must outlive any use of the reply.
  if (QX_BufferReserve(x.room.get(), 0, reply_room) != QX_OK) return QX_NVPI_ENOMEM;
  return c.aux_mode ? PipeRoundTrip(c, x) : LibraryRoundTrip(c, x);
}

// The common items of a call: function, format, input, capacity, liblock.
QX_RESULT BuildCall(Exchange& x, std::string_view function, const char* format, Bytes input,
                    int capacity) {
  QX_BUFFER* r = x.request.get();
  QX_RESULT rc = nvpi::AppendItem(r, nvpi::kFunction, function);
  if (rc == QX_OK && format != nullptr) rc = nvpi::AppendItem(r, nvpi::kFormat, format);
  if (rc == QX_OK) rc = nvpi::AppendItem(r, nvpi::kInput, input);
  if (rc == QX_OK) rc = nvpi::AppendNumber(r, nvpi::kOutputSize, capacity);
  if (rc == QX_OK) rc = nvpi::AppendItem(r, nvpi::kLibLock, "1");
  return rc;
}

// The state check every request makes.
int LoadedCheck(const Client& c) {
  switch (c.state) {
    case kLoaded:
      return 0;
    case kNotLoaded:
      return QX_NVPI_ENOTLOADED;
    case kBinding:
      return QX_NVPI_EBINDING;
    default:
      return QX_NVPI_ESTATE;
  }
}

// One protect/access call. `text`: the output is a text that needs room for its terminator.
// `*output_length` (may be null) receives the output's length.
int Call(std::string_view function, const char* format, Bytes input, void* output,
         int* output_length, int capacity, bool text) {
  Client& c = TheClient();
  // Shared: requests run together, but never during Load, Initialise or Release, which hold the
  // lock exclusively.
  const std::shared_lock<std::shared_mutex> hold(c.lock);
  if (const int rc = LoadedCheck(c); rc != 0) return rc;
  if (output == nullptr || format == nullptr) return QX_NVPI_EINVAL;
  if (capacity < 0) return QX_NVPI_ENEGATIVE;
  Exchange x;
  if (BuildCall(x, function, format, input, capacity) != QX_OK) return QX_NVPI_ENOMEM;
  // The reply room is capacity plus slack: capacity 100 reserves 150 bytes, and the capacity
  // itself was sent as the output-size item.
  if (const int rc = RoundTrip(c, x, static_cast<std::size_t>(capacity) + kReplySlack); rc != 0) {
    return rc;
  }
  const Bytes reply = x.reply;
  const std::optional<long long> result = nvpi::FindNumber(reply, nvpi::kResult);
  if (!result) return SystemError(QX_EBADMSG);
  const Bytes out = nvpi::FindItem(reply, nvpi::kOutput).value_or(Bytes{});
  const auto cap = static_cast<std::size_t>(capacity);
  // A text needs one byte more for its terminator: with capacity 10, a 9-byte text fits (9 + 1 =
  // 10) but a 10-byte one gives QX_NVPI_ETOOSMALL, while 10 binary bytes fit.
  if (out.size() + (text ? 1 : 0) > cap) return QX_NVPI_ETOOSMALL;
  if (!out.empty()) std::memcpy(output, out.data(), out.size());
  // The zero follows the output only when room is left, so a binary output filling the whole
  // capacity gets none.
  if (out.size() < cap) static_cast<std::uint8_t*>(output)[out.size()] = 0;
  if (output_length != nullptr) *output_length = static_cast<int>(out.size());
  // The protector's own result is returned, even when non-zero, after any output has been copied.
  return static_cast<int>(*result);
}

// A request without input or output of its own (initialise, clean-up).
int Command(Client& c, std::string_view function, std::string_view item, std::string_view value) {
  Exchange x;
  QX_RESULT rc = nvpi::AppendItem(x.request.get(), nvpi::kFunction, function);
  if (rc == QX_OK && !item.empty()) rc = nvpi::AppendItem(x.request.get(), item, value);
  if (rc == QX_OK) rc = nvpi::AppendItem(x.request.get(), nvpi::kLibLock, "1");
  if (rc != QX_OK) return QX_NVPI_ENOMEM;
  if (const int r = RoundTrip(c, x, kSessionReplyRoom); r != 0) return r;
  const std::optional<long long> result = nvpi::FindNumber(x.reply, nvpi::kResult);
  return result ? static_cast<int>(*result) : SystemError(QX_EBADMSG);
}

// ---- Library mode -------------------------------------------------------------------------

// The session setup: "nvpi_init" under the zero key, then the session key.
int StartSession(Client& c) {
  // A provisional cipher is set first because the setup request itself goes through
  // LibraryRoundTrip, which uses the cipher.
  c.cipher.emplace(Bytes(std::array<std::uint8_t, 16>{}));
  nvpi::SessionInitiator session;
  gwp::X25519Key stub{};
  nvpi::Mac stub_mac{};
  // Begin fills the stub key and mac that are sent to the library in the setup request.
  if (const QX_RESULT rc = session.Begin(nvpi::LibraryPublicKey(), &stub, &stub_mac);
      rc != QX_OK) {
    return SystemError(rc);
  }
  Exchange x;
  QX_RESULT rc = nvpi::AppendItem(x.request.get(), nvpi::kFunction, nvpi::kSessionInit);
  if (rc == QX_OK) rc = nvpi::AppendItem(x.request.get(), nvpi::kStubKey, Bytes(stub));
  if (rc == QX_OK) rc = nvpi::AppendItem(x.request.get(), nvpi::kStubMac, Bytes(stub_mac));
  if (rc != QX_OK) return QX_NVPI_ENOMEM;
  if (const int r = RoundTrip(c, x, kSessionReplyRoom); r != 0) return r;
  const Bytes reply = x.reply;
  gwp::SecretKey key;
  // The reply's key and mac items, found or not, go to Finish, which derives the session key; its
  // failure becomes a system error.
  rc = session.Finish(nvpi::HubPrivateKey(), nvpi::FindItem(reply, nvpi::kDllKey),
                      nvpi::FindItem(reply, nvpi::kDllMac), &key);
  if (rc != QX_OK) return SystemError(rc);
  // From here on, every request and reply uses the session key.
  c.cipher.emplace(Bytes(key.bytes));
  return 0;
}

int LoadLibrary(Client& c, const std::string& name) {
  // kBinding covers opening the library and reading its descriptor; the state becomes kLoading
  // again once the descriptor passes its checks.
  c.state = kBinding;
  if (const QX_RESULT rc = c.library.Load(name.c_str(), QX_DLL_SEARCH_OWN_DIR); rc != QX_OK) {
    return SystemError(rc);
  }
  NVPI_LOAD_FN load = nullptr;
  if (c.library.Function(NVPI_LOAD_SYMBOL, &load) != QX_OK) return QX_NVPI_ENOENTRY;
  const NVPI_DESCRIPTOR* d = load();
  // Only a descriptor of the expected version and size with a request entry is used; any other is
  // treated as malformed.
  if (d == nullptr || d->version != NVPI_DESCRIPTOR_VERSION || d->size != NVPI_DESCRIPTOR_SIZE ||
      d->request == nullptr) {
    return SystemError(QX_EBADMSG);
  }
  c.descriptor = d;
  c.state = kLoading;
  return StartSession(c);
}

// ---- Auxiliary-program mode --------------------------------------------------------------

QX_RESULT PipeRead(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, std::uint8_t* buf,
                   std::size_t size) {
  return QX_ChildRead(&static_cast<Client*>(ch->transport)->child, buf, size, count);
}

QX_RESULT PipeWrite(GWP_CHANNEL* ch, GWP_MSGINFO*, std::size_t* count, const std::uint8_t* bytes,
                    std::size_t size) {
  const QX_RESULT rc = QX_ChildWrite(&static_cast<Client*>(ch->transport)->child, bytes, size);
  *count = rc == QX_OK ? size : 0;
  return rc;
}

// The secure channel over the child's pipes, up to the end of the handshake.
QX_RESULT OpenChannel(Client& c) {
  c.channel = GWP_CHANNEL{};
  c.channel.transport = &c;
  c.channel.transport_read = PipeRead;
  c.channel.transport_write = PipeWrite;
  QX_RESULT rc = GWP_ChannelInit(&c.channel, GWP_MODE_DICTIONARY,
                                 GWP_ROLE_INITIATOR | GWP_CHANNEL_LOCKED);
  if (rc != QX_OK) return rc;
  rc = GWP_C1Register(&c.channel, GWP_C1_REGISTER);
  qxpr::Buffer own, peer;
  if (rc == QX_OK) rc = nvpi::HubKeyLists(own.get(), peer.get());
  if (rc == QX_OK) {
    rc = GWP_C1SetOwnKeys(&c.channel, own.used().data(), own.used().size(), GWP_C1_KEY_LIST);
  }
  if (rc == QX_OK) {
    rc = GWP_C1SetPeerKeys(&c.channel, peer.used().data(), peer.used().size(), GWP_C1_KEY_LIST);
  }
  // Runs the handshake; a failure at any step above leaves rc non-zero and StartAux then stops the
  // child.
  if (rc == QX_OK) rc = GWP_ChannelStart(&c.channel, nullptr, 0);
  return rc;
}

// Closes the pipes, gives the program up to 2 s to end (then ends it), frees the channel.
void StopAux(Client& c) {
  QX_ChildClose(&c.child);
  // Waits only for a started child, and kills it if it has not ended after kAuxWaitMs.
  if (c.child.pid > 0 && QX_ChildWait(&c.child, kAuxWaitMs, nullptr) == QX_ETIMEDOUT) {
    QX_ChildKill(&c.child);
  }
  // Frees the channel only when its marker shows it was initialised.
  if (c.channel.marker == GWP_CHANNEL_MARKER) GWP_ChannelFree(&c.channel);
}

int StartAux(Client& c, const std::string& name) {
  std::array<char, 4096> file{};
  // The program is given the resolved library file name after --pipe.
  if (const QX_RESULT rc = QX_DllFileName(name.c_str(), file.data(), file.size()); rc != QX_OK) {
    return SystemError(rc);
  }
  const char* argv[] = {c.aux_program.c_str(), "--pipe", file.data(), nullptr};
  QX_TRACE_TEXT(QX_TRACE_PASSO, kCategory, "\"%s\" --pipe \"%s\"", argv[0], argv[2]);
  if (const QX_RESULT rc = QX_ChildStart(argv, &c.child); rc != QX_OK) return SystemError(rc);
  // On a failed handshake the started child is stopped here, since aux_mode stays false and Unload
  // would not stop it.
  if (const QX_RESULT rc = OpenChannel(c); rc != QX_OK) {
    StopAux(c);
    return SystemError(rc);
  }
  c.aux_mode = true;
  return 0;
}

// ---- Load and release --------------------------------------------------------------------

// The library's name: a directory stands for "nvpidyn.dll" in it, an empty path for
// "nvpidyn", a file for itself.
std::string LibraryName(const char* path) {
  if (path[0] == '\0') return "nvpidyn";
  QX_FILE_STATUS st{};
  if (QX_FileStatus(path, QX_STATUS_TYPE, &st) == QX_OK && st.type == QX_FILE_TYPE_DIRECTORY) {
    std::array<char, 4096> joined{};
    if (QX_PathJoin(path, "nvpidyn.dll", joined.data(), joined.size()) == QX_OK) {
      return joined.data();
    }
  }
  return path;
}

// Undoes a load that did not finish, or the last release: state 0.
void Unload(Client& c) {
  // Stops the child only in auxiliary mode; library, descriptor and cipher are cleared either way.
  if (c.aux_mode) StopAux(c);
  c.library.Free();
  c.descriptor = nullptr;
  c.cipher.reset();
  c.aux_mode = false;
  c.state = kNotLoaded;
  c.count = 0;
  c.path.clear();
  c.init_path.clear();
  c.init_count = 0;
}

int RegisterAux(const char* program) {
  if (program == nullptr) return QX_NVPI_EINVAL;
  Client& c = TheClient();
  const std::unique_lock<std::shared_mutex> hold(c.lock);
  // Takes effect at the next load from kNotLoaded: a non-empty name selects auxiliary mode there,
  // an empty one library mode.
  c.aux_program = program;
  return 0;
}

int Load(const char* path, int mode) {
  if (path == nullptr || mode != QX_NVPI_LOAD_MODE) return QX_NVPI_EINVAL;
  Client& c = TheClient();
  const std::unique_lock<std::shared_mutex> hold(c.lock);
  // A repeated load only counts; it must name the same path and mode as the first.
  if (c.state == kLoaded) {
    if (c.path != path || c.mode != mode) return QX_NVPI_EINVAL;
    ++c.count;
    return 0;
  }
  if (c.state != kNotLoaded) return QX_NVPI_ESTATE;
  c.state = kLoading;
  const std::string name = LibraryName(path);
  const int rc = c.aux_program.empty() ? LoadLibrary(c, name) : StartAux(c, name);
  if (rc != 0) {
    QX_TRACE_TEXT(QX_TRACE_FAILURE, kCategory, "carga do protetor '%s' falhou: %d", name.c_str(), rc);
    // Any failure, including one after the library was opened, is undone to kNotLoaded with count
    // 0.
    Unload(c);
    return rc;
  }
  c.state = kLoaded;
  c.count = 1;
  c.path = path;
  c.mode = mode;
  return 0;
}

int SideFile(const char* path, NVPI_FILE_FN NVPI_DESCRIPTOR::*entry) {
  if (path == nullptr) return QX_NVPI_EINVAL;
  Client& c = TheClient();
  const std::shared_lock<std::shared_mutex> hold(c.lock);
  if (const int rc = LoadedCheck(c); rc != 0) return rc;
  // Side files are set only through the library's descriptor; auxiliary mode and a missing entry
  // both answer QX_NVPI_ENOENTRY.
  if (c.aux_mode || c.descriptor->*entry == nullptr) return QX_NVPI_ENOENTRY;
  return (c.descriptor->*entry)(path);
}

int SetLogFile(const char* path) { return SideFile(path, &NVPI_DESCRIPTOR::set_log_file); }
int SetDebugFile(const char* path) { return SideFile(path, &NVPI_DESCRIPTOR::set_debug_file); }

int Initialise(const char* config_path) {
  if (config_path == nullptr) return QX_NVPI_EINVAL;
  Client& c = TheClient();
  const std::unique_lock<std::shared_mutex> hold(c.lock);
  if (const int rc = LoadedCheck(c); rc != 0) return rc;
  if (c.init_count > 0) {
    if (c.init_path != config_path) return QX_NVPI_EINVAL;
    ++c.init_count;
    return 0;
  }
  // Only a successful initialise is recorded; a failed one leaves init_count at 0, so the next
  // call sends the command again.
  const int rc = Command(c, nvpi::kInitProtector, nvpi::kConfigPath, config_path);
  if (rc == 0) {
    c.init_path = config_path;
    c.init_count = 1;
  }
  return rc;
}

int Release() {
  Client& c = TheClient();
  const std::unique_lock<std::shared_mutex> hold(c.lock);
  if (c.state != kLoaded || c.count <= 0) return QX_NVPI_EINVAL;
  if (--c.count > 0) return 0;
  // The last release sends clean-up; its failure is only traced, and the protector is unloaded and
  // 0 returned regardless.
  const int rc = Command(c, nvpi::kCleanup, {}, {});
  if (rc != 0) QX_TRACE_TEXT(QX_TRACE_FAILURE, kCategory, "NVPI_cleanup: %d", rc);
  Unload(c);
  return 0;
}

// ---- Protect and access ------------------------------------------------------------------

Bytes TextBytes(const char* text) {
  return {reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)};
}

int ProtectText(char* output, int capacity, const char* text, const char* format) {
  if (text == nullptr) return QX_NVPI_EINVAL;
  return Call(nvpi::kProtectText, format, TextBytes(text), output, nullptr, capacity, true);
}

int AccessText(char* output, int capacity, const char* text, const char* format) {
  if (text == nullptr) return QX_NVPI_EINVAL;
  return Call(nvpi::kAccessText, format, TextBytes(text), output, nullptr, capacity, true);
}

int BinaryCall(std::string_view function, void* output, int* output_length, int capacity,
               const void* input, int input_length, const char* format) {
  // A null input is accepted only with a length of zero or less; a negative length is then
  // rejected just below.
  if (output_length == nullptr || (input == nullptr && input_length > 0)) return QX_NVPI_EINVAL;
  if (input_length < 0) return QX_NVPI_ENEGATIVE;
  const Bytes in(static_cast<const std::uint8_t*>(input), static_cast<std::size_t>(input_length));
  return Call(function, format, in, output, output_length, capacity, false);
}

int ProtectBinary(void* output, int* output_length, int capacity, const void* input,
                  int input_length, const char* format) {
  return BinaryCall(nvpi::kProtectBinary, output, output_length, capacity, input, input_length,
                    format);
}

int AccessBinary(void* output, int* output_length, int capacity, const void* input,
                 int input_length, const char* format) {
  return BinaryCall(nvpi::kAccessBinary, output, output_length, capacity, input, input_length,
                    format);
}

constexpr QX_PROTECTOR_OPS kClient{
    RegisterAux, Load,          SetLogFile,    SetDebugFile, Initialise, ProtectText,
    AccessText,  ProtectBinary, AccessBinary,  Release,
};

}  // namespace

const QX_PROTECTOR_OPS* QX_ProtectorClient() { return &kClient; }
