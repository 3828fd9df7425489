// Real keyboard and mouse input for a test: events made by the X server itself (the XTEST
// extension), delivered to whatever window has the focus or lies under the pointer, exactly as
// a person's keys and clicks would be.
#pragma once

#include <string>
#include <string_view>

struct _XDisplay;

namespace tela_x {

// Modifier keys held while a key is pressed.
enum Modificador : unsigned { kNenhum = 0, kShift = 1, kCtrl = 2 };

class EventosX {
 public:
  // Opens a connection of its own to display `tela`. Throws std::runtime_error when the display
  // cannot be opened or has no XTEST extension. Use it from one thread only.
  explicit EventosX(const std::string& tela);
  ~EventosX();
  EventosX(const EventosX&) = delete;
  EventosX& operator=(const EventosX&) = delete;

  // Presses and releases the key of X key-symbol name `nome` ("Tab", "Return", "space", "v",
  // "Insert", "F4"...) with the modifiers `mods` held. Throws std::invalid_argument for a name
  // the keyboard has no key for.
  void Tecla(std::string_view nome, unsigned mods = kNenhum);
  // Types `texto` key by key: letters (upper case with Shift), digits and ";".
  void Digita(std::string_view texto);
  // Moves the pointer to (x, y) of the screen.
  void Move(int x, int y);
  // Moves the pointer to (x, y) and clicks button `botao` (1 left, 2 middle, 3 right).
  void Clica(int x, int y, unsigned botao = 1);

 private:
  // Presses (or releases) the key of every modifier of `mods`.
  void Modificadores(unsigned mods, bool pressiona);
  _XDisplay* d_ = nullptr;
};

}  // namespace tela_x
