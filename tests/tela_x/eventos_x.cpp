/*
 * Sends fake keyboard and pointer input through XTEST and lists the top-level windows, all over
 * one display connection that the constructor opens and checks for XTEST and the destructor
 * closes. Tecla resolves a key-symbol name to a key code, wraps its press and release in the
 * modifier presses, then syncs. Digita maps each character to such a name. Janelas and Foca both
 * read the root's viewable children through JanelasComId.
 */
#include "eventos_x.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <utility>

namespace tela_x {
namespace {

// The key code of key-symbol `simbolo`; throws when the keyboard has none.
KeyCode Codigo(Display* d, KeySym simbolo, std::string_view nome) {
  // An unknown name yields NoSymbol; it is folded into code 0, so it throws the same error as a
  // symbol the keyboard lacks.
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
    // A throwing constructor runs no destructor, so the connection is closed here.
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
  // Resolved before any modifier goes down, so a bad name throws with no key left held.
  const KeyCode c = Codigo(d_, XStringToKeysym(n.c_str()), nome);
  Modificadores(mods, true);
  XTestFakeKeyEvent(d_, c, True, 0);
  XTestFakeKeyEvent(d_, c, False, 0);
  Modificadores(mods, false);
  // Flushes the fake events and waits until the server has processed them.
  XSync(d_, False);
}

void EventosX::Digita(std::string_view texto) {
  for (const char c : texto) {
    const auto u = static_cast<unsigned char>(c);
    // Key names are X key-symbol names: "Ab;" gives "a" with Shift, then "b", then "semicolon".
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
  // Screen -1 means the pointer's current screen.
  XTestFakeMotionEvent(d_, -1, x, y, 0);
  XSync(d_, False);
}

void EventosX::Clica(int x, int y, unsigned botao) {
  XTestFakeMotionEvent(d_, -1, x, y, 0);
  XTestFakeButtonEvent(d_, botao, True, 0);
  XTestFakeButtonEvent(d_, botao, False, 0);
  XSync(d_, False);
}

std::vector<EventosX::Janela> EventosX::Janelas() {
  std::vector<Janela> janelas;
  for (auto& [id, j] : JanelasComId()) janelas.push_back(std::move(j));
  return janelas;
}

bool EventosX::Foca(std::string_view titulo) {
  for (const auto& [id, j] : JanelasComId()) {
    if (j.titulo != titulo) continue;
    XSetInputFocus(d_, id, RevertToParent, CurrentTime);
    XSync(d_, False);
    return true;
  }
  return false;
}

std::vector<std::pair<unsigned long, EventosX::Janela>> EventosX::JanelasComId() {
  std::vector<std::pair<unsigned long, Janela>> janelas;
  const Window raiz = DefaultRootWindow(d_);
  Window r = 0, pai = 0;
  Window* filhos = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d_, raiz, &r, &pai, &filhos, &n)) return janelas;
  const Atom nome = XInternAtom(d_, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    // Skips unmapped windows, and also windows whose attributes cannot be read.
    if (!XGetWindowAttributes(d_, filhos[i], &a) || a.map_state != IsViewable) continue;
    Janela j{{}, a.x, a.y, a.width, a.height};
    Atom tipo = 0;
    int formato = 0;
    unsigned long itens = 0, resto = 0;
    unsigned char* dados = nullptr;
    // Reads at most 1024 32-bit units of the UTF-8 title; a window without one keeps an empty
    // title.
    if (XGetWindowProperty(d_, filhos[i], nome, 0, 1024, False, utf8, &tipo, &formato, &itens,
                           &resto, &dados) == Success &&
        dados != nullptr) {
      j.titulo.assign(reinterpret_cast<const char*>(dados), itens);
      XFree(dados);
    }
    janelas.emplace_back(filhos[i], std::move(j));
  }
  if (filhos != nullptr) XFree(filhos);
  return janelas;
}

}  // namespace tela_x
