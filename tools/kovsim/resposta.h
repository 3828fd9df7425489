// What the switch simulator reads from the hub's requests and what it answers.
//
// Requests (docs/kovsim.md): a 28-byte header, a 16-bit body length, a body of zero-terminated
// strings. Kind 1 requests are answered: the start of a wallet transaction (first string
// "271"), the acquirer request (first string the network number CardQX named) and the finish
// (first string "271" and an "ATUALIZATRN:" string). Everything else (undo, identity and
// confirmation messages) is recorded and never answered, as the hub expects.
//
// Answers repeat the request's header with the status in byte 2 (0 = processed) and carry the
// services the hub reads: each is a length byte and the code and data, or, from 256 bytes of
// code and data on, the byte 1, 'X', a 16-bit little-endian length and the code and data.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kovsim/cenario.h"
#include "qxpr/result.h"

namespace kovsim {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kRedeCardQX = 271;
inline constexpr std::size_t kCabecalho = 30;    // header and body length
inline constexpr std::size_t kTamH = 85;
inline constexpr std::size_t kTamZ = 12;
inline constexpr std::size_t kMaximoResposta = 16384;  // the hub's receive buffer

// Which request a message is.
enum class Classe {
  InicioCardQX,  // start of a wallet transaction
  Adquirente,    // request to the acquirer network `rede`
  FinalCardQX,   // finish at CardQX
  Outro,         // not answered
};

// A request as read from the hub.
struct Pedido {
  std::uint8_t tipo = 0;       // header byte 2
  std::uint8_t subtipo = 0;    // header byte 3
  std::uint8_t numero = 0;     // header byte 15
  std::string terminal;        // bytes 4-11 up to the first zero byte
  std::string rota;            // bytes 12-14
  std::string empresa;         // bytes 20-27 up to the first zero byte
  std::vector<std::string> textos;  // the body's strings (a last one without its zero too)
  Classe classe = Classe::Outro;
  int rede = -1;               // network addressed; for a network undo its number; else -1
  std::string valor;           // the amount of a start request of type 2 or 3, else ""

  Etapa EtapaCardQX() const;
  // The key of the transaction: company, terminal, route and request number.
  std::string Chave() const;
  // A short name for records: "inicio-271", "adquirente-229", "final-271", "desfaz-229",
  // "identidade", "confirmacao", "tipo-<n>".
  std::string Rotulo() const;
};

// Parses the message `msg`. QX_OK; QX_EBADMSG when it is shorter than its header or its body
// length runs past it; QX_EINVAL for a null `out`.
QX_RESULT LePedido(std::span<const std::uint8_t> msg, Pedido* out);

// The two-character code of module number `modulo`: two decimal digits below 100, else the
// number plus 260 in base 36 (0-9, A-Z): 271 gives "ER", 329 "GD". "??" outside 0..1035.
std::string CodigoModulo(int modulo);

// The numbers an answer carries: the date "MMDD", the time "HHMMSS" and the simulator's NSU.
struct Numeracao {
  std::string mmdd = "0101";
  std::string hhmmss = "000000";
  std::uint32_t nsu = 1;       // written as 6 and 9 digits (modulo 10^6 for the 6)
};

// Appends one service (code and data) to the message in `*msg` and raises its body length.
// QX_OK; QX_EINVAL for an empty code or a message shorter than its header; QX_EMSGSIZE when
// the service or the body would pass 65535 bytes.
QX_RESULT AnexaServico(Bytes* msg, std::string_view codigo, std::string_view dados);

// Builds the answer to the request `msg` (read as `p`, of class InicioCardQX, Adquirente or
// FinalCardQX) following `regra`, into `*out`. QX_OK; QX_EINVAL for a request of class Outro
// or shorter than its header; QX_EMSGSIZE for an answer over 16 384 bytes.
QX_RESULT MontaResposta(std::span<const std::uint8_t> msg, const Pedido& p, const Regra& regra,
                        const Numeracao& n, Bytes* out);

}  // namespace kovsim
