// The screens' theme painters and the manager that owns them. A painter is an event filter on
// one control: it sees the control's events before the control does, paints it in the theme's
// look where it has to, and passes everything else on. The manager is a child of the form, the
// painters are children of the manager, so the form owns them all; a painter whose control is
// destroyed leaves the manager and is deleted with it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QEvent;

namespace ferlun {

class ServicoDialogo;
class TTemaNorvaneControl;

class TTemaNorvaneGerenciador final : public QObject {
 public:
  // Makes the manager as a child of `form` (which owns and deletes it). `dialogos`, when not
  // null, shows the error box of a painter that failed; it stays the caller's and must outlive
  // the form.
  TTemaNorvaneGerenciador(QWidget& form, ServicoDialogo* dialogos);
  ~TTemaNorvaneGerenciador() override;

  // Takes `pintor`: it becomes the manager's child and stays listed until RemoveControle or its
  // control's destruction. Returns the painter (the manager keeps it); null for a null painter.
  TTemaNorvaneControl* AddControle(std::unique_ptr<TTemaNorvaneControl> pintor);

  // Removes `pintor` from the list and deletes it, restoring its control's own handling. Does
  // nothing for a painter that is not listed.
  void RemoveControle(TTemaNorvaneControl* pintor);

  // True when some listed painter paints `controle`.
  bool ControleJaCadastrado(const QWidget* controle) const;

  // The painter of `controle`, or null; the manager keeps it.
  TTemaNorvaneControl* PintorDe(const QWidget* controle) const;

  // How many painters are listed.
  std::size_t Quantidade() const { return pintores_.size(); }

  // Shows `texto` in an error box (caption: the form's title) through the dialog service, after
  // the current event has been handled; without a service, nothing is shown.
  void InformaErro(const QString& texto);

  // The manager of `form` made by an earlier AplicaTemaNorvane, or null.
  static TTemaNorvaneGerenciador* DoForm(const QWidget& form);

 private:
  QPointer<QWidget> form_;
  ServicoDialogo* dialogos_;
  std::vector<TTemaNorvaneControl*> pintores_;  // children of this object
};

// The base painter: holds its manager and its control, filters the control's events through
// Trata and passes on whatever Trata leaves. When the control is destroyed the painter leaves
// the manager; when the painter goes first, it takes its filter off the control.
class TTemaNorvaneControl : public QObject {
 public:
  // Watches `controle` (which must outlive this constructor call); the painter is listed only
  // once given to gerenciador.AddControle.
  TTemaNorvaneControl(TTemaNorvaneGerenciador& gerenciador, QWidget& controle);
  ~TTemaNorvaneControl() override;

  // The control painted, or null once it has been destroyed.
  QWidget* Controle() const { return controle_.data(); }

  bool eventFilter(QObject* alvo, QEvent* evento) override;

 protected:
  // Handles `evento` of `controle`; returns true when the event was dealt with here and the
  // control must not see it. The base passes everything on.
  virtual bool Trata(QWidget& controle, QEvent& evento);

  TTemaNorvaneGerenciador& Gerenciador() const { return gerenciador_; }

 private:
  TTemaNorvaneGerenciador& gerenciador_;
  QPointer<QWidget> controle_;
};

}  // namespace ferlun
