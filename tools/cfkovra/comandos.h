// The command line of cfkovra: what it asks for, and the sub-commands that print what the
// package answers.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace cfkovra {

// Exit statuses.
inline constexpr int kSaidaOk = 0;
inline constexpr int kSaidaPacote = 1;  // the package could not be loaded or lacks an entry point
inline constexpr int kSaidaUso = 2;     // the command line is wrong

// The package the window loads when none is named.
inline constexpr char kPacotePadrao[] = "libferlun.so";

enum class Comando { kJanela, kInfo, kMensagem, kDados };

// What the command line asks for.
struct Pedido {
  Comando comando = Comando::kJanela;
  std::string pacote = kPacotePadrao;
  std::int32_t mensagem = 0;        // mensagem <n>
  std::uint16_t operacao = 0;       // dados: 0 listar, 1 importar, 2 excluir, 3 codigos
  std::string empresa;              // --empresa
  std::string arquivo;              // --arquivo (importar)
  std::optional<std::int32_t> tamanho;  // --tamanho
  std::int16_t nivel = 0;           // --nivel (NivelUsuario)
  std::string raiz;                 // --root: the installation root, over the root rule
  // The window's answers to the package's writable callbacks ("" leaves the package's text):
  std::string modo;                 // --modo 0|2|8 (501); --empresa (301) above
  std::string grupo;                // --grupo (506)
  std::string selecao;              // --selecao 0|1 (507)
  std::string imagem;               // --screenshot: the PNG to write once the screen shows
};

// The usage text.
extern const char kUso[];

// Reads `args` (without the program's name) into `pedido`. False, with `erro` saying why, for
// an unknown option, a missing or malformed value, or an option the command does not take.
bool InterpretaArgumentos(const std::vector<std::string>& args, Pedido& pedido, std::string& erro);

// Runs a sub-command of `pedido` (not the window): loads the package, prints its answer on
// `saida` and failures on `erros`. Returns the exit status.
int ExecutaSubcomando(const Pedido& pedido, std::ostream& saida, std::ostream& erros);

}  // namespace cfkovra
