// The one way the configuration screens show a message box: a request (caption, text, icon,
// buttons, default, an optional check box) answered by the button pressed. The screens hold a
// ServicoDialogo and never build a box themselves, so a test can answer the boxes and read what
// was shown (ServicoDialogoRoteiro), and the host gets real Qt boxes (ServicoDialogoQt).
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace ferlun {

enum class IconeDialogo { kNenhum, kInformacao, kAviso, kErro, kPergunta };

// What a box shows. Texts are UTF-8. `botoes` are the buttons' captions in the order they
// appear, left to right; `padrao` is the 1-based index of the button that has the focus (and
// answers Enter) when the box opens, 0 or out of range for the first. `texto_check`, when not
// empty, adds a check box with that caption, unticked.
struct PedidoDialogo {
  std::string titulo;
  std::string texto;
  IconeDialogo icone = IconeDialogo::kNenhum;
  std::vector<std::string> botoes;
  int padrao = 1;
  std::string texto_check;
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

// Real boxes: a modal QMessageBox over the active window (needs a QApplication in this
// process). The buttons are the request's own captions, in one row in the request's order. A box
// with a single button takes Escape and the window's close command as that button; a box with
// more ignores both, so it is answered by a button.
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

// Returns the 1-based index of the default button of `pedido` as a box shows it: `padrao` when
// it names one of the buttons (or the implied "OK"), else 1.
int BotaoPadrao(const PedidoDialogo& pedido);

}  // namespace ferlun
