// The screen's box service: relabels the yes/no buttons of its boxes with the catalogue's
// words before handing them to the package's service.
#pragma once

#include <functional>
#include <string>

#include "ferlun/helpers/dialogo.h"

namespace ferlun {

// The captions of the yes/no buttons as the screen asks for them.
inline constexpr char kBotaoYes[] = "Yes";
inline constexpr char kBotaoNo[] = "No";

class ServicoDialogoRotulado final : public ServicoDialogo {
 public:
  // Keeps `base` (must outlive this) and `texto_mensagem`. `titulo` is the screen's caption.
  ServicoDialogoRotulado(ServicoDialogo& base, std::function<std::string(int)> texto_mensagem,
                         std::string titulo);

  // For a box captioned the screen's caption or message 8, buttons "Yes"/"No" become
  // messages 219/220; then `base` shows it. Returns `base`'s answer.
  RespostaDialogo Mostra(const PedidoDialogo& pedido) override;

 private:
  ServicoDialogo& base_;
  std::function<std::string(int)> texto_;
  std::string titulo_;
};

}  // namespace ferlun
