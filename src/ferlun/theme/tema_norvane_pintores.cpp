// The theme's painters: each paints its control inside the control's own paint event.
#include <QAbstractButton>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QStyle>

#include <algorithm>

#include "ferlun/theme/tema_norvane.h"

namespace ferlun {

namespace {

// Space between a button's edge, its glyph and its caption, in pixels.
constexpr int kMargemLegenda = 4;
// The group box's frame starts this many pixels below its top.
constexpr int kTopoMolduraGrupo = 7;
// Face-coloured space either side of a group box's caption, in pixels.
constexpr int kFolgaLegendaGrupo = 2;

// Every painter's caption font comes from here; Dispoe measures with the same call that Pinta
// draws with, so cutting and drawing agree whatever face the system uses for "Arial".
QFont FonteTema(bool negrito) {
  QFont fonte(QStringLiteral("Arial"));
  fonte.setPointSize(8);
  fonte.setBold(negrito);
  return fonte;
}

// The flags a caption with accelerator marks is drawn with: underlined when the style
// underlines shortcuts, hidden otherwise.
int FlagsAtalho(const QWidget& controle) {
  // Asked of the control's own style each time, so a caption's "&" becomes an underline or
  // vanishes as that style prefers; button and group box captions are drawn with these flags.
  return controle.style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, &controle)
             ? Qt::TextShowMnemonic
             : Qt::TextHideMnemonic;
}

}  // namespace

TTemaNorvaneBitBtn::TTemaNorvaneBitBtn(TTemaNorvaneGerenciador& gerenciador,
                                       QAbstractButton& botao, QColor cor)
    : TTemaNorvaneControl(gerenciador, botao), cor_(cor) {
  AtualizaDica(botao, Dispoe(botao));
}

// Only Paint is taken over, and returning true keeps the button's own drawing from running; every
// other case returns false so the button still gets the event.
bool TTemaNorvaneBitBtn::Trata(QWidget& controle, QEvent& evento) {
  switch (evento.type()) {
    case QEvent::Paint:
      Pinta(static_cast<QAbstractButton&>(controle));
      return true;
    // A new size changes how much of the caption fits, so the tool-tip is worked out again.
    case QEvent::Resize:
    case QEvent::Show: {
      auto& botao = static_cast<QAbstractButton&>(controle);
      AtualizaDica(botao, Dispoe(botao));
      return false;
    }
    case QEvent::Enter:
    case QEvent::Leave:
      // Enter and Leave only flip the hover flag; update() schedules a paint, where Pinta picks
      // the hover fill.
      sobre_ = evento.type() == QEvent::Enter;
      controle.update();
      return false;
    default:
      return false;
  }
}

// For a 90 by 25 button, fundo runs from (1,1) to (88,23) and the caption box from x 5 to 84, 80
// pixels wide. Fundo's centre row is 12, so a 16 by 16 glyph sits at (5,5) and the caption box
// then starts at x 25. The width given to elidedText never goes below zero.
TTemaNorvaneBitBtn::Disposicao TTemaNorvaneBitBtn::Dispoe(const QAbstractButton& botao) {
  Disposicao d;
  d.fundo = botao.rect().adjusted(1, 1, -1, -1);
  d.legenda = d.fundo.adjusted(kMargemLegenda, 0, -kMargemLegenda, 0);
  if (!botao.icon().isNull()) {
    const QSize lado = botao.iconSize();
    d.glifo = QRect(d.legenda.left(), d.fundo.center().y() - lado.height() / 2 + 1, lado.width(),
                    lado.height());
    d.legenda.setLeft(d.glifo.right() + 1 + kMargemLegenda);
  }
  const QFontMetrics medidas(FonteTema(true));
  d.cortada = medidas.elidedText(botao.text(), Qt::ElideRight, std::max(d.legenda.width(), 0),
                                 Qt::TextShowMnemonic);
  return d;
}

void TTemaNorvaneBitBtn::AtualizaDica(QAbstractButton& botao, const Disposicao& d) {
  // A cut caption is read whole from the tool-tip; one that fits needs none.
  const QString legenda = botao.text();
  const QString dica = d.cortada == legenda ? QString() : LegendaSemAtalho(legenda);
  // Set only on a change, since this runs on every paint.
  if (botao.toolTip() != dica) botao.setToolTip(dica);
}

