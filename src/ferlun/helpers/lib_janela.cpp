#include "ferlun/helpers/lib_janela.h"

#include <QEvent>
#include <QObject>
#include <QString>
#include <QWidget>

#include <memory>

namespace ferlun {

namespace {

// Refuses the close events the window system sends (spontaneous ones); the program's own
// close() is not spontaneous and goes through.
class FiltroFechamento final : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* alvo, QEvent* evento) override {
    if (evento->type() == QEvent::Close && evento->spontaneous()) {
      evento->ignore();
      return true;
    }
    return QObject::eventFilter(alvo, evento);
  }
};

// Names the filter among the window's children, so a second call does not install another.
constexpr QLatin1StringView kNomeFiltro("ferlun_sem_fechar");

}  // namespace

void RemoveCloseForm(QWidget& janela) {
  const bool visivel = janela.isVisible();
  Qt::WindowFlags flags = janela.windowFlags();
  flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  flags &= ~Qt::WindowCloseButtonHint;
  if (flags != janela.windowFlags()) {
    janela.setWindowFlags(flags);  // hides the window
    if (visivel) janela.show();
  }
  if (janela.findChild<QObject*>(kNomeFiltro, Qt::FindDirectChildrenOnly) == nullptr) {
    // Owned by `janela` as its child.
    auto filtro = std::make_unique<FiltroFechamento>(&janela);
    filtro->setObjectName(kNomeFiltro);
    janela.installEventFilter(filtro.release());
  }
}

}  // namespace ferlun
