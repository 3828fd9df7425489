/*
 * Converts between module numbers and their two-character codes: decimal below 100, base 36 with
 * an offset from 100 on.
 */
#include "basico/module_code.h"

#include <string_view>

namespace basico {

namespace {

constexpr std::string_view kDigitos = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kMaior = 1035;   // "ZZ"
constexpr int kDeslocamento = 260;

int Digito36(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

}  // namespace

QX_RESULT CodigoModulo(int modulo, std::array<char, 2>* out) {
  if (out == nullptr) return QX_EINVAL;
  if (modulo < 0 || modulo > kMaior) return QX_ERANGE;
  if (modulo < 100) {
    (*out)[0] = static_cast<char>('0' + modulo / 10);
    (*out)[1] = static_cast<char>('0' + modulo % 10);
    return QX_OK;
  }
  // 329 becomes 589, which gives the digits 16 and 13, "GD"; 1035 becomes 1295, "ZZ", the largest
  // code.
  const int v = modulo + kDeslocamento;
  (*out)[0] = kDigitos[static_cast<std::size_t>(v / 36)];
  (*out)[1] = kDigitos[static_cast<std::size_t>(v % 36)];
  return QX_OK;
}

int DecodificaCodigoModulo(char a, char b) {
  const int da = Digito36(a);
  const int db = Digito36(b);
  if (da < 0 || db < 0) return -1;
  if (da < 10 && db < 10) return da * 10 + db;
  const int v = da * 36 + db - kDeslocamento;  // a digit before a letter gives less than 100
  // "9Z" gives 99 and "2A" a negative value, so both are refused; "A0" gives 100.
  return v >= 100 && v <= kMaior ? v : -1;
}

}  // namespace basico
