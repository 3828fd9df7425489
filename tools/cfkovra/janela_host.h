// The host's window: the module's description, the package's screen inside the window, a
// button that creates the screen again once it has closed, a pane logging every callback and
// a status bar showing the help text of callback 100.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

#include "cfkovra/pacote_host.h"
#include "cfkovra/respostas_host.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace cfkovra {

class JanelaHost final : public QMainWindow {
 public:
  // Shows `info` and hands `pacote` the service record with NivelUsuario `nivel` and the
  // host's callback, whose calls now reach this window and are answered from `respostas`.
  // `pacote` stays the caller's and must outlive the window.
  JanelaHost(PacoteHost& pacote, const InfoModulo& info, std::int16_t nivel,
             RespostasHost respostas = {});

  // Stops receiving callbacks; the screens made by the package go with the window.
  ~JanelaHost() override;

  // Creates the screen with CriaTela inside the window, above the pane, and shows it (only
  // shows it when it exists). False (logged in the pane) when the package made none.
  bool AbreTela();

  // Records one callback and returns the host's answer (nothing to leave the text): a line
  // "código: texto" in the pane, with " -> resposta" when answered; code 100 also sets the
  // status bar's text; code 0 closes the screen (it goes once the event loop runs again);
  // code 1 starts the pending image (GravaImagemAoExibir).
  std::optional<std::string> RegistraCallBack(std::int32_t codigo, const QString& texto);

  // Once the screen has told it finished showing (callback 1) and the event loop has nothing
  // more to do, renders the window to the PNG file `arquivo` and calls `fim` with whether the
  // file was written, once. `fim` runs on the user-interface thread.
  void GravaImagemAoExibir(std::string arquivo, std::function<void(bool gravada)> fim);

  // Hands every later line of the pane to `eco` as well (an empty one stops it).
  void EcoaRegistro(std::function<void(const std::string& linha)> eco) { eco_ = std::move(eco); }

  QPlainTextEdit* registro() const { return registro_; }
  QWidget* tela() const { return tela_; }

 private:
  // Renders the window into the pending image's file and calls its `fim`.
  void GravaImagem();

  PacoteHost& pacote_;
  std::string classe_;
  RespostasHost respostas_;
  QLabel* descricao_ = nullptr;
  QLabel* ajuda_ = nullptr;  // in the status bar
  QPlainTextEdit* registro_ = nullptr;
  QPushButton* abrir_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  QPointer<QWidget> tela_;
  std::string imagem_;  // the pending image's file; "" when none is asked for
  std::function<void(bool)> fim_imagem_;
  std::function<void(const std::string&)> eco_;
  bool imagem_armada_ = false;
};

}  // namespace cfkovra
