#include "cfkovra/janela_host.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "cfkovra/callback_host.h"

namespace cfkovra {

JanelaHost::JanelaHost(PacoteHost& pacote, const InfoModulo& info, std::int16_t nivel)
    : pacote_(pacote), classe_(info.classe_tela) {
  setWindowTitle(QString::fromStdString(info.titulo_janela.empty() ? "CfKovra"
                                                                    : info.titulo_janela));
  auto* centro = new QWidget(this);
  auto* layout = new QVBoxLayout(centro);
  descricao_ = new QLabel(QString::fromStdString(info.descricao), centro);
  descricao_->setObjectName("descricao");
  descricao_->setWordWrap(true);
  descricao_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(descricao_);
  auto* modulo = new QLabel(
      QString::fromStdString("Versão " + info.versao + " · rede " + std::to_string(info.rede) +
                             " · " + info.nome_curto),
      centro);
  modulo->setObjectName("modulo");
  layout->addWidget(modulo);
  abrir_ = new QPushButton(
      QString::fromStdString(info.caption_tela.empty() ? "Abrir tela" : info.caption_tela),
      centro);
  abrir_->setObjectName("abrir");
  layout->addWidget(abrir_, 0, Qt::AlignLeft);
  registro_ = new QPlainTextEdit(centro);
  registro_->setObjectName("registro");
  registro_->setReadOnly(true);
  registro_->setPlaceholderText("Callbacks do pacote (código: texto)");
  layout->addWidget(registro_, 1);
  setCentralWidget(centro);
  // The help text stays until the next one: a label, not a message that a status tip clears.
  ajuda_ = new QLabel(this);
  ajuda_->setObjectName("ajuda");
  statusBar()->addWidget(ajuda_, 1);
  resize(560, 420);

  connect(abrir_, &QPushButton::clicked, this, [this] {
    try {
      AbreTela();
    } catch (...) {
      registro_->appendPlainText("Falha ao abrir a tela.");
    }
  });
  DefineReceptorCallBack([this](std::int32_t codigo, const std::string& texto) {
    RegistraCallBack(codigo, QString::fromStdString(texto));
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
    tela_->raise();
    tela_->activateWindow();
    return true;
  }
  QWidget* tela = pacote_.CriaTela(classe_, this);
  if (tela == nullptr) {
    registro_->appendPlainText(
        QString::fromStdString("O pacote não criou a tela " + classe_ + "."));
    return false;
  }
  tela->setWindowFlag(Qt::Window, true);
  tela_ = tela;
  tela->show();
  return true;
}

void JanelaHost::RegistraCallBack(std::int32_t codigo, const QString& texto) {
  registro_->appendPlainText(QString::number(codigo) + ": " + texto);
  if (codigo == 100) ajuda_->setText(texto);
}

}  // namespace cfkovra
