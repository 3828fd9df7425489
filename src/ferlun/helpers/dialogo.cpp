#include "ferlun/helpers/dialogo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <memory>

namespace ferlun {

namespace {

QMessageBox::Icon IconeQt(IconeDialogo icone) {
  switch (icone) {
    case IconeDialogo::kInformacao: return QMessageBox::Information;
    case IconeDialogo::kAviso: return QMessageBox::Warning;
    case IconeDialogo::kErro: return QMessageBox::Critical;
    case IconeDialogo::kPergunta: return QMessageBox::Question;
    case IconeDialogo::kNenhum: break;
  }
  return QMessageBox::NoIcon;
}

std::vector<std::string> BotoesDoPedido(const PedidoDialogo& pedido) {
  if (pedido.botoes.empty()) return {"OK"};
  return pedido.botoes;
}

}  // namespace

int BotaoPadrao(const PedidoDialogo& pedido) {
  const int quantos = static_cast<int>(BotoesDoPedido(pedido).size());
  return pedido.padrao >= 1 && pedido.padrao <= quantos ? pedido.padrao : 1;
}

RespostaDialogo ServicoDialogoQt::Mostra(const PedidoDialogo& pedido) {
  QMessageBox caixa(QApplication::activeWindow());
  caixa.setWindowTitle(QString::fromStdString(pedido.titulo));
  caixa.setTextFormat(Qt::PlainText);
  caixa.setText(QString::fromStdString(pedido.texto));
  caixa.setIcon(IconeQt(pedido.icone));

  // One role for every button keeps them in the request's order instead of the platform's.
  std::vector<QPushButton*> botoes;
  for (const std::string& rotulo : BotoesDoPedido(pedido))
    botoes.push_back(caixa.addButton(QString::fromStdString(rotulo), QMessageBox::ActionRole));
  caixa.setDefaultButton(botoes[static_cast<size_t>(BotaoPadrao(pedido) - 1)]);
  if (botoes.size() == 1) caixa.setEscapeButton(botoes.front());

  QCheckBox* check = nullptr;
  if (!pedido.texto_check.empty()) {
    // The box takes ownership of its check box.
    auto novo = std::make_unique<QCheckBox>(QString::fromStdString(pedido.texto_check));
    check = novo.get();
    caixa.setCheckBox(novo.release());
  }

  caixa.exec();

  RespostaDialogo resposta;
  for (size_t i = 0; i < botoes.size(); ++i)
    if (caixa.clickedButton() == botoes[i]) resposta.botao = static_cast<int>(i) + 1;
  resposta.marcado = check != nullptr && check->isChecked();
  return resposta;
}

RespostaDialogo ServicoDialogoRoteiro::Mostra(const PedidoDialogo& pedido) {
  mostrados.push_back(pedido);
  if (roteiro_.empty()) return RespostaDialogo{BotaoPadrao(pedido), false};
  RespostaDialogo resposta = roteiro_.front();
  roteiro_.pop_front();
  return resposta;
}

}  // namespace ferlun
