/*
 * Lays out, measures and paints one note by hand, and runs a callback when it is clicked.
 * layoutLines does the wrapping for both sides: heightForWidth counts its lines, while paintEvent
 * draws those that highlightLines and noteLines return for the current width. Measuring and
 * painting must therefore use the same fonts, padding, gaps and line limits, or text is cut off or
 * space left over. From the top they place the highlight, the chapter line and, unless blank, the
 * note.
 */
#include "app/user_widget/book_note_card.h"

#include "app/user_widget/desktop_theme.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace {

constexpr int kNoteCardPadding = 14;
constexpr int kNoteCardGap = 8;

} // namespace

BookNoteCard::BookNoteCard(BookDetailNote note, std::function<void()> onTap, bool expanded, QWidget* parent)
    : QWidget(parent), note_(std::move(note)), onTap_(std::move(onTap)), expanded_(expanded)
{
    setObjectName(QStringLiteral("bookNoteCard"));
    setCursor(Qt::PointingHandCursor);
    // The text is painted rather than held in a label, so assistive tools need it given here.
    setAccessibleName(note_.description);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(expanded_);
    setSizePolicy(policy);
}

QStringList BookNoteCard::layoutLines(const QString& text, const QFont& font, int width, int maxLines)
{
    QStringList lines;
    if (text.isEmpty() || width <= 0) {
        return lines;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    // A word too long for the line is broken inside, so it cannot run out of the card.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The width decides how many characters the line takes, so it must be set before
        // textLength() is read.
        line.setLineWidth(width);
        // With a limit of 3 this applies once two lines are stored. simplified() turns line breaks
        // in the remainder into spaces, and elidedText leaves a remainder that fits uncut.
        if (maxLines > 0 && lines.size() == maxLines - 1) {
            // The last allowed line takes the rest, cut to fit.
            const QString rest = text.mid(line.textStart()).simplified();
            lines.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        // Trimming drops the space at which the line was wrapped.
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

QFont BookNoteCard::highlightFont() const
{
    // The family comes from the widget's font; only size and weight are fixed.
    QFont f = font();
    f.setPixelSize(16);
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont BookNoteCard::chapterFont() const
{
    QFont f = font();
    f.setPixelSize(12);
    return f;
}

QFont BookNoteCard::noteFont() const
{
    QFont f = font();
    f.setPixelSize(14);
    return f;
}

int BookNoteCard::textWidth(int width) const
{
    // Kept at 1 or more because layoutLines returns nothing for a width of 0 or less: a card 20
    // wide would give -8.
    return std::max(1, width - 2 * kNoteCardPadding);
}

QStringList BookNoteCard::highlightLines() const
{
    return layoutLines(note_.description, highlightFont(), textWidth(width()), expanded_ ? 0 : collapsedLines);
}

QStringList BookNoteCard::noteLines() const
{
    // heightForWidth makes the same test, so a note of spaces takes neither lines nor a gap.
    if (note_.note.trimmed().isEmpty()) {
        return {};
    }
    return layoutLines(note_.note, noteFont(), textWidth(width()), expanded_ ? 0 : collapsedLines);
}

int BookNoteCard::heightForWidth(int width) const
{
    // Works from the width asked about, not the current one, because a layout may ask before the
    // card is resized.
    const int w = textWidth(width);
    const int maxLines = expanded_ ? 0 : collapsedLines;
    int height = 2 * kNoteCardPadding;
    // With line spacings of 20, 15 and 18, two highlight lines, the chapter and one note line come
    // to 28 + 40 + 8 + 15 + 8 + 18 = 117.
    height += int(layoutLines(note_.description, highlightFont(), w, maxLines).size()) * QFontMetrics(highlightFont()).lineSpacing();
    height += kNoteCardGap + QFontMetrics(chapterFont()).lineSpacing();
    if (!note_.note.trimmed().isEmpty()) {
        height += kNoteCardGap + int(layoutLines(note_.note, noteFont(), w, maxLines).size()) * QFontMetrics(noteFont()).lineSpacing();
    }
    return height;
}

QSize BookNoteCard::sizeHint() const
{
    return {360, heightForWidth(360)};
}

void BookNoteCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = DesktopTheme::of(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(DesktopTheme::withOpacity(scheme.primary(), 0.08));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    const int w = textWidth(width());
    int y = kNoteCardPadding;
    // Each call moves y on past the lines it drew, so the order of the calls is the order down the
    // card.
    const auto drawLines = [&](const QStringList& lines, const QFont& font, const QColor& colour) {
        painter.setFont(font);
        painter.setPen(colour);
        const QFontMetrics metrics(font);
        for (const QString& line : lines) {
            // A card lower than it needs stops at a line that would not fit whole instead of
            // drawing it cut through.
            if (y + metrics.height() > height()) {
                break;
            }
            painter.drawText(QRect(kNoteCardPadding, y, w, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += metrics.lineSpacing();
        }
    };
    drawLines(highlightLines(), highlightFont(), scheme.onSurface());
    y += kNoteCardGap;
    const QString chapter = QFontMetrics(chapterFont()).elidedText(note_.chapterLine(), Qt::ElideRight, w);
    drawLines({chapter}, chapterFont(), DesktopTheme::roleOr(scheme, QStringLiteral("onSurfaceVariant"), QStringLiteral("onSurface")));
    const QStringList noteText = noteLines();
    if (!noteText.isEmpty()) {
        y += kNoteCardGap;
        drawLines(noteText, noteFont(), DesktopTheme::withOpacity(scheme.onSurface(), 0.85));
    }
}

void BookNoteCard::mousePressEvent(QMouseEvent* event)
{
    // Accepting the left press makes sure the release comes to this card; other buttons pass on to
    // the parent.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void BookNoteCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the card cancels the click, and an empty callback must not be called
    // because std::function would throw.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        onTap_();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
