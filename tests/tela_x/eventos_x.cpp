#include "eventos_x.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cctype>
#include <stdexcept>
#include <string>

namespace tela_x {
namespace {

// The key code of key-symbol `simbolo`; throws when the keyboard has none.
KeyCode Codigo(Display* d, KeySym simbolo, std::string_view nome) {
  const KeyCode c = simbolo == NoSymbol ? 0 : XKeysymToKeycode(d, simbolo);
  if (c == 0) throw std::invalid_argument("tecla sem código: " + std::string(nome));
  return c;
}

}  // namespace

EventosX::EventosX(const std::string& tela) {
  d_ = XOpenDisplay(tela.c_str());
  if (d_ == nullptr) throw std::runtime_error("não foi possível abrir a tela " + tela);
  int evento = 0, erro = 0, maior = 0, menor = 0;
  if (!XTestQueryExtension(d_, &evento, &erro, &maior, &menor)) {
    XCloseDisplay(d_);
    throw std::runtime_error("a tela " + tela + " não tem a extensão XTEST");
  }
}

EventosX::~EventosX() { XCloseDisplay(d_); }

void EventosX::Modificadores(unsigned mods, bool pressiona) {
  if (mods & kShift) XTestFakeKeyEvent(d_, Codigo(d_, XK_Shift_L, "Shift_L"), pressiona, 0);
  if (mods & kCtrl) XTestFakeKeyEvent(d_, Codigo(d_, XK_Control_L, "Control_L"), pressiona, 0);
}

void EventosX::Tecla(std::string_view nome, unsigned mods) {
  const std::string n(nome);
  const KeyCode c = Codigo(d_, XStringToKeysym(n.c_str()), nome);
  Modificadores(mods, true);
  XTestFakeKeyEvent(d_, c, True, 0);
  XTestFakeKeyEvent(d_, c, False, 0);
  Modificadores(mods, false);
  XSync(d_, False);
}

void EventosX::Digita(std::string_view texto) {
  for (const char c : texto) {
    const auto u = static_cast<unsigned char>(c);
    if (c == ';') {
      Tecla("semicolon");
    } else if (std::isupper(u)) {
      Tecla(std::string(1, static_cast<char>(std::tolower(u))), kShift);
    } else {
      Tecla(std::string(1, c));
    }
  }
}

void EventosX::Move(int x, int y) {
  XTestFakeMotionEvent(d_, -1, x, y, 0);
  XSync(d_, False);
}

void EventosX::Clica(int x, int y, unsigned botao) {
  XTestFakeMotionEvent(d_, -1, x, y, 0);
  XTestFakeButtonEvent(d_, botao, True, 0);
  XTestFakeButtonEvent(d_, botao, False, 0);
  XSync(d_, False);
}

}  // namespace tela_x
