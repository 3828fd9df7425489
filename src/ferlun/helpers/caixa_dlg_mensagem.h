// The screens' question box with up to three buttons, shown through the message-box service.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "ferlun/helpers/dialogo.h"

namespace ferlun {

// Shows a question with titulo `titulo` and text `texto` through `dialogos` and returns the
// number (1, 2, 3) of the button pressed, 0 when the box was closed without one. The box has
// min(`ultimo`, 2) + 1 buttons, captioned from `botoes` in order (never more than `botoes`
// holds; at least one — "OK" when `botoes` is empty or `ultimo` is below 0), in one row with
// the last nearest the right edge. Button `padrao` (1-based; the first when out of range) has
// the focus and the first tab stop, the buttons after it follow, then those before it. No icon.
int CaixaDlgMensagemEx(ServicoDialogo& dialogos, std::string_view titulo, std::string_view texto,
                       std::span<const std::string> botoes, int padrao, int ultimo);

// As CaixaDlgMensagemEx, with a check box captioned `texto_check` under the text (after the
// buttons in tab order); returns the button's number plus 10 when the box was ticked, 0 when
// the box was closed without a button.
int CaixaDlgMensagemExCheck(ServicoDialogo& dialogos, std::string_view titulo,
                            std::string_view texto, std::span<const std::string> botoes,
                            int padrao, int ultimo, std::string_view texto_check);

// As CaixaDlgMensagemEx, every button `largura_botao` pixels wide (0 or less: each as wide as
// its caption needs).
int CaixaDlgMensagemExTamVar(ServicoDialogo& dialogos, std::string_view titulo,
                             std::string_view texto, std::span<const std::string> botoes,
                             int padrao, int ultimo, int largura_botao);

}  // namespace ferlun
