/*
 * Holds one process-wide protector table and forwards each QX_Protector* call to it.
 * QX_ProtectorInstall publishes a table with a release store, and every call loads it with
 * acquire, so entries set before the install are visible to the calling thread. Forward reads the
 * entry named by its template argument and answers QX_NVPI_ENOTLOADED when no table is installed
 * and QX_NVPI_ENOENTRY when that entry is null. Otherwise it returns the entry's own result
 * unchanged.
 */
#include "protection/protector.h"

#include <atomic>
#include <utility>

namespace {

// The installed table. Requests may come from any thread, so reads and the (rare) install
// are atomic; the table itself is immutable while installed.
std::atomic<const QX_PROTECTOR_OPS*> g_ops{nullptr};

// Calls entry `Entry` of the installed table with `args`, or answers why it cannot.
template <auto Entry, typename... Args>
int Forward(Args&&... args) {
  // The table is loaded once per call, so a concurrent install cannot swap it between the null
  // check and the entry call.
  const QX_PROTECTOR_OPS* ops = g_ops.load(std::memory_order_acquire);
  if (ops == nullptr) return QX_NVPI_ENOTLOADED;
  // Entry is a pointer to a function-pointer member, so ops->*Entry yields that member, e.g.
  // register_aux_program for QX_ProtectorRegisterAux.
  const auto fn = ops->*Entry;
  if (fn == nullptr) return QX_NVPI_ENOENTRY;
  return fn(std::forward<Args>(args)...);
}

}  // namespace

QX_RESULT QX_ProtectorInstall(const QX_PROTECTOR_OPS* ops) {
  g_ops.store(ops, std::memory_order_release);
  return QX_OK;
}

const QX_PROTECTOR_OPS* QX_ProtectorInstalled() { return g_ops.load(std::memory_order_acquire); }

int QX_ProtectorRegisterAux(const char* program_path) {
  return Forward<&QX_PROTECTOR_OPS::register_aux_program>(program_path);
}

int QX_ProtectorLoad(const char* library_path, int mode) {
  return Forward<&QX_PROTECTOR_OPS::load>(library_path, mode);
}

int QX_ProtectorSetLogFile(const char* path) {
  return Forward<&QX_PROTECTOR_OPS::set_log_file>(path);
}

int QX_ProtectorSetDebugFile(const char* path) {
  return Forward<&QX_PROTECTOR_OPS::set_debug_file>(path);
}

int QX_ProtectorInitialise(const char* config_path) {
  return Forward<&QX_PROTECTOR_OPS::initialise>(config_path);
}

int QX_ProtectorProtectText(char* output, int capacity, const char* text, const char* format) {
  return Forward<&QX_PROTECTOR_OPS::protect_text>(output, capacity, text, format);
}

int QX_ProtectorAccessText(char* output, int capacity, const char* text, const char* format) {
  return Forward<&QX_PROTECTOR_OPS::access_text>(output, capacity, text, format);
}

int QX_ProtectorProtectBinary(void* output, int* output_length, int capacity, const void* input,
                              int input_length, const char* format) {
  return Forward<&QX_PROTECTOR_OPS::protect_binary>(output, output_length, capacity, input,
                                                    input_length, format);
}

int QX_ProtectorAccessBinary(void* output, int* output_length, int capacity, const void* input,
                             int input_length, const char* format) {
  return Forward<&QX_PROTECTOR_OPS::access_binary>(output, output_length, capacity, input,
                                                   input_length, format);
}

int QX_ProtectorRelease() { return Forward<&QX_PROTECTOR_OPS::release>(); }
