/*
 * Computes the two checksums the layer must make again once pages are stored encrypted: the
 * rollback journal's sampled byte sum and the write-ahead log's running pair of sums.
 */
#include "sqlcrip/sqlite_layout.h"

#include "qxpr/byte_order.h"

namespace sqlcrip {

std::uint32_t JournalSampleSum(std::span<const std::uint8_t> page) {
  std::uint32_t sum = 0;
  // Samples count down from the end: for a 4096-byte page they are bytes 3896, 3696, ... 96,
  // twenty in all, and byte 0 is never sampled.
  for (std::size_t i = page.size(); i > kJournalSampleStep;) {
    i -= kJournalSampleStep;
    sum += page[i];
  }
  return sum;
}

void WalChecksum(bool big_endian, std::span<const std::uint8_t> data, std::array<std::uint32_t, 2>* sum) {
  std::uint32_t s0 = (*sum)[0];
  std::uint32_t s1 = (*sum)[1];
  // Any tail shorter than 8 bytes is left out of the sum.
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    const std::uint32_t x0 = big_endian ? qxpr::LoadBE32(data, i) : qxpr::LoadLE32(data, i);
    const std::uint32_t x1 = big_endian ? qxpr::LoadBE32(data, i + 4) : qxpr::LoadLE32(data, i + 4);
    s0 += x0 + s1;
    s1 += x1 + s0;
  }
  *sum = {s0, s1};
}

}  // namespace sqlcrip
