#include "nvpi/protector_core.h"

#include <algorithm>
#include <array>
#include <optional>

#include "nvpi/protector_config.h"
#include "protection/nvpi_wire.h"

namespace nvpi_standin {

using nvpi::Bytes;

enum class Protector::Operation {
  kInitialise,
  kProtectText,
  kAccessText,
  kProtectBinary,
  kAccessBinary,
  kCleanup,
  kPipeLoop,
};

struct Protector::Function {
  std::string_view name;
  Operation op;
};

namespace {

// Longest path accepted as the configuration path.
constexpr std::size_t kMaxPath = 4096;

constexpr std::string_view kNoFunction = "(none)";
constexpr std::string_view kUnknown = "(unknown)";

std::string_view AsText(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

QX_RESULT Protector::Serve(Bytes request, QX_BUFFER* reply, Outcome* outcome) {
  // The function names accepted, each mapped to its operation; a name not found here is answered
  // with kUnknownFunction.
  static constexpr std::array<Function, 7> kFunctions{{
      {nvpi::kInitProtector, Operation::kInitialise},
      {nvpi::kProtectText, Operation::kProtectText},
      {nvpi::kAccessText, Operation::kAccessText},
      {nvpi::kProtectBinary, Operation::kProtectBinary},
      {nvpi::kAccessBinary, Operation::kAccessBinary},
      {nvpi::kCleanup, Operation::kCleanup},
      {nvpi::kPipeLoop, Operation::kPipeLoop},
  }};
  // Without a function item the reply keeps this default: function "(none)" and kBadRequest.
  Outcome o{kNoFunction, kBadRequest};
  qxpr::Buffer output;  // wiped when it goes
  if (const std::optional<Bytes> name = nvpi::FindItem(request, nvpi::kFunction)) {
    const auto f = std::find_if(kFunctions.begin(), kFunctions.end(),
                                [&](const Function& fn) { return fn.name == AsText(*name); });
    // The outcome takes the table's own string view rather than the request's bytes, so it stays
    // valid after the request buffer goes.
    o.function = f != kFunctions.end() ? f->name : kUnknown;
    if (f == kFunctions.end()) {
      o.result = kUnknownFunction;
    } else if (f->op == Operation::kInitialise) {
      o.result = Initialise(request);
    } else if (f->op == Operation::kCleanup) {
      Cleanup();
      o.result = kResultOk;
    } else if (f->op == Operation::kPipeLoop) {
      // The pipe-loop function answers with four zero bytes as its output and kResultOk.
      const std::array<std::uint8_t, 4> no_entry{};
      o.result = QX_BufferAppend(output.get(), no_entry.data(), no_entry.size()) == QX_OK
                     ? kResultOk
                     : kInternal;
    } else {
      o.result = Transform(f->op, request, output.get());
    }
  }
  // The output of a failed operation, such as one longer than the requested room, is dropped, so
  // the reply's output item is empty.
  if (o.result != kResultOk) QX_BufferRelease(output.get());
  if (outcome != nullptr) *outcome = o;
  // Both items are always appended, output first, even for a refused request.
  const QX_RESULT rc = nvpi::AppendItem(reply, nvpi::kOutput, output.used());
  return rc != QX_OK ? rc : nvpi::AppendNumber(reply, nvpi::kResult, o.result);
}

int Protector::Initialise(Bytes request) {
  const std::optional<Bytes> item = nvpi::FindItem(request, nvpi::kConfigPath);
  if (!item) return kBadRequest;
  const std::string_view path = AsText(*item);
  // An embedded NUL is refused because the path is later passed on as a C string, where it would
  // cut the path short.
  if (path.empty() || path.size() > kMaxPath || path.find('\0') != std::string_view::npos) {
    return kConfiguration;
  }
  const std::lock_guard<std::mutex> hold(lock_);
  // A repeated initialisation with the same path only counts up, without reading the file again; a
  // different path while initialised is refused.
  if (init_count_ > 0) {
    if (path != config_path_) return kConfiguration;
    ++init_count_;
    return kResultOk;
  }
  const std::string file(path);
  gwp::SecretKey key;
  if (ReadProtectionKey(file.c_str(), &key) != QX_OK) return kConfiguration;
  key_ = std::make_shared<const GenericText>(key.bytes);
  config_path_ = file;
  init_count_ = 1;
  return kResultOk;
}

void Protector::Cleanup() {
  std::shared_ptr<const GenericText> gone;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    // The key is taken out under the lock but released after it, when `gone` ends. A Transform
    // that already holds its own reference keeps the key alive until it finishes.
    gone.swap(key_);
    config_path_.clear();
    // A single Cleanup ends the initialisation, however many times Initialise succeeded.
    init_count_ = 0;
  }
  // The keyed state is wiped when the last request still using it lets go.
}

std::shared_ptr<const GenericText> Protector::Key() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return key_;
}

int Protector::Transform(Operation op, Bytes request, QX_BUFFER* output) const {
  // Takes its own reference under the lock, then works without holding the lock.
  const std::shared_ptr<const GenericText> key = Key();
  if (!key) return kNotInitialised;
  const std::optional<Bytes> format = nvpi::FindItem(request, nvpi::kFormat);
  const std::optional<Bytes> input = nvpi::FindItem(request, nvpi::kInput);
  const std::optional<long long> room = nvpi::FindNumber(request, nvpi::kOutputSize);
  // A negative room is refused here, so the later conversion of `*room` to an unsigned type keeps
  // its value.
  if (!format || !input || !room || *room < 0) return kBadRequest;
  if (AsText(*format) != kGenericText) return kUnknownFormat;
  QX_RESULT rc = QX_OK;
  switch (op) {
    case Operation::kProtectText:
    case Operation::kAccessText:
      // Text operations copy the input into the output and transform it in place there, so their
      // output has the input's length.
      rc = QX_BufferAppend(output, input->data(), input->size());
      if (rc == QX_OK) {
        const std::span<std::uint8_t> text = qxpr::BufferUsed(*output);
        rc = op == Operation::kProtectText ? key->ProtectText(text) : key->AccessText(text);
      }
      break;
    case Operation::kProtectBinary:
      rc = key->ProtectBinary(*input, output);
      break;
    case Operation::kAccessBinary:
      rc = key->AccessBinary(*input, output);
      break;
    default:
      return kUnknownFunction;
  }
  // QX_EILSEQ marks input that is not a valid value for the operation, such as "Zh==" given to the
  // binary access in the auxiliary program's test.
  if (rc == QX_EILSEQ) return kInvalidInput;
  if (rc != QX_OK) return kInternal;
  const std::size_t produced = qxpr::BufferUsed(*output).size();
  // Checked after the operation: with a room of 32, a 44-byte result gives kOutputTooLong and
  // Serve drops it, while 44 bytes with a room of 44 pass.
  return produced > static_cast<unsigned long long>(*room) ? kOutputTooLong : kResultOk;
}

}  // namespace nvpi_standin
