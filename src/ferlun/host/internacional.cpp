#include "ferlun/host/internacional.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <vector>

#include "ferlun/helpers/caminho.h"
#include "ferlun/helpers/texto_utf8.h"
#include "ferlun/messages/catalogo_msg.h"
#include "qxpr/inifile.h"

namespace ferlun {

namespace {

// What a read returns for a key that is absent: no stored value can hold a line feed.
constexpr const char* kAusente = "\n";

// Reads `chave` of `secao` in `arquivo`. Returns nullopt when the file, section or key is
// missing or the key is empty; a value that filled the buffer is cut back to its last whole
// character.
std::optional<std::string> LeChave(const std::filesystem::path& arquivo, const std::string& secao,
                                   const std::string& chave) {
  if (arquivo.empty() || chave.empty()) return std::nullopt;
  std::vector<char> buf(kMaxTextoTraducao + 2);
  const std::size_t n = QX_InifileGetString(secao.c_str(), chave.c_str(), kAusente, buf.data(),
                                            buf.size(), arquivo.c_str());
  std::string_view valor(buf.data(), n);
  if (valor == kAusente) return std::nullopt;
  if (valor.size() > kMaxTextoTraducao) valor = valor.substr(0, CorteUtf8(valor, kMaxTextoTraducao));
  return std::string(valor);
}

// True when the text up to and including its first '-', in lower case, is "sobre -" or
// "acerca de -".
bool TextoSobre(std::string_view texto) {
  const std::size_t traco = texto.find('-');
  if (traco == std::string_view::npos) return false;
  std::string inicio(texto.substr(0, traco + 1));
  for (char& c : inicio) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return inicio == "sobre -" || inicio == "acerca de -";
}

std::string Utf8(const QString& texto) { return texto.toUtf8().toStdString(); }

// Gives the new text of a component's text under a key; nullopt leaves the text.
using Tradutor = std::function<std::optional<std::string>(const std::string& chave,
                                                          const QString& texto)>;

// Qt's own inner widgets and actions are named "qt_..." or "_q_..."; they and unnamed objects
// have no key.
bool TemChave(const QObject& objeto) {
  const QString nome = objeto.objectName();
  return !nome.isEmpty() && !nome.startsWith(QLatin1String("qt_")) &&
         !nome.startsWith(QLatin1String("_q_"));
}

// Calls `aplica` with the translation of `texto` under `chave`, when there is one.
void Aplica(const Tradutor& traducao, const std::string& chave, const QString& texto,
            const std::function<void(const QString&)>& aplica) {
  if (texto.isEmpty()) return;
  if (std::optional<std::string> novo = traducao(chave, texto)) aplica(QString::fromStdString(*novo));
}

// A radio group: a group box whose child widgets are all radio buttons (at least one). Its
// buttons are its items, in the order of its children.
std::vector<QRadioButton*> ItensGrupoRadio(const QGroupBox& caixa) {
  std::vector<QRadioButton*> itens;
  for (QObject* filho : caixa.children()) {
    if (!filho->isWidgetType()) continue;
    auto* radio = qobject_cast<QRadioButton*>(filho);
    if (radio == nullptr) return {};
    itens.push_back(radio);
  }
  return itens;
}

// Translates the texts `widget` itself shows. Returns false when its children are its own
// inner parts (or items already translated here) and must not be visited.
bool TraduzComponente(QWidget& widget, const Tradutor& traducao) {
  const bool chave = TemChave(widget);
  const std::string nome = Utf8(widget.objectName());
  if (auto* caixa = qobject_cast<QGroupBox*>(&widget)) {
    const std::vector<QRadioButton*> itens = ItensGrupoRadio(*caixa);
    if (itens.empty()) {
      if (chave) Aplica(traducao, nome, caixa->title(), [caixa](const QString& t) { caixa->setTitle(t); });
      return true;
    }
    if (!chave) return false;
    Aplica(traducao, nome + "_Rad0", caixa->title(), [caixa](const QString& t) { caixa->setTitle(t); });
    for (std::size_t i = 0; i < itens.size(); ++i) {
      QRadioButton* item = itens[i];
      Aplica(traducao, nome + "_Rad" + std::to_string(i + 1), item->text(),
             [item](const QString& t) { item->setText(t); });
    }
    return false;
  }
  if (auto* tabela = qobject_cast<QTableWidget*>(&widget)) {
    for (int c = 0; chave && c < tabela->columnCount(); ++c) {
      QTableWidgetItem* item = tabela->horizontalHeaderItem(c);
      if (item == nullptr) continue;
      Aplica(traducao, nome + "_Col" + std::to_string(c), item->text(),
             [item](const QString& t) { item->setText(t); });
    }
    return false;
  }
  if (auto* arvore = qobject_cast<QTreeWidget*>(&widget)) {
    QTreeWidgetItem* cabecalho = arvore->headerItem();
    for (int c = 0; chave && cabecalho != nullptr && c < arvore->columnCount(); ++c) {
      Aplica(traducao, nome + "_Col" + std::to_string(c), cabecalho->text(c),
             [cabecalho, c](const QString& t) { cabecalho->setText(c, t); });
    }
    return false;
  }
  if (auto* lista = qobject_cast<QListWidget*>(&widget)) {
    for (int i = 0; chave && i < lista->count(); ++i) {
      QListWidgetItem* item = lista->item(i);
      if (!item->data(Qt::CheckStateRole).isValid()) continue;  // only items with a check box
      Aplica(traducao, nome + "_Item" + std::to_string(i), item->text(),
             [item](const QString& t) { item->setText(t); });
    }
    return false;
  }
  if (auto* abas = qobject_cast<QTabWidget*>(&widget)) {
    for (int i = 0; chave && i < abas->count(); ++i) {
      Aplica(traducao, nome + "_Pag" + std::to_string(i), abas->tabText(i),
             [abas, i](const QString& t) { abas->setTabText(i, t); });
    }
    return true;  // its pages hold components of the form
  }
  if (auto* barra = qobject_cast<QTabBar*>(&widget)) {
    // The bar inside a tab widget is that widget's own part, translated with its pages.
    if (qobject_cast<QTabWidget*>(barra->parentWidget()) != nullptr) return false;
    for (int i = 0; chave && i < barra->count(); ++i) {
      Aplica(traducao, nome + "_Aba" + std::to_string(i), barra->tabText(i),
             [barra, i](const QString& t) { barra->setTabText(i, t); });
    }
    return false;
  }
  if (auto* menu = qobject_cast<QMenu*>(&widget)) {
    if (chave) Aplica(traducao, nome, menu->title(), [menu](const QString& t) { menu->setTitle(t); });
    return true;  // sub-menus
  }
  if (auto* rotulo = qobject_cast<QLabel*>(&widget)) {
    if (chave) Aplica(traducao, nome, rotulo->text(), [rotulo](const QString& t) { rotulo->setText(t); });
    return false;
  }
  if (auto* botao = qobject_cast<QAbstractButton*>(&widget)) {
    if (chave) Aplica(traducao, nome, botao->text(), [botao](const QString& t) { botao->setText(t); });
    return false;
  }
  if (auto* linha = qobject_cast<QLineEdit*>(&widget)) {
    if (chave) Aplica(traducao, nome, linha->text(), [linha](const QString& t) { linha->setText(t); });
    return false;
  }
  if (auto* memo = qobject_cast<QTextEdit*>(&widget)) {
    if (chave) Aplica(traducao, nome, memo->toPlainText(), [memo](const QString& t) { memo->setPlainText(t); });
    return false;
  }
  if (auto* memo = qobject_cast<QPlainTextEdit*>(&widget)) {
    if (chave) Aplica(traducao, nome, memo->toPlainText(), [memo](const QString& t) { memo->setPlainText(t); });
    return false;
  }
  // Lists, spin boxes and combo boxes hold data, not captions, and are made of inner parts.
  return qobject_cast<QAbstractItemView*>(&widget) == nullptr &&
         qobject_cast<QAbstractSpinBox*>(&widget) == nullptr &&
         qobject_cast<QComboBox*>(&widget) == nullptr;
}

// Translates the child widgets of `pai` and theirs, depth first in the order of the children.
void TraduzFilhos(const QWidget& pai, const Tradutor& traducao) {
  for (QObject* filho : pai.children()) {
    if (!filho->isWidgetType()) continue;
    auto* widget = static_cast<QWidget*>(filho);
    if (TraduzComponente(*widget, traducao)) TraduzFilhos(*widget, traducao);
  }
}

}  // namespace

std::filesystem::path ArquivoEsp(const std::filesystem::path& traducao) {
  if (traducao.empty()) return {};
  std::filesystem::path esp = traducao;
  esp.replace_extension(".esp");
  std::filesystem::path existente = LocalizaArquivo(esp);
  return existente.empty() ? esp : existente;
}

TInternacional::TInternacional(std::filesystem::path arquivo, std::string titulo,
                               std::filesystem::path traducao)
    : arquivo_(std::move(arquivo)), titulo_(std::move(titulo)), traducao_(std::move(traducao)) {}

TInternacional TInternacional::DaInstalacao(const std::filesystem::path& raiz, std::string titulo) {
  const std::filesystem::path nome = NomeArquivoTraducao(raiz);
  return TInternacional(ArquivoEsp(nome), std::move(titulo), LocalizaArquivo(nome));
}

std::string TInternacional::TextoML(std::string_view secao, std::string_view chave,
                                    std::string_view padrao) const {
  const std::string nome_secao = titulo_ + "." + std::string(secao);
  const std::string nome_chave(chave);
  if (std::optional<std::string> valor = LeChave(arquivo_, nome_secao, nome_chave)) {
    return Utf8Valido(*valor) ? *valor : std::string(padrao);
  }
  if (!arquivo_.empty() && !nome_chave.empty()) {
    // A failed write is not the caller's concern: the default stands either way.
    QX_InifileWriteString(nome_secao.c_str(), nome_chave.c_str(), std::string(padrao).c_str(),
                          arquivo_.c_str());
  }
  return std::string(padrao);
}

std::optional<std::string> TInternacional::TextoComponente(std::string_view secao,
                                                           std::string_view chave,
                                                           std::string_view texto) const {
  const std::string nome_secao = titulo_ + "." + std::string(secao);
  const std::string nome_chave(chave);
  if (std::optional<std::string> valor = LeChave(arquivo_, nome_secao, nome_chave)) {
    if (!valor->empty()) {
      if (!Utf8Valido(*valor)) return std::nullopt;
      return valor;
    }
  }
  std::optional<std::string> traduzido = Traduz("Geral", texto);
  if (!traduzido || traduzido->empty()) return std::nullopt;
  // The text is shown even when the file cannot take it.
  QX_InifileWriteString(nome_secao.c_str(), nome_chave.c_str(), traduzido->c_str(),
                        arquivo_.c_str());
  return traduzido;
}

void TInternacional::TextoMLForm(QWidget& form) const {
  if (arquivo_.empty() || !TemChave(form)) return;
  const std::string secao = Utf8(form.objectName());
  const Tradutor traducao = [this, &secao](const std::string& chave,
                                           const QString& texto) -> std::optional<std::string> {
    return TextoComponente(secao, chave, Utf8(texto));
  };
  Aplica(traducao, secao, form.windowTitle(), [&form](const QString& t) { form.setWindowTitle(t); });
  TraduzFilhos(form, traducao);
  // Actions live in menus and tool bars but belong to the form.
  for (QAction* acao : form.findChildren<QAction*>()) {
    if (!TemChave(*acao)) continue;
    Aplica(traducao, Utf8(acao->objectName()), acao->text(),
           [acao](const QString& t) { acao->setText(t); });
  }
}

std::string TInternacional::VerificaIdioma(std::string_view secao, std::string_view texto) const {
  std::optional<std::string> traduzido = Traduz(secao, texto);
  return traduzido ? *traduzido : std::string(texto);
}

std::optional<std::string> TInternacional::Traduz(std::string_view secao,
                                                  std::string_view texto) const {
  std::error_code ec;
  if (traducao_.empty() || !std::filesystem::is_regular_file(traducao_, ec)) return std::nullopt;
  const std::string nome_secao(secao);
  // The translation of `chave`, or `chave` itself.
  auto procura = [this, &nome_secao](std::string_view chave) {
    std::optional<std::string> valor = LeChave(traducao_, nome_secao, std::string(chave));
    if (!valor || valor->empty() || !Utf8Valido(*valor)) return std::string(chave);
    return *valor;
  };
  if (TextoSobre(texto)) {
    const std::size_t dois_pontos = texto.find(':');
    if (dois_pontos != std::string_view::npos) {
      return procura(texto.substr(0, dois_pontos + 1)) + std::string(texto.substr(dois_pontos + 1));
    }
  }
  return procura(texto);
}

}  // namespace ferlun
