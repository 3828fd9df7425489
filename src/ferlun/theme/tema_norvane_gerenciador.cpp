#include "ferlun/theme/tema_norvane_gerenciador.h"

#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

#include "ferlun/helpers/dialogo.h"

namespace ferlun {

namespace {

// Names the manager among the form's children, so a second theme pass finds it.
constexpr QLatin1StringView kNomeGerenciador("ferlun_tema_norvane");

}  // namespace

TTemaNorvaneGerenciador::TTemaNorvaneGerenciador(QWidget& form, ServicoDialogo* dialogos)
    : QObject(&form), form_(&form), dialogos_(dialogos) {
  setObjectName(kNomeGerenciador);
}

TTemaNorvaneGerenciador::~TTemaNorvaneGerenciador() {
  // The painters are this object's children and go with it; none may call back meanwhile.
  pintores_.clear();
}

TTemaNorvaneControl* TTemaNorvaneGerenciador::AddControle(
    std::unique_ptr<TTemaNorvaneControl> pintor) {
  if (!pintor) return nullptr;
  pintor->setParent(this);
  TTemaNorvaneControl* listado = pintor.release();  // owned by this object as its child
  pintores_.push_back(listado);
  return listado;
}

void TTemaNorvaneGerenciador::RemoveControle(TTemaNorvaneControl* pintor) {
  const auto it = std::find(pintores_.begin(), pintores_.end(), pintor);
  if (it == pintores_.end()) return;
  pintores_.erase(it);
  // The painter was this object's child; deleting it takes its filter off its control.
  std::unique_ptr<TTemaNorvaneControl> fim(pintor);
}

bool TTemaNorvaneGerenciador::ControleJaCadastrado(const QWidget* controle) const {
  return PintorDe(controle) != nullptr;
}

TTemaNorvaneControl* TTemaNorvaneGerenciador::PintorDe(const QWidget* controle) const {
  if (controle == nullptr) return nullptr;
  for (TTemaNorvaneControl* p : pintores_) {
    if (p->Controle() == controle) return p;
  }
  return nullptr;
}

void TTemaNorvaneGerenciador::InformaErro(const QString& texto) {
  if (dialogos_ == nullptr) return;
  // Not from inside a paint: the box opens once the event at hand is over.
  QTimer::singleShot(0, this, [this, texto] {
    try {
      PedidoDialogo pedido;
      pedido.titulo = form_ ? form_->windowTitle().toStdString() : std::string();
      pedido.texto = texto.toStdString();
      pedido.icone = IconeDialogo::kErro;
      dialogos_->Mostra(pedido);
    } catch (...) {
      // Nothing else is left to tell it with; the screen goes on.
    }
  });
}

TTemaNorvaneGerenciador* TTemaNorvaneGerenciador::DoForm(const QWidget& form) {
  for (QObject* filho : form.children()) {
    if (filho->objectName() == kNomeGerenciador) {
      if (auto* g = dynamic_cast<TTemaNorvaneGerenciador*>(filho)) return g;
    }
  }
  return nullptr;
}

TTemaNorvaneControl::TTemaNorvaneControl(TTemaNorvaneGerenciador& gerenciador, QWidget& controle)
    : gerenciador_(gerenciador), controle_(&controle) {
  controle.installEventFilter(this);
  // The connection ends with this painter, so it never fires for a painter already gone.
  QObject::connect(&controle, &QObject::destroyed, this,
                   [this] { gerenciador_.RemoveControle(this); });
}

TTemaNorvaneControl::~TTemaNorvaneControl() {
  if (controle_) controle_->removeEventFilter(this);
}

bool TTemaNorvaneControl::eventFilter(QObject* alvo, QEvent* evento) {
  try {
    if (evento != nullptr && controle_ && alvo == controle_.data()) {
      return Trata(*controle_, *evento);
    }
  } catch (const std::exception& e) {
    gerenciador_.InformaErro(QString::fromUtf8(e.what()));
  } catch (...) {
    gerenciador_.InformaErro(QStringLiteral("erro desconhecido"));
  }
  return QObject::eventFilter(alvo, evento);
}

bool TTemaNorvaneControl::Trata(QWidget& /*controle*/, QEvent& /*evento*/) { return false; }

}  // namespace ferlun
