// EMkSqlite: the error this database layer raises, carrying the operator text as it is written.
#pragma once

#include <stdexcept>
#include <string>

namespace ferlun {

class EMkSqlite : public std::runtime_error {
 public:
  // `texto` is the whole text (what() returns it byte for byte); `codigo` is the SQLite result
  // behind it, 0 when the error is the layer's own.
  explicit EMkSqlite(const std::string& texto, int codigo = 0)
      : std::runtime_error(texto), codigo_(codigo) {}

  // The SQLite result code the error carries (0 for the layer's own errors).
  int codigo() const noexcept { return codigo_; }

 private:
  int codigo_;
};

}  // namespace ferlun
