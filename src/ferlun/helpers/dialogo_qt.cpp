// The Qt side of the message-box service: one dialog built by hand (a QMessageBox orders its
// buttons by the platform's rules and keeps a close command, and the boxes of the package
// need neither).
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "ferlun/helpers/dialogo.h"
#include "ferlun/helpers/lib_janela.h"

namespace ferlun {

namespace {

// Widest the text runs before it wraps, in pixels.
constexpr int kLarguraTexto = 420;
// Room a window manager takes from the title bar for its icon and buttons, in pixels: a box is
// made at least as wide as its title and this, so a short text does not cut the title.
constexpr int kFolgaTitulo = 120;

QStyle::StandardPixmap PixmapDoIcone(IconeDialogo icone) {
  switch (icone) {
    case IconeDialogo::kInformacao: return QStyle::SP_MessageBoxInformation;
    case IconeDialogo::kAviso: return QStyle::SP_MessageBoxWarning;
    case IconeDialogo::kErro: return QStyle::SP_MessageBoxCritical;
    case IconeDialogo::kPergunta: break;
    case IconeDialogo::kNenhum: break;
  }
  return QStyle::SP_MessageBoxQuestion;
}

// Qt widgets are owned by their parent widget; this makes one as a child of `pai`, which
// deletes it.
template <typename Widget, typename... Args>
Widget* Filho(QWidget& pai, Args&&... args) {
  auto novo = std::make_unique<Widget>(std::forward<Args>(args)...);
  novo->setParent(&pai);
  return novo.release();
}

// The box: answers with the 1-based number of the button pressed, 0 when it was closed some
// other way (the program's own reject()).
class CaixaDialogo final : public QDialog {
 public:
  explicit CaixaDialogo(const PedidoDialogo& pedido) : QDialog(QApplication::activeWindow()) {
    setWindowTitle(QString::fromStdString(pedido.titulo));
    setModal(true);

    auto* texto = Filho<QLabel>(*this, QString::fromStdString(pedido.texto));
    texto->setTextFormat(Qt::PlainText);
    texto->setWordWrap(true);
    texto->setObjectName("texto");
    const int largura = std::max(texto->fontMetrics().boundingRect(texto->text()).width() + 4,
                                 fontMetrics().horizontalAdvance(windowTitle()) + kFolgaTitulo);
    texto->setMinimumWidth(std::min(largura, kLarguraTexto));
    texto->setMaximumWidth(kLarguraTexto);

    auto coluna = std::make_unique<QVBoxLayout>();
    coluna->addWidget(texto);
    if (!pedido.texto_check.empty()) {
      check_ = Filho<QCheckBox>(*this, QString::fromStdString(pedido.texto_check));
      check_->setObjectName("check");
      coluna->addWidget(check_);
    }
    coluna->addStretch();

    auto topo = std::make_unique<QHBoxLayout>();
    if (pedido.icone != IconeDialogo::kNenhum) {
      auto* icone = Filho<QLabel>(*this);
      const int lado = style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
      icone->setPixmap(style()->standardIcon(PixmapDoIcone(pedido.icone)).pixmap(lado, lado));
      icone->setAlignment(Qt::AlignTop);
      topo->addWidget(icone);
    }
    topo->addLayout(coluna.release(), 1);  // the outer layout takes ownership

    auto linha = std::make_unique<QHBoxLayout>();
    linha->addStretch();
    const std::vector<std::string> rotulos = BotoesDoPedido(pedido);
    for (size_t i = 0; i < rotulos.size(); ++i) {
      auto* botao = Filho<QPushButton>(*this, QString::fromStdString(rotulos[i]));
      botao->setObjectName(QString("botao%1").arg(i + 1));
      if (pedido.largura_botao > 0) botao->setFixedWidth(pedido.largura_botao);
      const int numero = static_cast<int>(i) + 1;
      connect(botao, &QPushButton::clicked, this, [this, numero] { done(numero); });
      linha->addWidget(botao);
      botoes_.push_back(botao);
    }

    auto principal = std::make_unique<QVBoxLayout>();
    principal->addLayout(topo.release());
    principal->addLayout(linha.release());
    principal->setSizeConstraint(QLayout::SetFixedSize);
    setLayout(principal.release());  // the dialog takes ownership

    OrdenaTabulacao(BotaoPadrao(pedido));
    RemoveCloseForm(*this);
  }

  // Shows the box centred on the screen and waits for its answer.
  RespostaDialogo Responde() {
    adjustSize();
    if (const QScreen* tela = QGuiApplication::primaryScreen())
      move(tela->availableGeometry().center() - rect().center());
    const int botao = exec();
    return RespostaDialogo{botao, check_ != nullptr && check_->isChecked()};
  }

 protected:
  void keyPressEvent(QKeyEvent* evento) override {
    if (evento->key() == Qt::Key_Escape) {
      if (botoes_.size() == 1) botoes_.front()->click();
      evento->accept();
      return;
    }
    QDialog::keyPressEvent(evento);
  }

 private:
  // The default button first (with the focus), the ones after it, the ones before it, then the
  // check box.
  void OrdenaTabulacao(int padrao) {
    std::vector<QWidget*> ordem;
    const size_t primeiro = static_cast<size_t>(padrao - 1);
    for (size_t i = 0; i < botoes_.size(); ++i) ordem.push_back(botoes_[(primeiro + i) % botoes_.size()]);
    if (check_ != nullptr) ordem.push_back(check_);
    for (size_t i = 1; i < ordem.size(); ++i) QWidget::setTabOrder(ordem[i - 1], ordem[i]);
    botoes_[primeiro]->setDefault(true);
    botoes_[primeiro]->setFocus();
  }

  std::vector<QPushButton*> botoes_;
  QCheckBox* check_ = nullptr;
};

}  // namespace

RespostaDialogo ServicoDialogoQt::Mostra(const PedidoDialogo& pedido) {
  CaixaDialogo caixa(pedido);
  return caixa.Responde();
}

}  // namespace ferlun
