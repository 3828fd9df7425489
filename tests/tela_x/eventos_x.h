// Real keyboard and mouse input for a test: events made by the X server itself (the XTEST
// extension), delivered to whatever window has the focus or lies under the pointer, exactly as
// a person's keys and clicks would be.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

  // A window shown on the screen: its title as the window manager reads it (_NET_WM_NAME,
  // UTF-8) and where it lies.
  struct Janela {
    std::string titulo;
    int x = 0, y = 0, largura = 0, altura = 0;
  };
  // The top-level windows mapped now (no window manager: the root's mapped children), in
  // stacking order, bottom first.
  std::vector<Janela> Janelas();
  // Gives the keyboard focus to the mapped top-level window titled `titulo`, as a window
  // manager does when a person clicks it. False when there is none.
  bool Foca(std::string_view titulo);

 private:
  // The mapped top-level windows with their X ids.
  std::vector<std::pair<unsigned long, Janela>> JanelasComId();
  // Presses (or releases) the key of every modifier of `mods`.
  void Modificadores(unsigned mods, bool pressiona);
  _XDisplay* d_ = nullptr;
};

}  // namespace tela_x
