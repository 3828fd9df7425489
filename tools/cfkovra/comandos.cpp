/*
 * Turns cfkovra's command line into a Pedido and runs the subcommands that need no window against
 * a loaded package. InterpretaArgumentos first takes every "--" option with the argument after it
 * as its value, wherever it stands, and keeps the other arguments as positionals. The first
 * positional then chooses the command, and options that command does not take are refused.
 * ExecutaSubcomando reads any import file, loads the package through PacoteHost and prints the
 * package's answer for info, mensagem or dados. The window command is refused here.
 */
#include "cfkovra/comandos.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <ostream>

#include "cfkovra/pacote_host.h"

namespace cfkovra {

const char kUso[] =
    "uso: cfkovra [--root R] [--nivel N] [--modo 0|2|8] [--empresa C] [--grupo G]\n"
    "            [--selecao 0|1] [--screenshot F.png] [<pacote>]\n"
    "            janela com a tela do pacote (libferlun.so quando omitido); --screenshot grava\n"
    "            a janela em F.png sem tela física assim que a tela aparece, e termina\n"
    "     cfkovra [--root R] info <pacote>\n"
    "     cfkovra [--root R] mensagem <pacote> <n>\n"
    "     cfkovra [--root R] dados <pacote> listar|codigos|excluir|importar [--empresa C]\n"
    "            [--arquivo F] [--tamanho N]\n"
    "O pacote é procurado na pasta de trabalho <raiz>/aplic.win (--root dá a raiz). Para\n"
    "importar sem tela, KOVRA_RESPOSTAS=<arquivo> responde às perguntas (um número de botão\n"
    "por linha).\n";

namespace {

// `texto` as an integer of T; nullopt when it is not one whole.
template <typename T>
std::optional<T> Numero(const std::string& texto) {
  // The empty check must come after from_chars, since `fim` and `erro` are only meaningful once it
  // has run. "10x" stops at 'x', so `fim` falls short and the result is nullopt. "70000" as int16
  // is out of range and also gives nullopt. "-5" parses as an int32.
  T valor{};
  const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  if (texto.empty() || erro != std::errc() || fim != texto.data() + texto.size()) return {};
  return valor;
}

// Reads the lines of `arquivo` (a trailing '\r' dropped). False when it cannot be read.
bool LeLinhas(const std::string& arquivo, std::vector<std::string>& linhas) {
  // Binary mode keeps any '\r' in the line, and the loop then drops one from the end of each line
  // by hand.
  std::ifstream entrada(arquivo, std::ios::binary);
  if (!entrada) return false;
  for (std::string linha; std::getline(entrada, linha);) {
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    linhas.push_back(linha);
  }
  // getline stopping at the end of the file sets only failbit, so only a real read error makes
  // this false.
  return !entrada.bad();
}

// The description on one line: its line breaks, however many, as one space.
std::string UmaLinha(const std::string& texto) {
  std::string s;
  for (const char c : texto) {
    if (c == '\n' || c == '\r') {
      // Runs of breaks collapse to one space. For example, "a\r\n\nb" becomes "a b". A break at
      // the start adds nothing, and a break at the end leaves one trailing space.
      if (!s.empty() && s.back() != ' ') s += ' ';
    } else {
      s += c;
    }
  }
  return s;
}

}  // namespace

bool InterpretaArgumentos(const std::vector<std::string>& args, Pedido& pedido,
                          std::string& erro) {
  std::vector<std::string> posicionais;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Only arguments that start with "--" are options, so a value such as "-5" after --tamanho is
    // taken as its value, not as a positional.
    if (a.rfind("--", 0) != 0) {
      posicionais.push_back(a);
      continue;
    }
    // Every option takes a value, so an option in the last position is always an error.
    if (i + 1 >= args.size()) {
      erro = "falta o valor de " + a;
      return false;
    }
    const std::string& valor = args[++i];
    if (a == "--empresa") {
      pedido.empresa = valor;
    } else if (a == "--arquivo") {
      pedido.arquivo = valor;
    } else if (a == "--tamanho") {
      pedido.tamanho = Numero<std::int32_t>(valor);
      if (!pedido.tamanho) {
        erro = "--tamanho não é um número: " + valor;
        return false;
      }
    } else if (a == "--root") {
      if (valor.empty()) {
        erro = "--root vazio";
        return false;
      }
      pedido.raiz = valor;
    } else if (a == "--modo") {
      if (valor != "0" && valor != "2" && valor != "8") {
        erro = "--modo deve ser 0, 2 ou 8: " + valor;
        return false;
      }
      pedido.modo = valor;
    } else if (a == "--grupo") {
      pedido.grupo = valor;
    } else if (a == "--selecao") {
      if (valor != "0" && valor != "1") {
        erro = "--selecao deve ser 0 ou 1: " + valor;
        return false;
      }
      pedido.selecao = valor;
    } else if (a == "--screenshot") {
      if (valor.empty()) {
        erro = "--screenshot vazio";
        return false;
      }
      pedido.imagem = valor;
    } else if (a == "--nivel") {
      const auto nivel = Numero<std::int16_t>(valor);
      if (!nivel) {
        erro = "--nivel não é um número: " + valor;
        return false;
      }
      pedido.nivel = *nivel;
    } else {
      erro = "opção desconhecida: " + a;
      return false;
    }
  }
  // --empresa counts toward neither group, because both dados and the window accept it.
  const bool opcoes_dados = !pedido.arquivo.empty() || pedido.tamanho.has_value();
  const bool opcoes_janela = !pedido.modo.empty() || !pedido.grupo.empty() ||
                             !pedido.selecao.empty() || !pedido.imagem.empty();
  const std::string primeiro = posicionais.empty() ? "" : posicionais[0];
  if (primeiro == "info" || primeiro == "mensagem" || primeiro == "dados") {
    // info takes only the package name; mensagem and dados take one more positional after it.
    const std::size_t esperados = primeiro == "info" ? 2 : 3;
    if (posicionais.size() != esperados) {
      erro = primeiro + ": argumentos errados";
      return false;
    }
    pedido.pacote = posicionais[1];
    if (primeiro == "info") {
      pedido.comando = Comando::kInfo;
    } else if (primeiro == "mensagem") {
      pedido.comando = Comando::kMensagem;
      const auto n = Numero<std::int32_t>(posicionais[2]);
      if (!n) {
        erro = "mensagem: número inválido: " + posicionais[2];
        return false;
      }
      pedido.mensagem = *n;
    } else {
      pedido.comando = Comando::kDados;
      const std::string& op = posicionais[2];
      if (op == "listar") {
        pedido.operacao = 0;
      } else if (op == "importar") {
        pedido.operacao = 1;
      } else if (op == "excluir") {
        pedido.operacao = 2;
      } else if (op == "codigos") {
        pedido.operacao = 3;
      } else {
        erro = "dados: operação desconhecida: " + op;
        return false;
      }
      // Only importar needs lines to send, so --arquivo is required for it and refused for the
      // other operations.
      if (pedido.operacao == 1 && pedido.arquivo.empty()) {
        erro = "dados importar: falta --arquivo";
        return false;
      }
      if (pedido.operacao != 1 && !pedido.arquivo.empty()) {
        erro = "dados " + op + ": --arquivo só serve para importar";
        return false;
      }
    }
    // This check runs after the command is known, so "info p --empresa X" fails here even though
    // the option itself parsed.
    if (pedido.comando != Comando::kDados && (opcoes_dados || !pedido.empresa.empty())) {
      erro = primeiro + ": --empresa, --arquivo e --tamanho só servem para dados";
      return false;
    }
    if (opcoes_janela) {
      erro = primeiro + ": --modo, --grupo, --selecao e --screenshot só servem para a janela";
      return false;
    }
    return true;
  }
  // Without a command word, the only positional allowed is the package. When it is omitted,
  // `pacote` keeps the value the Pedido already had.
  if (posicionais.size() > 1 || opcoes_dados) {
    erro = "argumentos errados";
    return false;
  }
  pedido.comando = Comando::kJanela;
  if (!posicionais.empty()) pedido.pacote = posicionais[0];
  return true;
}

