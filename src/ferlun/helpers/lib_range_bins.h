// The BIN range check of unit Lib: whether a text names a usable range of card-number prefixes.
#pragma once

#include <string_view>

namespace ferlun {

// True when `texto`, a range "start-end" of card-number prefixes where "?" is a wildcard, is
// usable. The start is the text before "-" (at most 9 characters, trimmed), "?" read as "0",
// at least 6 characters, padded with "0" to 9. The end is the text after "-" (at most 9
// characters, trimmed), "?" read as "9", padded with "9" to 9; a blank end (no "-", or nothing
// after it) is read the same way from the start's text. True when both are digits only, the
// end is not zero and not below the start ("4?????" is 400000000..499999999).
bool VerificaRangeBins(std::string_view texto);

}  // namespace ferlun
