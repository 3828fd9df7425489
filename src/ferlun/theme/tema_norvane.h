// The screens' theme: AplicaTemaNorvane recolours a form's controls and hands its buttons and
// group boxes to painters (tema_norvane_gerenciador.h). The painters and the colours they use
// are declared here.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include "ferlun/theme/tema_norvane_gerenciador.h"

class QAbstractButton;
class QGroupBox;
class QLabel;

namespace ferlun {

class ServicoDialogo;

// The theme's colours.
inline constexpr QRgb kCorTextoCinza = 0x333333;   // label, radio-button and check-box text
inline constexpr QRgb kCorMolduraCinza = 0x666666; // frames; secondary buttons
inline constexpr QRgb kCorDestaque = 0xFF6600;     // primary buttons (red 255, green 102, blue 0)
inline constexpr QRgb kCorDesabilitado = 0xC0C0C0; // disabled button fill and text
inline constexpr QRgb kCorBranco = 0xFFFFFF;       // text of enabled buttons

// The dynamic property holding a control's help context (an int; absent reads as 0).
inline constexpr char kPropriedadeContextoAjuda[] = "helpContext";

// The Qt resource the host registers for the screens' background image.
inline constexpr char kRecursoImgFundo[] = ":/IMG_FUNDO_NORVANE.jpg";

// The help context of `controle`: its "helpContext" property as an int, 0 when absent.
int ContextoAjuda(const QWidget& controle);

// `legenda` without its accelerator marks: "&&" reads as "&", a single "&" is dropped.
QString LegendaSemAtalho(const QString& legenda);

// The fill of a themed button with help context `contexto_ajuda` and caption `legenda`: frame
// grey for a secondary button (help context 1, or a caption that, read without its "&", holds
// "Cancela" but not "Cancelamento", or holds "Encerra", "Retorna" or "Remove"; letters compared
// as written), accent for the others.
QColor CorBotaoTema(int contexto_ajuda, const QString& legenda);

// The form's face colour: the button-face colour of its palette.
QColor CorFace(const QWidget& controle);

// Applies the theme to `form` and every widget under it; returns the form's manager (a child of
// `form`, made on the first call and reused after, so a control is never painted twice).
// `dialogos`, when not null, shows a painter's error box; it stays the caller's and must outlive
// the form. The background image comes from kRecursoImgFundo.
TTemaNorvaneGerenciador& AplicaTemaNorvane(QWidget& form, ServicoDialogo* dialogos = nullptr);

// As above, with the background image read from `imagem_fundo` (a resource or file path); an
// image that cannot be read leaves "ImgFundo" as it was.
TTemaNorvaneGerenciador& AplicaTemaNorvane(QWidget& form, ServicoDialogo* dialogos,
                                           const QString& imagem_fundo);

// Paints a push button: its fill colour, hover, focus and the "Arial" 8 bold caption cut with an
// ellipsis; a caption that does not fit becomes the button's tool-tip (without "&"), checked
// when the painter is attached and whenever the button is shown, resized or painted.
class TTemaNorvaneBitBtn final : public TTemaNorvaneControl {
 public:
  TTemaNorvaneBitBtn(TTemaNorvaneGerenciador& gerenciador, QAbstractButton& botao, QColor cor);

  QColor Cor() const { return cor_; }
  bool Sobre() const { return sobre_; }

 protected:
  bool Trata(QWidget& controle, QEvent& evento) override;

 private:
  // Where a button's parts go: the coloured fill, the glyph (invalid without one), the caption's
  // box and the caption as cut to fit it.
  struct Disposicao {
    QRect fundo;
    QRect glifo;
    QRect legenda;
    QString cortada;
  };
  static Disposicao Dispoe(const QAbstractButton& botao);
  static void AtualizaDica(QAbstractButton& botao, const Disposicao& d);
  void Pinta(QAbstractButton& botao);

  QColor cor_;
  bool sobre_ = false;  // the mouse is over the button
};

// Paints a group box: a frame-grey frame from 7 pixels below the top, the caption centred over
// it in "Arial" 8 on the face colour, cut with an ellipsis.
class TTemaNorvaneGroupBox final : public TTemaNorvaneControl {
 public:
  TTemaNorvaneGroupBox(TTemaNorvaneGerenciador& gerenciador, QGroupBox& caixa);

  // Where the caption was last drawn, in the box's coordinates (empty before the first paint or
  // for an empty caption).
  QRect RetanguloLegenda() const { return legenda_; }

 protected:
  bool Trata(QWidget& controle, QEvent& evento) override;

 private:
  QRect legenda_;
};

// Paints a panel's frame in frame grey; its children paint themselves over it.
class TTemaNorvanePanelBotoes final : public TTemaNorvaneControl {
 public:
  TTemaNorvanePanelBotoes(TTemaNorvaneGerenciador& gerenciador, QWidget& painel);

 protected:
  bool Trata(QWidget& controle, QEvent& evento) override;
};

// Paints a label's caption centred on one line, its first letter in upper case and the rest in
// lower case, in the label's font and colours.
class TTemaNorvaneLabelTitulo final : public TTemaNorvaneControl {
 public:
  TTemaNorvaneLabelTitulo(TTemaNorvaneGerenciador& gerenciador, QLabel& rotulo);

  // `legenda` as the title shows it (accelerator marks dropped).
  static QString TextoTitulo(const QString& legenda);

 protected:
  bool Trata(QWidget& controle, QEvent& evento) override;
};

// Watches the form: when its style changes, every control under it is repainted.
class TTemaNorvaneXPThemeFix final : public TTemaNorvaneControl {
 public:
  TTemaNorvaneXPThemeFix(TTemaNorvaneGerenciador& gerenciador, QWidget& form);

 protected:
  bool Trata(QWidget& controle, QEvent& evento) override;
};

}  // namespace ferlun