int ExecutaSubcomando(const Pedido& pedido, std::ostream& saida, std::ostream& erros) {
  std::vector<std::string> linhas;
  // The file is read before the package is loaded, so an unreadable import ends with the usage
  // status and no library is opened.
  if (pedido.comando == Comando::kDados && pedido.operacao == 1 &&
      !LeLinhas(pedido.arquivo, linhas)) {
    erros << "cfkovra: não foi possível ler " << pedido.arquivo << "\n";
    return kSaidaUso;
  }
  std::string erro;
  const std::unique_ptr<PacoteHost> pacote = PacoteHost::Carrega(pedido.pacote, erro);
  if (pacote == nullptr) {
    erros << "cfkovra: " << erro << "\n";
    return kSaidaPacote;
  }
  switch (pedido.comando) {
    case Comando::kInfo: {
      const InfoModulo info = pacote->ObtemInformacoes();
      saida << "versão: " << info.versao << "\n"
            << "nome: " << info.nome_curto << "\n"
            << "descrição: " << UmaLinha(info.descricao) << "\n"
            << "rede: " << info.rede << "\n"
            << "tela: " << info.caption_tela << "\n"
            << "classe: " << info.classe_tela << "\n"
            << "título: " << info.titulo_janela << "\n";
      break;
    }
    case Comando::kMensagem:
      saida << pacote->Mensagem(pedido.mensagem) << "\n";
      break;
    case Comando::kDados: {
      // The import's buffer holds its lines and the closing empty line unless a size is given.
      std::int32_t tamanho = 65536;
      if (pedido.operacao == 1) {
        // For example, lines "ab" and "c" give 1 + 3 + 2 = 6 bytes. A total past the int32 range
        // is capped at its maximum.
        std::size_t bytes = 1;
        for (const std::string& l : linhas) bytes += l.size() + 1;
        tamanho = bytes > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
                      ? std::numeric_limits<std::int32_t>::max()
                      : static_cast<std::int32_t>(bytes);
      }
      // A given --tamanho replaces the computed size as it stands, even when it is zero or
      // negative.
      if (pedido.tamanho) tamanho = *pedido.tamanho;
      const ResultadoDados r = pacote->Dados(pedido.operacao, pedido.empresa, linhas, tamanho);
      saida << "resultado: " << r.resultado << "\n";
      // Import prints only the result code, because its lines are input rather than output.
      if (pedido.operacao != 1) {
        for (const std::string& l : r.linhas) saida << l << "\n";
      }
      break;
    }
    case Comando::kJanela:
      // The window is not run by this function; asking for it here gives the usage status.
      erros << "cfkovra: a janela não é um subcomando\n";
      return kSaidaUso;
  }
  saida.flush();
  return kSaidaOk;
}

}  // namespace cfkovra