void TTemaNorvaneBitBtn::Pinta(QAbstractButton& botao) {
  const Disposicao d = Dispoe(botao);
  QPainter p(&botao);
  const QColor face = CorFace(botao);
  const bool habilitado = botao.isEnabled();
  p.fillRect(botao.rect(), face);
  // For a 90-wide button, pixel x 1 shows the colour at rest. It shows face when hovered, since
  // the hover fill starts one pixel further in. When disabled it shows grey: fundo's outer ring is
  // grey with face inside.
  if (sobre_ && habilitado) {
    // The hover fill is an invitation to click: a disabled button never shows it.
    p.fillRect(d.fundo.adjusted(1, 1, -1, -1), cor_);
  } else if (habilitado) {
    p.fillRect(d.fundo, cor_);
  } else {
    p.fillRect(d.fundo, QColor(kCorDesabilitado));
    p.fillRect(d.fundo.adjusted(1, 1, -1, -1), face);
  }
  // A white dotted rectangle two pixels inside fundo; the extra -1 on the right and bottom allows
  // for a 1-pixel pen reaching one pixel past the rect.
  if (botao.hasFocus()) {
    p.setPen(QPen(QColor(kCorBranco), 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(d.fundo.adjusted(2, 2, -3, -3));
  }
  int alinhamento = Qt::AlignCenter;
  // With an icon, the glyph is drawn (greyed when disabled) and the caption is left-aligned after
  // it; without one, the caption is centred.
  if (d.glifo.isValid()) {
    botao.icon().paint(&p, d.glifo, Qt::AlignCenter,
                       habilitado ? QIcon::Normal : QIcon::Disabled);
    alinhamento = Qt::AlignLeft | Qt::AlignVCenter;
  }
  p.setFont(FonteTema(true));
  p.setPen(QColor(habilitado ? kCorBranco : kCorDesabilitado));
  p.drawText(d.legenda, alinhamento | Qt::TextSingleLine | FlagsAtalho(botao), d.cortada);
  AtualizaDica(botao, d);
}

TTemaNorvaneGroupBox::TTemaNorvaneGroupBox(TTemaNorvaneGerenciador& gerenciador, QGroupBox& caixa)
    : TTemaNorvaneControl(gerenciador, caixa) {}

bool TTemaNorvaneGroupBox::Trata(QWidget& controle, QEvent& evento) {
  if (evento.type() != QEvent::Paint) return false;
  auto& caixa = static_cast<QGroupBox&>(controle);
  QPainter p(&caixa);
  const QColor face = CorFace(caixa);
  const QRect r = caixa.rect();
  p.fillRect(r, face);
  p.setPen(QColor(kCorMolduraCinza));
  p.setBrush(Qt::NoBrush);
  // The top line lands at y 7, so the caption drawn from y 0 crosses it; the -1 keeps the right
  // and bottom lines on the box's last pixels.
  p.drawRect(r.adjusted(0, kTopoMolduraGrupo, -1, -1));

  // Cleared first so an empty title leaves RetanguloLegenda empty.
  legenda_ = QRect();
  const QString titulo = caixa.title();
  if (titulo.isEmpty()) return true;
  const QFont fonte = FonteTema(false);
  const QFontMetrics medidas(fonte);
  // Two gaps each side and two more pixels are kept clear; a 250-wide box leaves 240.
  const int disponivel = std::max(r.width() - 4 * kFolgaLegendaGrupo - 2, 0);
  const QString cortada =
      medidas.elidedText(titulo, Qt::ElideRight, disponivel, Qt::TextShowMnemonic);
  const int largura =
      medidas.size(Qt::TextSingleLine | Qt::TextShowMnemonic, cortada).width() +
      2 * kFolgaLegendaGrupo;
  // The cut text plus a 2-pixel gap each side, centred by halving the spare width: for a 250-wide
  // box and a 60-wide caption it starts at x 95. The face fill below then blanks the frame line
  // behind the caption.
  legenda_ = QRect(r.left() + (r.width() - largura) / 2, r.top(), largura, medidas.height());
  p.fillRect(legenda_, face);
  p.setFont(fonte);
  p.setPen(caixa.palette().color(QPalette::WindowText));
  p.drawText(legenda_, Qt::AlignCenter | Qt::TextSingleLine | FlagsAtalho(caixa), cortada);
  return true;
}

TTemaNorvanePanelBotoes::TTemaNorvanePanelBotoes(TTemaNorvaneGerenciador& gerenciador,
                                                 QWidget& painel)
    : TTemaNorvaneControl(gerenciador, painel) {}

bool TTemaNorvanePanelBotoes::Trata(QWidget& controle, QEvent& evento) {
  if (evento.type() != QEvent::Paint) return false;
  // The background was filled before the paint event; the panel's own frame gives way to this.
  QPainter p(&controle);
  p.setPen(QColor(kCorMolduraCinza));
  p.setBrush(Qt::NoBrush);
  // For a 200 by 40 panel the lines fall on x 0 and 199 and on y 0 and 39; returning true skips
  // the panel's own frame drawing.
  p.drawRect(controle.rect().adjusted(0, 0, -1, -1));
  return true;
}

TTemaNorvaneLabelTitulo::TTemaNorvaneLabelTitulo(TTemaNorvaneGerenciador& gerenciador,
                                                 QLabel& rotulo)
    : TTemaNorvaneControl(gerenciador, rotulo) {}

// "CONFIGURAÇÃO DORN" becomes "Configuração dorn"; a caption that is empty once marks are dropped
// is returned as it is.
QString TTemaNorvaneLabelTitulo::TextoTitulo(const QString& legenda) {
  const QString texto = LegendaSemAtalho(legenda);
  if (texto.isEmpty()) return texto;
  return texto.left(1).toUpper() + texto.mid(1).toLower();
}

// Draws inside contentsRect but does not use the label's own alignment or word wrap, so the title
// is centred on a single line.
bool TTemaNorvaneLabelTitulo::Trata(QWidget& controle, QEvent& evento) {
  if (evento.type() != QEvent::Paint) return false;
  auto& rotulo = static_cast<QLabel&>(controle);
  QPainter p(&rotulo);
  p.setFont(rotulo.font());
  p.setPen(rotulo.palette().color(rotulo.foregroundRole()));
  p.drawText(rotulo.contentsRect(), Qt::AlignCenter | Qt::TextSingleLine,
             TextoTitulo(rotulo.text()));
  return true;
}

TTemaNorvaneXPThemeFix::TTemaNorvaneXPThemeFix(TTemaNorvaneGerenciador& gerenciador,
                                               QWidget& form)
    : TTemaNorvaneControl(gerenciador, form) {}

// findChildren searches recursively, so every descendant is updated; returning false lets the form
// handle the style change too.
bool TTemaNorvaneXPThemeFix::Trata(QWidget& controle, QEvent& evento) {
  if (evento.type() != QEvent::StyleChange) return false;
  controle.update();
  for (QWidget* filho : controle.findChildren<QWidget*>()) filho->update();
  return false;
}

}  // namespace ferlun
