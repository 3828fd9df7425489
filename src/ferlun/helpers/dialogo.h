// The one way the configuration screens show a message box: a request (caption, text, icon,
// buttons, default, an optional check box) answered by the button pressed. The screens hold a
// ServicoDialogo and never build a box themselves, so a test can answer the boxes and read what
// was shown (ServicoDialogoRoteiro), and the host gets real Qt boxes (ServicoDialogoQt).
#pragma once

#include <deque>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace ferlun {

enum class IconeDialogo { kNenhum, kInformacao, kAviso, kErro, kPergunta };

// What a box shows. Texts are UTF-8. `botoes` are the buttons' captions in the order they
// appear, left to right; `padrao` is the 1-based index of the button that has the focus (and
// answers Enter) when the box opens, 0 or out of range for the first. `texto_check`, when not
// empty, adds a check box with that caption under the text, unticked. `largura_botao`, when
// above 0, is every button's width in pixels; else each button takes its caption's width (at
// least the style's usual button width).
struct PedidoDialogo {
  std::string titulo;
  std::string texto;
  IconeDialogo icone = IconeDialogo::kNenhum;
  std::vector<std::string> botoes;
  int padrao = 1;
  std::string texto_check;
  int largura_botao = 0;
};

// How a box was answered: `botao` is the 1-based index of the button pressed, 0 when the box
// was closed without one; `marcado` tells whether its check box was ticked.
struct RespostaDialogo {
  int botao = 0;
  bool marcado = false;
};

class ServicoDialogo {
 public:
  virtual ~ServicoDialogo() = default;

  // Shows `pedido` modally and returns how it was answered. A request without buttons gets one
  // "OK" button. Never throws for a box the user closes.
  virtual RespostaDialogo Mostra(const PedidoDialogo& pedido) = 0;
};

// Real boxes (needs a QApplication in this process): a modal dialog centred on the screen, with
// a title bar but no close command, the icon beside the text, the text word-wrapped, the check
// box under it, the buttons in one row in the request's order with the last nearest the right
// edge. The default button has the focus and the first tab stop; the buttons after it follow,
// then those before it, then the check box. A box with a single button takes Escape as that
// button; a box with more ignores Escape, so it is answered by a button.
class ServicoDialogoQt final : public ServicoDialogo {
 public:
  RespostaDialogo Mostra(const PedidoDialogo& pedido) override;
};

// A test's boxes: each request is recorded in `mostrados` and answered by the next answer of the
// script, in order; with the script used up, a box is answered with its default button.
class ServicoDialogoRoteiro final : public ServicoDialogo {
 public:
  // Queues `resposta` as the answer to the next box not yet answered.
  void Responde(RespostaDialogo resposta) { roteiro_.push_back(resposta); }
  RespostaDialogo Mostra(const PedidoDialogo& pedido) override;

  std::vector<PedidoDialogo> mostrados;

 private:
  std::deque<RespostaDialogo> roteiro_;
};

// Unattended boxes: each request is answered by the next line of an answers file, one button
// number per line (1-based; 0 closes the box without a button; surrounding blanks ignored).
// The file is read whole when the service is made; a missing or unreadable file gives no
// answers. A box past the last answer, or whose line is not a number from 0 to its button
// count, is answered with its default button. When `registro` is not null each box is written
// to it as one line, "[caption] text -> n" (line breaks of the text turned into spaces); the
// stream stays the caller's and must outlive the service.
class ServicoDialogoArquivo final : public ServicoDialogo {
 public:
  explicit ServicoDialogoArquivo(const std::string& arquivo, std::ostream* registro = nullptr);
  RespostaDialogo Mostra(const PedidoDialogo& pedido) override;

 private:
  std::deque<std::string> respostas_;
  std::ostream* registro_;
};

// The environment variable that names the answers file of an unattended run.
inline constexpr char kVariavelRespostas[] = "KOVRA_RESPOSTAS";

// The service the package's boxes go through in this process: a ServicoDialogoArquivo over
// the file KOVRA_RESPOSTAS names (boxes logged to standard error) when the variable is set and
// not empty, else a ServicoDialogoQt. The caller owns the result.
std::unique_ptr<ServicoDialogo> ServicoDialogoDoAmbiente();

// Returns the captions of the buttons `pedido` shows: its own, or "OK" when it has none.
std::vector<std::string> BotoesDoPedido(const PedidoDialogo& pedido);

// Returns the 1-based index of the default button of `pedido` as a box shows it: `padrao` when
// it names one of the buttons (or the implied "OK"), else 1.
int BotaoPadrao(const PedidoDialogo& pedido);

}  // namespace ferlun
