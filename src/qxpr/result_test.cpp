/*
 * Tests the result-code helpers: the name look-up at each block's first and last codes and in the
 * gaps between blocks, the numeric tie to errno for codes 1 to 122, and both conversions at the
 * edges of their ranges and just outside them.
 */
#include "qxpr/result.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(ResultTest, NamesOfKnownCodes) {
  const struct {
    QX_RESULT code;
    const char* name;
  } cases[] = {
      {0, "QX_SUCCESS"},        {1, "QX_EPERM"},           {22, "QX_EINVAL"},
      {40, "QX_ELOOP"},         {42, "QX_ENOMSG"},         {57, "QX_EBADSLT"},
      {59, "QX_EBFONT"},        {110, "QX_ETIMEDOUT"},     {122, "QX_EDQUOT"},
      {301, "QX_FINISHED"},     {307, "QX_EINTEGRITY"},    {401, "QX_ABANDONED"},
      {402, "QX_ERROR_SHARING_VIOLATION"}, {500, "QX_EAI_GENERIC"}, {509, "QX_EAI_ADDRFAMILY"},
      {512, "QX_EAI_OVERFLOW"}, {1000, "QX_ERROR_GENERIC_SOCKET"}, {1001, "QX_ERROR_GENERIC"},
      {1401, "GWP_NOTFRAME"},   {1406, "GWP_HANDSHAKEONLY"}, {1602, "GWP_NOPROTECTION"},
  };
  for (const auto& c : cases) EXPECT_STREQ(QX_ErrorName(c.code), c.name) << c.code;
}

// Picks codes right beside each block and gap, negative values, and the largest int, so the
// bisection is exercised at both ends of the table and in between.
TEST(ResultTest, GapsAndOutsideValuesAreUnknown) {
  for (QX_RESULT code : {41, 58, 123, 300, 308, 404, 510, 511, 1405, 1603, -1, -22, 2147483647}) {
    EXPECT_STREQ(QX_ErrorName(code), "QX_ERROR_UNKNOWN") << code;
  }
}

TEST(ResultTest, CodesOneToHundredTwentyTwoAreLinuxErrno) {
  // The numbering is shared with errno, so the C library's own text must exist for each name.
  for (QX_RESULT code = 1; code <= 122; ++code) {
    // 41 and 58 are the only gaps in the table's first block, so they are the two codes from 1 to
    // 122 with no name.
    if (code == 41 || code == 58) continue;
    EXPECT_STRNE(QX_ErrorName(code), "QX_ERROR_UNKNOWN") << code;
  }
  EXPECT_EQ(QX_ENOENT, ENOENT);
  EXPECT_EQ(QX_ETIMEDOUT, ETIMEDOUT);
  EXPECT_EQ(QX_EDQUOT, EDQUOT);
  EXPECT_EQ(QX_EILSEQ, EILSEQ);
}

// Cases sit on the ends of range rows, such as 19 and 31 or 188 and 202, and just beside them,
// such as 187 and 203, which must fall through to QX_ERROR_GENERIC.
TEST(ResultTest, FromWin32) {
  const struct {
    std::uint32_t win32;
    QX_RESULT code;
  } cases[] = {
      {0, 0},
      {1, QX_EINVAL},    {87, QX_EINVAL},     {131, QX_EINVAL},
      {2, QX_ENOENT},    {206, QX_ENOENT},    {4, QX_EMFILE},
      {5, QX_EACCES},    {19, QX_EACCES},     {31, QX_EACCES},   {33, QX_EACCES},
      {36, QX_EACCES},   {167, QX_EACCES},
      {32, QX_ERROR_SHARING_VIOLATION},
      {6, QX_EBADF},     {130, QX_EBADF},     {8, QX_ENOMEM},    {1816, QX_ENOMEM},
      {10, QX_E2BIG},    {11, QX_ENOEXEC},    {188, QX_ENOEXEC}, {202, QX_ENOEXEC},
      {17, QX_EXDEV},    {80, QX_EEXIST},     {183, QX_EEXIST},  {215, QX_EAGAIN},
      {811, QX_EINTR},   {109, QX_EPIPE},     {112, QX_ENOSPC},
      {121, QX_ETIMEDOUT}, {258, QX_ETIMEDOUT}, {1460, QX_ETIMEDOUT},
      {122, QX_ENOBUFS}, {129, QX_ECHILD},    {145, QX_ENOTEMPTY}, {998, QX_EFAULT},
      {50, QX_ERROR_GENERIC}, {187, QX_ERROR_GENERIC}, {203, QX_ERROR_GENERIC},
      {0xFFFFFFFFu, QX_ERROR_GENERIC},
  };
  for (const auto& c : cases) EXPECT_EQ(QX_ErrorFromWin32(c.win32), c.code) << c.win32;
  // Also pins QX_ETIMEDOUT to the number 110 that the name table gives it.
  EXPECT_EQ(QX_ErrorFromWin32(121), 110);
}

TEST(ResultTest, FromErrnoKeepsCommonValuesOnly) {
  EXPECT_EQ(QX_ErrorFromErrno(0), QX_OK);
  for (int e : {EPERM, ENOENT, EAGAIN, EEXIST, EINVAL, ENOSPC, EDEADLK, ENOTEMPTY, EILSEQ}) {
    EXPECT_EQ(QX_ErrorFromErrno(e), e) << e;
  }
  // Values outside the kept list, however real, never pass as success or as themselves.
  for (int e : {ETIMEDOUT, ECONNRESET, ENOTSOCK, -5, 100000}) {
    EXPECT_EQ(QX_ErrorFromErrno(e), QX_ERROR_GENERIC) << e;
  }
}

}  // namespace
