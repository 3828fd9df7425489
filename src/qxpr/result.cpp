/*
 * Turns numeric result codes into their names, and converts Windows error numbers and errno values
 * into result codes. Names come from kNames, which is kept strictly increasing by code so
 * QX_ErrorName can bisect it; a compile-time check rejects any edit that breaks that order. The
 * Windows conversion scans kWin32's inclusive ranges, and the errno conversion passes through only
 * the values listed in kKeptErrno. Both conversions map zero to QX_OK and anything unmatched to
 * QX_ERROR_GENERIC, so a non-zero input never comes back as success.
 */
#include "qxpr/result.h"

#include <cerrno>
#include <iterator>

namespace {

// One row of the name table: a result code and the string literal QX_ErrorName hands back for it,
// so a returned name stays valid for the whole program.
struct CodeName {
  QX_RESULT code;
  const char* name;
};

// Sorted by code, so the look-up can bisect.
constexpr CodeName kNames[] = {
    {0, "QX_SUCCESS"},
    {1, "QX_EPERM"},
    {2, "QX_ENOENT"},
    {3, "QX_ESRCH"},
    {4, "QX_EINTR"},
    {5, "QX_EIO"},
    {6, "QX_ENXIO"},
    {7, "QX_E2BIG"},
    {8, "QX_ENOEXEC"},
    {9, "QX_EBADF"},
    {10, "QX_ECHILD"},
    {11, "QX_EAGAIN"},
    {12, "QX_ENOMEM"},
    {13, "QX_EACCES"},
    {14, "QX_EFAULT"},
    {15, "QX_ENOTBLK"},
    {16, "QX_EBUSY"},
    {17, "QX_EEXIST"},
    {18, "QX_EXDEV"},
    {19, "QX_ENODEV"},
    {20, "QX_ENOTDIR"},
    {21, "QX_EISDIR"},
    {22, "QX_EINVAL"},
    {23, "QX_ENFILE"},
    {24, "QX_EMFILE"},
    {25, "QX_ENOTTY"},
    {26, "QX_ETXTBSY"},
    {27, "QX_EFBIG"},
    {28, "QX_ENOSPC"},
    {29, "QX_ESPIPE"},
    {30, "QX_EROFS"},
    {31, "QX_EMLINK"},
    {32, "QX_EPIPE"},
    {33, "QX_EDOM"},
    {34, "QX_ERANGE"},
    {35, "QX_EDEADLK"},
    {36, "QX_ENAMETOOLONG"},
    {37, "QX_ENOLCK"},
    {38, "QX_ENOSYS"},
    {39, "QX_ENOTEMPTY"},
    {40, "QX_ELOOP"},
    {42, "QX_ENOMSG"},
    {43, "QX_EIDRM"},
    {44, "QX_ECHRNG"},
    {45, "QX_EL2NSYNC"},
    {46, "QX_EL3HLT"},
    {47, "QX_EL3RST"},
    {48, "QX_ELNRNG"},
    {49, "QX_EUNATCH"},
    {50, "QX_ENOCSI"},
    {51, "QX_EL2HLT"},
    {52, "QX_EBADE"},
    {53, "QX_EBADR"},
    {54, "QX_EXFULL"},
    {55, "QX_ENOANO"},
    {56, "QX_EBADRQC"},
    {57, "QX_EBADSLT"},
    {59, "QX_EBFONT"},
    {60, "QX_ENOSTR"},
    {61, "QX_ENODATA"},
    {62, "QX_ETIME"},
    {63, "QX_ENOSR"},
    {64, "QX_ENONET"},
    {65, "QX_ENOPKG"},
    {66, "QX_EREMOTE"},
    {67, "QX_ENOLINK"},
    {68, "QX_EADV"},
    {69, "QX_ESRMNT"},
    {70, "QX_ECOMM"},
    {71, "QX_EPROTO"},
    {72, "QX_EMULTIHOP"},
    {73, "QX_EDOTDOT"},
    {74, "QX_EBADMSG"},
    {75, "QX_EOVERFLOW"},
    {76, "QX_ENOTUNIQ"},
    {77, "QX_EBADFD"},
    {78, "QX_EREMCHG"},
    {79, "QX_ELIBACC"},
    {80, "QX_ELIBBAD"},
    {81, "QX_ELIBSCN"},
    {82, "QX_ELIBMAX"},
    {83, "QX_ELIBEXEC"},
    {84, "QX_EILSEQ"},
    {85, "QX_ERESTART"},
    {86, "QX_ESTRPIPE"},
    {87, "QX_EUSERS"},
    {88, "QX_ENOTSOCK"},
    {89, "QX_EDESTADDRREQ"},
    {90, "QX_EMSGSIZE"},
    {91, "QX_EPROTOTYPE"},
    {92, "QX_ENOPROTOOPT"},
    {93, "QX_EPROTONOSUPPORT"},
    {94, "QX_ESOCKTNOSUPPORT"},
    {95, "QX_EOPNOTSUPP"},
    {96, "QX_EPFNOSUPPORT"},
    {97, "QX_EAFNOSUPPORT"},
    {98, "QX_EADDRINUSE"},
    {99, "QX_EADDRNOTAVAIL"},
    {100, "QX_ENETDOWN"},
    {101, "QX_ENETUNREACH"},
    {102, "QX_ENETRESET"},
    {103, "QX_ECONNABORTED"},
    {104, "QX_ECONNRESET"},
    {105, "QX_ENOBUFS"},
    {106, "QX_EISCONN"},
    {107, "QX_ENOTCONN"},
    {108, "QX_ESHUTDOWN"},
    {109, "QX_ETOOMANYREFS"},
    {110, "QX_ETIMEDOUT"},
    {111, "QX_ECONNREFUSED"},
    {112, "QX_EHOSTDOWN"},
    {113, "QX_EHOSTUNREACH"},
    {114, "QX_EALREADY"},
    {115, "QX_EINPROGRESS"},
    {116, "QX_ESTALE"},
    {117, "QX_EUCLEAN"},
    {118, "QX_ENOTNAM"},
    {119, "QX_ENAVAIL"},
    {120, "QX_EISNAM"},
    {121, "QX_EREMOTEIO"},
    {122, "QX_EDQUOT"},
    {301, "QX_FINISHED"},
    {302, "QX_ERROR_BUFFER_POSITION"},
    {303, "QX_CONTINUE"},
    {304, "QX_NOTFOUND"},
    {305, "QX_NEGREQUEST"},
    {306, "QX_ECOSMIC"},
    {307, "QX_EINTEGRITY"},
    {401, "QX_ABANDONED"},
    {402, "QX_ERROR_SHARING_VIOLATION"},
    {403, "QX_WSANOTINITIALISED"},
    {500, "QX_EAI_GENERIC"},
    {501, "QX_EAI_BADFLAGS"},
    {502, "QX_EAI_NONAME"},
    {503, "QX_EAI_AGAIN"},
    {504, "QX_EAI_FAIL"},
    {505, "QX_EAI_NODATA"},
    {506, "QX_EAI_FAMILY"},
    {507, "QX_EAI_SOCKTYPE"},
    {508, "QX_EAI_SERVICE"},
    {509, "QX_EAI_ADDRFAMILY"},
    {512, "QX_EAI_OVERFLOW"},
    {1000, "QX_ERROR_GENERIC_SOCKET"},
    {1001, "QX_ERROR_GENERIC"},
    {1401, "GWP_NOTFRAME"},
    {1402, "GWP_TRUNCATED"},
    {1403, "GWP_TOOLARGE"},
    {1404, "GWP_NOPROTOCOL"},
    {1406, "GWP_HANDSHAKEONLY"},
    {1600, "GWP_CRYPTOFAIL"},
    {1601, "GWP_AUTHFAIL"},
    {1602, "GWP_NOPROTECTION"},
};

// Compares each neighbouring pair with >=, so a duplicate code fails as well as a row out of
// order. The static_assert below turns either into a build error instead of a silent miss in the
// bisection.
constexpr bool SortedByCode() {
  for (std::size_t i = 1; i < std::size(kNames); ++i) {
    if (kNames[i - 1].code >= kNames[i].code) return false;
  }
  return true;
}
static_assert(SortedByCode(), "the name table must be sorted by code");

// One row of the Windows conversion: the numbers [first, last] give `code`.
struct Win32Range {
  std::uint32_t first, last;
  QX_RESULT code;
};

// Rows are grouped by result code, not sorted by number, so QX_ErrorFromWin32 must scan them all
// rather than bisect. A row such as {19, 31, QX_EACCES} covers every number from 19 to 31
// inclusive, and if rows ever overlapped, the earlier row would win.
constexpr Win32Range kWin32[] = {
    {1, 1, QX_EINVAL},       {12, 13, QX_EINVAL},     {87, 87, QX_EINVAL},
    {131, 131, QX_EINVAL},   {2, 3, QX_ENOENT},       {15, 15, QX_ENOENT},
    {18, 18, QX_ENOENT},     {53, 53, QX_ENOENT},     {67, 67, QX_ENOENT},
    {161, 161, QX_ENOENT},   {206, 206, QX_ENOENT},   {4, 4, QX_EMFILE},
    {5, 5, QX_EACCES},       {16, 16, QX_EACCES},     {19, 31, QX_EACCES},
    {33, 36, QX_EACCES},     {65, 65, QX_EACCES},     {82, 83, QX_EACCES},
    {108, 108, QX_EACCES},   {132, 132, QX_EACCES},   {158, 158, QX_EACCES},
    {167, 167, QX_EACCES},   {6, 6, QX_EBADF},        {114, 114, QX_EBADF},
    {130, 130, QX_EBADF},    {7, 9, QX_ENOMEM},       {1816, 1816, QX_ENOMEM},
    {10, 10, QX_E2BIG},      {11, 11, QX_ENOEXEC},    {188, 202, QX_ENOEXEC},
    {17, 17, QX_EXDEV},      {32, 32, QX_ERROR_SHARING_VIOLATION},
    {80, 80, QX_EEXIST},     {183, 183, QX_EEXIST},   {89, 89, QX_EAGAIN},
    {164, 164, QX_EAGAIN},   {215, 215, QX_EAGAIN},   {811, 811, QX_EINTR},
    {109, 109, QX_EPIPE},    {112, 112, QX_ENOSPC},   {121, 121, QX_ETIMEDOUT},
    {258, 258, QX_ETIMEDOUT}, {1460, 1460, QX_ETIMEDOUT}, {122, 122, QX_ENOBUFS},
    {128, 129, QX_ECHILD},   {145, 145, QX_ENOTEMPTY}, {998, 998, QX_EFAULT},
};

// The errno values that keep their number; every other non-zero value is generic.
constexpr int kKeptErrno[] = {
    EPERM,  ENOENT, ESRCH,  EINTR,  EIO,    ENXIO,   E2BIG,        ENOEXEC, EBADF,  ECHILD,
    EAGAIN, ENOMEM, EACCES, EFAULT, EBUSY,  EEXIST,  EXDEV,        ENODEV,  ENOTDIR, EISDIR,
    EINVAL, ENFILE, EMFILE, ENOTTY, EFBIG,  ENOSPC,  ESPIPE,       EROFS,   EMLINK, EPIPE,
    EDOM,   ERANGE, EDEADLK, ENAMETOOLONG, ENOLCK, ENOSYS, ENOTEMPTY, EILSEQ,
};

}  // namespace

