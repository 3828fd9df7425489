#include "cfkovra/janela_host.h"

#include <QAbstractEventDispatcher>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "cfkovra/callback_host.h"

namespace cfkovra {

JanelaHost::JanelaHost(PacoteHost& pacote, const InfoModulo& info, std::int16_t nivel,
                       RespostasHost respostas)
    : pacote_(pacote), classe_(info.classe_tela), respostas_(std::move(respostas)) {
  setWindowTitle(QString::fromStdString(info.titulo_janela.empty() ? "CfKovra"
                                                                    : info.titulo_janela));
  auto* centro = new QWidget(this);
  layout_ = new QVBoxLayout(centro);
  descricao_ = new QLabel(QString::fromStdString(info.descricao), centro);
  descricao_->setObjectName("descricao");
  descricao_->setWordWrap(true);
  descricao_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout_->addWidget(descricao_);
  auto* modulo = new QLabel(
      QString::fromStdString("Versão " + info.versao + " · rede " + std::to_string(info.rede) +
                             " · " + info.nome_curto),
      centro);
  modulo->setObjectName("modulo");
  layout_->addWidget(modulo);
  abrir_ = new QPushButton(
      QString::fromStdString(info.caption_tela.empty() ? "Abrir tela" : info.caption_tela),
      centro);
  abrir_->setObjectName("abrir");
  layout_->addWidget(abrir_, 0, Qt::AlignLeft);
  registro_ = new QPlainTextEdit(centro);
  registro_->setObjectName("registro");
  registro_->setReadOnly(true);
  registro_->setTabChangesFocus(true);  // Tab goes on round the window, never into the log
  registro_->setPlaceholderText("Callbacks do pacote (código: texto)");
  registro_->setMinimumHeight(90);
  layout_->addWidget(registro_, 1);
  setCentralWidget(centro);
  // The help text stays until the next one: a label, not a message that a status tip clears.
  ajuda_ = new QLabel(this);
  ajuda_->setObjectName("ajuda");
  statusBar()->addWidget(ajuda_, 1);
  resize(640, 560);

  connect(abrir_, &QPushButton::clicked, this, [this] {
    try {
      AbreTela();
    } catch (...) {
      registro_->appendPlainText("Falha ao abrir a tela.");
    }
  });
  DefineReceptorCallBack([this](std::int32_t codigo, const std::string& texto) {
    return RegistraCallBack(codigo, QString::fromStdString(texto));
  });
  pacote_.CallBackInformacoes(nivel, &FuncaoCallBackHost);
}

JanelaHost::~JanelaHost() {
  DefineReceptorCallBack({});
  // The screen's code lives in the package: it goes now, before the package can be unloaded.
  delete tela_.data();
}

bool JanelaHost::AbreTela() {
  if (tela_ != nullptr) {
    tela_->show();
    return true;
  }
  QWidget* centro = centralWidget();
  QWidget* tela = pacote_.CriaTela(classe_, centro);
  if (tela == nullptr) {
    registro_->appendPlainText(
        QString::fromStdString("O pacote não criou a tela " + classe_ + "."));
    return false;
  }
  tela_ = tela;
  tela->setWindowFlag(Qt::Window, false);
  // Above the pane: after the description, the module line and the button.
  layout_->insertWidget(3, tela, 4);
  abrir_->setEnabled(false);
  tela->show();
  return true;
}

std::optional<std::string> JanelaHost::RegistraCallBack(std::int32_t codigo,
                                                        const QString& texto) {
  std::optional<std::string> resposta = RespostaCallBack(respostas_, codigo);
  QString linha = QString::number(codigo) + ": " + texto;
  if (resposta) linha += " -> " + QString::fromStdString(*resposta);
  registro_->appendPlainText(linha);
  if (eco_) eco_(linha.toStdString());
  if (codigo == 100) ajuda_->setText(texto);
  if (codigo == 0 && tela_ != nullptr) {
    // The screen asked to close from its own handler: it goes once that handler has returned.
    tela_->hide();
    tela_->deleteLater();
    abrir_->setEnabled(true);
  }
  if (codigo == 1 && !imagem_.empty() && !imagem_armada_) {
    imagem_armada_ = true;
    // Taken when the event loop has nothing left to do: the screen's own after-show work
    // (posted while it showed) has run by then.
    QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance();
    auto conexao = std::make_shared<QMetaObject::Connection>();
    *conexao = connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this, conexao] {
      disconnect(*conexao);
      GravaImagem();
    });
  }
  return resposta;
}

void JanelaHost::GravaImagemAoExibir(std::string arquivo, std::function<void(bool)> fim) {
  imagem_ = std::move(arquivo);
  fim_imagem_ = std::move(fim);
  imagem_armada_ = false;
}

void JanelaHost::GravaImagem() {
  bool gravada = false;
  try {
    gravada = grab().save(QString::fromStdString(imagem_), "PNG");
  } catch (...) {
    gravada = false;
  }
  imagem_.clear();
  if (fim_imagem_) {
    const std::function<void(bool)> fim = std::move(fim_imagem_);
    fim_imagem_ = nullptr;
    fim(gravada);
  }
}

}  // namespace cfkovra
