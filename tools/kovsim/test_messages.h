// Messages the simulator's tests hand it: bodies of zero-terminated strings and messages made on
// the header of another.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "basico/pdv_message_layout.h"
#include "kovsim/resposta.h"
#include "qxpr/byte_order.h"

namespace kovsim::testing {

// A body of zero-terminated strings.
inline std::string Corpo(std::initializer_list<std::string_view> textos) {
  std::string out;
  for (std::string_view t : textos) {
    out.append(t);
    out.push_back('\0');
  }
  return out;
}

// A message on the header of `base` with kind `tipo` and the body `corpo`.
inline Bytes Mensagem(const Bytes& base, std::uint8_t tipo, const std::string& corpo) {
  constexpr std::size_t kHeader = basico::pdvmsg::kCorpo;
  Bytes m(kHeader + corpo.size());
  std::copy(base.begin(), base.begin() + kHeader, m.begin());
  std::copy(corpo.begin(), corpo.end(), m.begin() + kHeader);
  m[basico::pdvmsg::kTipo] = tipo;
  qxpr::StoreLE16(m, basico::pdvmsg::kTamCorpo, static_cast<std::uint16_t>(corpo.size()));
  return m;
}

}  // namespace kovsim::testing
