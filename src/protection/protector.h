// The protector: the outside library that turns sensitive values into protected values and
// back, reached either by loading it into the process or through its auxiliary program.
//
// This header is the surface the rest of the program talks to. The implementation (library
// mode and auxiliary-program mode over the secure channel) fills a QX_PROTECTOR_OPS table and
// installs it with QX_ProtectorInstall; tests install a table of their own the same way. The
// QX_Protector* calls below forward to the installed table.
//
// Every operation returns an int: 0 on success, otherwise either the protector's own error
// code (handed back unchanged) or one of the negative QX_NVPI_* codes of the interface layer.
#pragma once

#include <cstdint>

#include "qxpr/result.h"

// Codes of the interface layer (the protector's own codes pass through unchanged).
enum : int {
  QX_NVPI_ENOMEM = -80012,      // no memory for the reply
  QX_NVPI_EINVAL = -80022,      // invalid argument, or a second load with another path or mode
  QX_NVPI_ENEGATIVE = -80034,   // negative length
  QX_NVPI_ENOTLOADED = -80049,  // protector not loaded (also: no table installed)
  QX_NVPI_EBINDING = -80080,    // binding of the library in progress or failed
  QX_NVPI_ENOENTRY = -80095,    // the needed entry is missing
  QX_NVPI_ETOOSMALL = -80105,   // the reply does not fit the caller's output
  QX_NVPI_EMODE = -80114,       // already loaded in another mode
  QX_NVPI_ESTATE = -80307,      // protector in another state
  QX_NVPI_ESYSTEM = -80000,     // minus a result code n of the runtime: a system error n
};

// The only load mode in use.
inline constexpr int QX_NVPI_LOAD_MODE = 3;

// File names of the protector on this platform: the library (loaded from a directory given
// as its path) and the auxiliary program, which lies in the library's directory.
inline constexpr char QX_NVPI_LIBRARY_NAME[] = "libnvpidyn.so";
inline constexpr char QX_NVPI_AUX_PROGRAM_NAME[] = "nvpiaux";

// The operations of a protector. Texts are NUL-terminated; output buffers belong to the
// caller. Every entry must be set in an installed table (a null entry answers
// QX_NVPI_ENOENTRY through the forwarding calls).
struct QX_PROTECTOR_OPS {
  // Registers the auxiliary program to start at the next load; "" unregisters it.
  int (*register_aux_program)(const char* program_path);
  // Loads the protector (reference-counted); a second load must name the same path and mode.
  int (*load)(const char* library_path, int mode);
  // Hands the protector the path of its log file, resp. its debug file.
  int (*set_log_file)(const char* path);
  int (*set_debug_file)(const char* path);
  // Initialises the protector with its configuration path; a repeated call with the same
  // path only counts, another path gives QX_NVPI_EINVAL.
  int (*initialise)(const char* config_path);
  // Text calls: write the NUL-terminated result (at most capacity - 1 characters and the NUL)
  // into `output` of `capacity` bytes.
  int (*protect_text)(char* output, int capacity, const char* text, const char* format);
  int (*access_text)(char* output, int capacity, const char* text, const char* format);
  // Binary calls: write at most `capacity` bytes into `output` and their count into
  // `*output_length` (a terminating zero follows when there is room).
  int (*protect_binary)(void* output, int* output_length, int capacity, const void* input,
                        int input_length, const char* format);
  int (*access_binary)(void* output, int* output_length, int capacity, const void* input,
                       int input_length, const char* format);
  // Drops one load; the last one releases the protector.
  int (*release)();
};

// Installs `ops` as the protector of the process, replacing the one installed before; null
// removes it. The caller keeps the table alive while it is installed. Always QX_OK. Meant to
// run at start (or in a test's set-up), before requests are made.
QX_RESULT QX_ProtectorInstall(const QX_PROTECTOR_OPS* ops);

// The installed table, or null.
const QX_PROTECTOR_OPS* QX_ProtectorInstalled();

// Forwarding calls: the result of the installed entry, QX_NVPI_ENOTLOADED when no table is
// installed, QX_NVPI_ENOENTRY when the table lacks the entry.
int QX_ProtectorRegisterAux(const char* program_path);
int QX_ProtectorLoad(const char* library_path, int mode);
int QX_ProtectorSetLogFile(const char* path);
int QX_ProtectorSetDebugFile(const char* path);
int QX_ProtectorInitialise(const char* config_path);
int QX_ProtectorProtectText(char* output, int capacity, const char* text, const char* format);
int QX_ProtectorAccessText(char* output, int capacity, const char* text, const char* format);
int QX_ProtectorProtectBinary(void* output, int* output_length, int capacity, const void* input,
                              int input_length, const char* format);
int QX_ProtectorAccessBinary(void* output, int* output_length, int capacity, const void* input,
                             int input_length, const char* format);
int QX_ProtectorRelease();
