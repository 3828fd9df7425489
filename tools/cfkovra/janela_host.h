// The host's window: the module's description, a button that creates the package's screen and
// shows it, a pane logging every callback (code and text) and a status bar showing the help
// text of callback 100.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include "cfkovra/pacote_host.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace cfkovra {

class JanelaHost final : public QMainWindow {
 public:
  // Shows `info` and hands `pacote` the service record with NivelUsuario `nivel` and the
  // host's callback, whose calls now reach this window. `pacote` stays the caller's and must
  // outlive the window.
  JanelaHost(PacoteHost& pacote, const InfoModulo& info, std::int16_t nivel);

  // Stops receiving callbacks; the screens made by the package go with the window.
  ~JanelaHost() override;

  // Creates the screen with CriaTela as a window of its own over this one and shows it. False
  // (logged in the pane) when the package made none.
  bool AbreTela();

  // Records one callback: a line "código: texto" in the pane; code 100 also sets the status
  // bar's text.
  void RegistraCallBack(std::int32_t codigo, const QString& texto);

  QPlainTextEdit* registro() const { return registro_; }
  QWidget* tela() const { return tela_; }

 private:
  PacoteHost& pacote_;
  std::string classe_;
  QLabel* descricao_ = nullptr;
  QLabel* ajuda_ = nullptr;  // in the status bar
  QPlainTextEdit* registro_ = nullptr;
  QPushButton* abrir_ = nullptr;
  QPointer<QWidget> tela_;
};

}  // namespace cfkovra
