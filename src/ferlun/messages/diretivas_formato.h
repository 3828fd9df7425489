// The printf-style directives of a message text. Some texts are filled in with values
// ("%d", "%s"), so a translation may only replace such a text when it asks for the same values
// in the same order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ferlun {

// Returns the directives of `texto` in order, each reduced to what decides the argument it
// takes: a '*' for a width or precision given as an argument, the length modifier and the
// conversion ("%-10.2f" gives "f", "%*ld" gives "*ld"), separated by '|'. "%%" is text, not a
// directive. Returns nullopt for a directive that is cut off or not one of
// d i u o x X e E f F g G a A c s p with the modifiers hh h l ll j z t L (positional "n$"
// forms and "%n" included: they are refused).
std::optional<std::string> DiretivasFormato(std::string_view texto);

// True when `traducao` may stand for `original`: both are readable and ask for the same
// directives in the same order.
bool MesmasDiretivas(std::string_view original, std::string_view traducao);

}  // namespace ferlun
