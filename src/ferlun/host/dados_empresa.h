// DadosEmpresa: the bulk establishment data the host exchanges with the package. The host hands
// a 25-byte record (operation, result, company, buffer size, buffer pointer) and a text buffer
// of zero-terminated lines; the package lists, imports or deletes the establishment code and
// virtual terminal kept in [Geral] of each company's Dorn file, keeping the establishment hash
// of the configuration database in step.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace ferlun {

class Apikovrabase;
class Apibanco;
class ServicoDialogo;

// The operations of the record.
inline constexpr std::uint16_t kDadosListar = 0;
inline constexpr std::uint16_t kDadosImportar = 1;
inline constexpr std::uint16_t kDadosExcluir = 2;
inline constexpr std::uint16_t kDadosListarCodigos = 3;

// The result written on entry, replaced by a count or -1 when the operation ends.
inline constexpr std::int16_t kDadosEmAndamento = -100;

// What DadosEmpresa works with; every member is kept by the caller and outlives the call.
struct ContextoDadosEmpresa {
  std::string raiz;             // installation root (set as PathRaiz of `kovrabase`)
  Apikovrabase& kovrabase;      // the configuration database: opened and closed by the call
  Apibanco& banco;              // the product database: opened for an import when closed
  ServicoDialogo& dialogo;      // every box of the import
  std::function<std::string(int numero)> texto_mensagem;  // catalogue text (219 "Sim", 220 "Não")
};

// Runs the operation of `registro` (the host's TDadosCfg, at least 25 bytes; a shorter span
// is left untouched). The result field is set to -100 at once and then to the operation's
// count, or to -1 when an operation that uses the buffer (0, 1, 3) finds it null or its size
// not positive (nothing else touched), or when a listing overflowed (the lines already written
// stay). An unknown operation leaves -100. The company field is read as at most 9 bytes; the
// buffer is read and written only within its stated size and stays the host's. Boxes go
// through ctx.dialogo. Never throws.
void DadosEmpresa(std::span<std::uint8_t> registro, ContextoDadosEmpresa& ctx);

}  // namespace ferlun
