// The header of the messages between terminals, modules and the central switch: every request,
// answer and switch message begins with these 30 bytes (the 28-byte header proper and the u16
// body length). The hub and its peers (tools/pdv, tools/kovsim) all read and build it from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace basico::pdvmsg {

// Offsets.
inline constexpr std::size_t kValor = 0;       // u16; 768 in the platform's own messages
inline constexpr std::size_t kTipo = 2;        // kind; in answers the status
inline constexpr std::size_t kSubtipo = 3;     // sub-kind
inline constexpr std::size_t kTerminal = 4;    // 8 characters
inline constexpr std::size_t kRota = 12;       // 3 decimal digits: the route number
inline constexpr std::size_t kNumero = 15;     // the terminal's request number
inline constexpr std::size_t kReservado = 16;  // 4 bytes, 0
inline constexpr std::size_t kEmpresa = 20;    // 8 characters
inline constexpr std::size_t kTamCorpo = 28;   // u16 body length
inline constexpr std::size_t kCorpo = 30;      // first byte of the body
inline constexpr std::size_t kCabecalho = 28;  // the header proper, without the body length

// Sizes.
inline constexpr std::size_t kTamTerminal = 8;
inline constexpr std::size_t kTamRota = 3;
inline constexpr std::size_t kTamReservado = 4;
inline constexpr std::size_t kTamEmpresa = 8;
static_assert(kTerminal + kTamTerminal == kRota);
static_assert(kRota + kTamRota == kNumero);
static_assert(kReservado + kTamReservado == kEmpresa);
static_assert(kEmpresa + kTamEmpresa == kTamCorpo);
static_assert(kTamCorpo + 2 == kCorpo);

// Bytes 0-1 of the platform's own messages (00 03).
inline constexpr std::uint16_t kValorPadrao = 768;

// Kinds (byte 2).
inline constexpr std::uint8_t kTipoTransacao = 1;
inline constexpr std::uint8_t kTipoDesfazimento = 2;
inline constexpr std::uint8_t kTipoConfirmacao = 128;
inline constexpr std::uint8_t kTipoNaoConfirmacao = 129;

// Sub-kinds (byte 3).
inline constexpr std::uint8_t kSubAbre = 1;
inline constexpr std::uint8_t kSubFecha = 2;
inline constexpr std::uint8_t kSubAbreSemResposta = 3;
inline constexpr std::uint8_t kSubFechaSemResposta = 4;
inline constexpr std::uint8_t kSubAguarde = 15;  // an interim answer with the "Aguarde..." text
inline constexpr std::uint8_t kSubCarteiraDigital = 220;

}  // namespace basico::pdvmsg
