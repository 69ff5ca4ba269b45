#pragma once

// The tour's rules about what a person sees: each looks at one surface (a page, sheet or
// menu) as it is drawn in the window and answers what is wrong with it. They know nothing
// of routes, so a new row of the tour, or a page test of its own, uses them as they are.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <QWidget>

#include <optional>
#include <vector>

namespace tour {

struct Finding {
    QPointer<const QWidget> widget;
    QString what;
};

// One run of text drawn when `root` paints: the widget whose paint drew it, its
// characters (empty for a glyph run drawn without them), its box in the window's
// coordinates, and the colour it was drawn in (the painter's opacity in its alpha). The
// font, baseline point and transform draw the run again, to tell its glyphs' pixels from
// the ground around them.
struct PaintedText {
    QPointer<const QWidget> widget;
    QString text;
    QRectF box;
    QColor colour;
    qreal pixelSize = 0;
    bool bold = false;
    QFont font = {};
    QPointF baseline = {};
    QTransform transform = {};
};

// What `root` draws as text, and where, as it paints itself into `window`.
std::vector<PaintedText> paintedTexts(QWidget* root, QWidget* window);

// Whether a person can see the widget at all: shown, not empty, and not laid or scrolled
// out of the window.
bool reallyVisible(const QWidget* widget, const QWidget* window);
bool inside(const QWidget* widget, const QWidget* root);

// A menu or sheet whose list scrolls although the window has room to show all of it.
// `margin` is the room kept free at each edge of the window.
std::vector<Finding> scrollsWithRoom(QWidget* surface, QWidget* window, int margin = 8);

// Widgets of the surface a person reads or uses whose middle is under another widget
// (a bar, a floating button, a panel): the other takes the clicks and hides the first.
std::vector<Finding> coveredWidgets(QWidget* surface, QWidget* window);

// WCAG's contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);
// Texts of the surface that stand out less than 4.5:1 from what lies under them (3:1 for
// large text, as WCAG allows), measured on the window's picture `shot`.
std::vector<Finding> lowContrastTexts(const std::vector<PaintedText>& texts, const QImage& shot, QWidget* window);

// The English table's texts that another language writes differently: one of them on a
// screen of that language was left untranslated. A text both tables write alike (a name,
// a unit) is no sign of it, nor is a number.
class ForeignTexts {
public:
    // The English table against the table of `localeName` ("zh", "ja", "zh_TW").
    explicit ForeignTexts(const QString& localeName);
    // Whether `text` is an English text (or an English pattern with its arguments filled
    // in) that the other table says differently, or holds such a phrase of words.
    bool isEnglish(const QString& text) const;

private:
    QSet<QString> fixed_;
    QStringList phrases_;
    QList<QRegularExpression> patterns_;
};

// The shown texts of the surface (labels, buttons and what widgets paint themselves)
// that `foreign` takes for English; `names` are the library's own (titles, aliases),
// which stay as they are in every language.
std::vector<Finding> englishTexts(QWidget* surface, QWidget* window, const std::vector<PaintedText>& texts,
                                  const ForeignTexts& foreign, const QSet<QString>& names);

// The visible text a person reads on a label or button; empty for anything else.
QString shownText(const QWidget* widget);

} // namespace tour
