// The host's callback function: the package calls it as (index, code, text) through the
// service record, and it hands each call to the one receiver the program has set.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ferlun/ferlun.h"

namespace cfkovra {

// Capacity of the text buffer the package hands with a callback; the host reads (and would
// write) only within it.
inline constexpr std::size_t kTamTextoCallBack = FERLUN_TAM_BUFFER_CALLBACK;

// Receives a callback: its code and its text (up to the first zero within the buffer). Returns
// the text the host writes back into the buffer, or nothing to leave it as it is.
using ReceptorCallBack =
    std::function<std::optional<std::string>(std::int32_t codigo, const std::string& texto)>;

// Makes `receptor` the receiver of every later callback; an empty one drops them. The receiver
// runs on the thread the package calls from (the user-interface thread).
void DefineReceptorCallBack(ReceptorCallBack receptor);

// The function the host puts in the service record. Calls the receiver with `codigo` and the
// text of `texto` (null reads as ""); when it answers, writes the answer into `texto` followed
// by a zero, cut to fit the buffer's capacity (a null buffer is never written). Never throws.
void FuncaoCallBackHost(std::int32_t indice, std::int32_t codigo, char* texto);

}  // namespace cfkovra
