#include "ferlun/theme/tema_norvane.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVariant>

#include <algorithm>
#include <memory>
#include <string_view>

namespace ferlun {

namespace {

// QLineEdit's default limit: an edit that has none set.
constexpr int kSemLimiteEdit = 32767;

// The 1-pixel flat border of a themed edit.
// A disabled edit takes the face colour, so it does not look like a field that takes text.
constexpr char kEstiloEdit[] =
    "QLineEdit { border: 1px solid #666666; padding: 1px; }"
    "QLineEdit:disabled { background-color: palette(window); }";

void Colore(QWidget& controle, QPalette::ColorRole papel, QColor cor) {
  QPalette paleta = controle.palette();
  paleta.setColor(papel, cor);
  controle.setPalette(paleta);
}

// The "Arial" face with the control's own size and weight.
void FonteArial(QWidget& controle) {
  QFont fonte = controle.font();
  fonte.setFamily(QStringLiteral("Arial"));
  controle.setFont(fonte);
}

void TemaBotao(TTemaNorvaneGerenciador& g, QPushButton& botao) {
  const int contexto = ContextoAjuda(botao);
  if (contexto >= 2 || g.ControleJaCadastrado(&botao)) return;
  g.AddControle(
      std::make_unique<TTemaNorvaneBitBtn>(g, botao, CorBotaoTema(contexto, botao.text())));
  botao.setCursor(Qt::PointingHandCursor);
  botao.setFocusPolicy(Qt::StrongFocus);
}

// The widest text a field may hold: its limit in the widest letter of its own font.
int LarguraDoLimite(const QWidget& w, int limite) {
  return w.fontMetrics().horizontalAdvance(QString(limite, QLatin1Char('W')));
}

// An edit with a limit is made wide enough to show that many characters whole.
void DimensionaEdit(QLineEdit& edit) {
  if (edit.maxLength() >= kSemLimiteEdit) return;
  // The edit's own margins, the border and padding of kEstiloEdit, and room for the caret.
  constexpr int kFolga = 2 * (2 + 1 + 1) + 8;
  edit.setMinimumWidth(LarguraDoLimite(edit, edit.maxLength()) + kFolga);
}

// An editable combo with a limit: its text part as wide as that limit, plus the style's arrow.
void DimensionaCombo(QComboBox& combo) {
  const QLineEdit* edit = combo.lineEdit();
  if (edit == nullptr || edit->maxLength() >= kSemLimiteEdit) return;
  QStyleOptionComboBox opcao;
  opcao.initFrom(&combo);
  opcao.editable = true;
  opcao.frame = true;
  const QSize texto(LarguraDoLimite(*edit, edit->maxLength()) + 6, edit->sizeHint().height());
  const QSize total = combo.style()->sizeFromContents(QStyle::CT_ComboBox, &opcao, texto, &combo);
  combo.setMinimumWidth(std::max(combo.minimumWidth(), total.width()));
}

void TemaImgFundo(QLabel& imagem, const QString& arquivo) {
  const QPixmap fundo(arquivo);
  if (fundo.isNull()) return;  // no image for the screens: the label stays as it was
  imagem.setScaledContents(false);
  imagem.setPixmap(fundo);
}

// Themes one control (not its children) of a form whose face colour is `face`.
void TemaControle(TTemaNorvaneGerenciador& g, QWidget& w, QColor face,
                  const QString& imagem_fundo) {
  if (w.objectName() == QLatin1StringView("ImgFundo")) {
    if (auto* imagem = dynamic_cast<QLabel*>(&w)) TemaImgFundo(*imagem, imagem_fundo);
    return;
  }
  if (auto* botao = dynamic_cast<QPushButton*>(&w)) {
    TemaBotao(g, *botao);
  } else if (auto* caixa = dynamic_cast<QGroupBox*>(&w)) {
    Colore(*caixa, QPalette::Window, face);
    if (!g.ControleJaCadastrado(caixa)) {
      g.AddControle(std::make_unique<TTemaNorvaneGroupBox>(g, *caixa));
    }
  } else if (dynamic_cast<QRadioButton*>(&w) != nullptr ||
             dynamic_cast<QCheckBox*>(&w) != nullptr) {
    FonteArial(w);
    Colore(w, QPalette::WindowText, QColor(kCorTextoCinza));
    Colore(w, QPalette::ButtonText, QColor(kCorTextoCinza));
  } else if (dynamic_cast<QLabel*>(&w) != nullptr) {
    FonteArial(w);
    Colore(w, QPalette::Window, face);
    Colore(w, QPalette::WindowText, QColor(kCorTextoCinza));
  } else if (auto* edit = dynamic_cast<QLineEdit*>(&w)) {
    edit->setFrame(true);
    edit->setStyleSheet(QString::fromLatin1(kEstiloEdit));
    DimensionaEdit(*edit);
  } else if (auto* combo = dynamic_cast<QComboBox*>(&w)) {
    combo->setFrame(true);  // the style's raised, flat-bevelled box
    DimensionaCombo(*combo);
  } else if (auto* lista = dynamic_cast<QAbstractItemView*>(&w)) {
    lista->setFrameShape(QFrame::Box);
    lista->setFrameShadow(QFrame::Plain);
    lista->setLineWidth(1);
    Colore(*lista, QPalette::WindowText, QColor(kCorMolduraCinza));
  } else if (std::string_view(w.metaObject()->className()) == "QFrame") {
    Colore(w, QPalette::Window, face);
  }
}

// Controls whose children are their own parts (a combo's edit, a view's scroll bars), not the
// form's components.
bool TemPartesProprias(const QWidget& w) {
  return dynamic_cast<const QComboBox*>(&w) != nullptr ||
         dynamic_cast<const QAbstractSpinBox*>(&w) != nullptr ||
         dynamic_cast<const QAbstractScrollArea*>(&w) != nullptr;
}

// Themes every component under `pai`.
void TemaFilhos(TTemaNorvaneGerenciador& g, QWidget& pai, QColor face,
                const QString& imagem_fundo) {
  for (QObject* objeto : pai.children()) {
    auto* w = qobject_cast<QWidget*>(objeto);
    if (w == nullptr || w->isWindow()) continue;
    TemaControle(g, *w, face, imagem_fundo);
    if (auto* rolagem = dynamic_cast<QScrollArea*>(w); rolagem && rolagem->widget()) {
      TemaControle(g, *rolagem->widget(), face, imagem_fundo);
      TemaFilhos(g, *rolagem->widget(), face, imagem_fundo);
    } else if (!TemPartesProprias(*w)) {
      TemaFilhos(g, *w, face, imagem_fundo);
    }
  }
}

}  // namespace

int ContextoAjuda(const QWidget& controle) {
  const QVariant valor = controle.property(kPropriedadeContextoAjuda);
  if (!valor.isValid()) return 0;
  bool ok = false;
  const int contexto = valor.toInt(&ok);
  return ok ? contexto : 0;
}

QString LegendaSemAtalho(const QString& legenda) {
  QString texto;
  texto.reserve(legenda.size());
  for (qsizetype i = 0; i < legenda.size(); ++i) {
    if (legenda[i] == u'&') {
      if (i + 1 < legenda.size() && legenda[i + 1] == u'&') {
        texto += u'&';
        ++i;
      }
      continue;
    }
    texto += legenda[i];
  }
  return texto;
}

QColor CorBotaoTema(int contexto_ajuda, const QString& legenda) {
  const QString texto = LegendaSemAtalho(legenda);
  const bool secundario =
      contexto_ajuda == 1 ||
      (texto.contains(QLatin1StringView("Cancela")) &&
       !texto.contains(QLatin1StringView("Cancelamento"))) ||
      texto.contains(QLatin1StringView("Encerra")) ||
      texto.contains(QLatin1StringView("Retorna")) || texto.contains(QLatin1StringView("Remove"));
  return QColor(secundario ? kCorMolduraCinza : kCorDestaque);
}

QColor CorFace(const QWidget& controle) {
  return controle.palette().color(QPalette::Active, QPalette::Button);
}

TTemaNorvaneGerenciador& AplicaTemaNorvane(QWidget& form, ServicoDialogo* dialogos) {
  return AplicaTemaNorvane(form, dialogos, QString::fromLatin1(kRecursoImgFundo));
}

TTemaNorvaneGerenciador& AplicaTemaNorvane(QWidget& form, ServicoDialogo* dialogos,
                                           const QString& imagem_fundo) {
  TTemaNorvaneGerenciador* g = TTemaNorvaneGerenciador::DoForm(form);
  if (g == nullptr) {
    // Owned by `form` as its child.
    g = std::make_unique<TTemaNorvaneGerenciador>(form, dialogos).release();
  }
  const QColor face = CorFace(form);
  Colore(form, QPalette::Window, face);
  if (!g->ControleJaCadastrado(&form)) {
    g->AddControle(std::make_unique<TTemaNorvaneXPThemeFix>(*g, form));
  }
  TemaFilhos(*g, form, face, imagem_fundo);
  return *g;
}

}  // namespace ferlun