// Lower-bound bisection: lo ends on the first row whose code is not below the one asked for, or at
// the end of the table, and only an exact match there gives a name. For 41, a gap, lo stops on the
// row for 42 and the codes differ. For -1, lo stays on the row for 0. For anything above 1602, lo
// reaches the end. All three give QX_ERROR_UNKNOWN.
const char* QX_ErrorName(QX_RESULT code) {
  std::size_t lo = 0, hi = std::size(kNames);
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (kNames[mid].code < code) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < std::size(kNames) && kNames[lo].code == code) return kNames[lo].name;
  return "QX_ERROR_UNKNOWN";
}

// Zero is handled first because no row covers it. Otherwise the first row whose range holds the
// number decides: 20 lies in {19, 31} and gives QX_EACCES, while 50 lies in no row and gives
// QX_ERROR_GENERIC, as does any number above 1816, the highest bound.
QX_RESULT QX_ErrorFromWin32(std::uint32_t win32_error) {
  if (win32_error == 0) return QX_OK;
  for (const Win32Range& r : kWin32) {
    if (win32_error >= r.first && win32_error <= r.last) return r.code;
  }
  return QX_ERROR_GENERIC;
}

// Returns a value found in kKeptErrno unchanged, which relies on those result codes sharing
// errno's numbering. Every other non-zero value, negative ones included, becomes QX_ERROR_GENERIC,
// so ETIMEDOUT does too, even though the name table has a QX_ETIMEDOUT entry.
QX_RESULT QX_ErrorFromErrno(int errno_value) {
  if (errno_value == 0) return QX_OK;
  for (int kept : kKeptErrno) {
    if (errno_value == kept) return errno_value;
  }
  return QX_ERROR_GENERIC;
}
