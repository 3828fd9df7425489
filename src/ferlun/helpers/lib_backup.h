// Copies of the communication configuration (<root>/config/comunic.cnf) kept in <root>/backup
// as comunic.cnf.YYYYMMDDhhmmss (local time), at most 30 of them.
#pragma once

#include <ctime>
#include <functional>
#include <string_view>

namespace ferlun {

inline constexpr int kMaxBackupsComunic = 30;

// The backups one package makes: the package holds one instance for its whole life, so a copy
// is made once per package life. Not synchronised (the screens' thread only).
class BackupComunic {
 public:
  // `relogio` gives the current time (std::time by default); it names the copies.
  explicit BackupComunic(std::function<std::time_t()> relogio = {});

  // Backs up <root>/config/comunic.cnf of `raiz` (names found in any case). Nothing is done
  // when the file does not exist. When this instance already made a copy, the call only clears
  // that mark (the next call copies again). Otherwise <root>/backup is created when missing,
  // the oldest copies (creation time, then name) are deleted until 29 remain, and the file is
  // copied whole as comunic.cnf.<now>. A copy of the same second that is already there is never
  // replaced: the call then makes no copy. Returns true when a copy was made; false otherwise
  // (also when a copy or deletion failed; the mark is then left unset).
  bool BackUp(std::string_view raiz);

  // True when this instance made a copy and no call has cleared the mark since.
  bool Feito() const { return feito_; }

 private:
  std::function<std::time_t()> relogio_;
  bool feito_ = false;
};

}  // namespace ferlun
