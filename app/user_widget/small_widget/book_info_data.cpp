/*
 * Paints a strip of small panels about one book: reading time, format, reading status and, when
 * given, the word count. BookInfoData turns the book's fields into texts, creates the panels as
 * children and places them in one or two rows by width; each panel draws its own label, icon and
 * value. The word-count panel can also act as a button that calls the supplied function. place()
 * stores the row count in rows_, and the strip's paintEvent draws its dividers from it, so both
 * work on the same grid.
 */
#include "app/user_widget/small_widget/book_info_data.h"

#include "app/generated/l10n.h"
#include "app/user_widget/book_detail_style.h"
#include "platform/message_localization.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <algorithm>

namespace {

// Pixels kept free on all four sides; the height, the placing and the dividers all count on the
// same value.
constexpr int kInfoStripMargin = 4;

// The largest font (at most `size`) at which `text` fits `width`.
QFont fittedInfoFont(const QFont& base, const QString& text, int size, int width)
{
    QFont font = base;
    // Set before measuring, since bold text is usually wider and would overflow a size chosen for
    // the regular weight.
    font.setBold(true);
    // Goes down one pixel at a time and stops at the first fit. Text too wide even at 6 px stays
    // at 6; a starting size below 6 skips the loop and keeps the base font's size.
    for (int px = size; px >= 6; --px) {
        font.setPixelSize(px);
        if (QFontMetrics(font).horizontalAdvance(text) <= width) {
            break;
        }
    }
    return font;
}

void paintInfoIcon(QPainter& painter, BookInfoIcon icon, const QRectF& box, const QColor& colour)
{
    // Paired with restore() below, so the thick round pen does not carry over to the value text
    // and its underline.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A 22 px box leaves a 16 px drawing area; the fixed offsets in the shapes below are small
    // steps within it.
    const QRectF r = box.adjusted(3, 3, -3, -3);
    const QPointF c = r.center();
    switch (icon) {
    case BookInfoIcon::timer:
        // The circle starts 2 px below the top to leave room for the short bar drawn there last.
        painter.drawEllipse(QRectF(r.left(), r.top() + 2, r.width(), r.height() - 2));
        painter.drawLine(QPointF(c.x(), c.y() + 1), QPointF(c.x(), c.y() - r.height() * 0.25));
        painter.drawLine(QPointF(c.x() - 3, r.top()), QPointF(c.x() + 3, r.top()));
        break;
    case BookInfoIcon::document: {
        const QRectF page(r.left() + r.width() * 0.15, r.top(), r.width() * 0.7, r.height());
        painter.drawRoundedRect(page, 2, 2);
        for (int i = 1; i <= 3; ++i) {
            // With a height of 16 the three lines lie about 5.6, 9.1 and 12.7 px below the page's
            // top.
            const double y = page.top() + page.height() * i / 4.5 + 2;
            painter.drawLine(QPointF(page.left() + 3, y), QPointF(page.right() - 3, y));
        }
        break;
    }
    case BookInfoIcon::textFormat:
        painter.drawLine(QPointF(r.left() + 2, r.top() + 2), QPointF(r.right() - 2, r.top() + 2));
        painter.drawLine(QPointF(c.x(), r.top() + 2), QPointF(c.x(), r.bottom() - 4));
        painter.drawLine(QPointF(r.left(), r.bottom()), QPointF(r.right(), r.bottom()));
        break;
    case BookInfoIcon::book: {
        QPainterPath path;
        path.moveTo(c.x(), r.top() + 3);
        path.lineTo(r.left(), r.top() + 1);
        path.lineTo(r.left(), r.bottom() - 2);
        path.lineTo(c.x(), r.bottom());
        path.lineTo(r.right(), r.bottom() - 2);
        path.lineTo(r.right(), r.top() + 1);
        path.closeSubpath();
        painter.drawPath(path);
        painter.drawLine(QPointF(c.x(), r.top() + 3), QPointF(c.x(), r.bottom()));
        break;
    }
    case BookInfoIcon::archiveBox: {
        painter.drawRect(QRectF(r.left(), r.top(), r.width(), r.height() * 0.3));
        painter.drawRect(QRectF(r.left() + 1.5, r.top() + r.height() * 0.3, r.width() - 3, r.height() * 0.7));
        const double y = r.top() + r.height() * 0.5;
        painter.drawLine(QPointF(c.x() - 3, y), QPointF(c.x() + 3, y));
        break;
    }
    }
    painter.restore();
}

} // namespace

BookInfoMetric::BookInfoMetric(QString label, BookInfoIcon icon, QColor colour, QString value, QWidget* parent)
    : QWidget(parent), colour_(std::move(colour)), label_(std::move(label)), icon_(icon), value_(std::move(value))
{
    setAccessibleName(label_ + QStringLiteral(": ") + value_);
}

void BookInfoMetric::setValue(QString value)
{
    value_ = std::move(value);
    // The accessible name contains the value, so it has to be rebuilt with each change or a screen
    // reader would read the old one.
    setAccessibleName(label_ + QStringLiteral(": ") + value_);
    update();
}

// These are upper limits: painting may still choose a smaller font for a text that does not fit.
void BookInfoMetric::setTextSizes(int labelSize, int valueSize)
{
    labelSize_ = labelSize;
    valueSize_ = valueSize;
    update();
}

QSize BookInfoMetric::sizeHint() const
{
    return {96, BookInfoData::rowHeight};
}

void BookInfoMetric::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRect box = rect().adjusted(6, 6, -6, -6);
    const int w = std::max(1, box.width());
    const QFont labelFont = fittedInfoFont(font(), label_, labelSize_, w);
    const QFont valueFont = fittedInfoFont(font(), value_, valueSize_, w);
    const int labelHeight = QFontMetrics(labelFont).height();
    const int valueHeight = QFontMetrics(valueFont).height();
    const int iconSize = 22;
    // Shares the spare height between the two sides of the icon. At a height of 80 the box has 68;
    // with texts of 16 and 18 px, 68 - 16 - 18 - 22 = 12 gives gaps of 6. Texts too tall for the
    // box give 0, not a negative gap.
    const int gap = std::max(0, (box.height() - labelHeight - valueHeight - iconSize) / 2);
    painter.setPen(colour_);
    painter.setFont(labelFont);
    QRect line(box.left(), box.top(), w, labelHeight);
    painter.drawText(line, Qt::AlignCenter, label_);
    const QRectF icon(box.center().x() - iconSize / 2.0, line.bottom() + gap, iconSize, iconSize);
    paintInfoIcon(painter, icon_, icon, colour_);
    painter.setFont(valueFont);
    line = QRect(box.left(), int(icon.bottom()) + gap, w, valueHeight);
    painter.drawText(line, Qt::AlignCenter, value_);
    if (underlined()) {
        const int textWidth = std::min(w, QFontMetrics(valueFont).horizontalAdvance(value_));
        // The line rectangle is exactly one font height, so its top plus the ascent is the
        // baseline; the underline runs 2 px below it.
        const int y = line.top() + QFontMetrics(valueFont).ascent() + 2;
        painter.drawLine(line.center().x() - textWidth / 2, y, line.center().x() + textWidth / 2, y);
    }
}

// The base class is initialised before input_, so valueText reads the input before it is moved
// from.
BookWordCountData::BookWordCountData(Input input, QColor colour, QWidget* parent)
    : BookInfoMetric(S::texts().totalWordCount(), BookInfoIcon::textFormat, std::move(colour), valueText(input), parent),
      input_(std::move(input))
{
    setObjectName(QStringLiteral("bookWordCountData"));
    if (isTappable()) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleDescription(QStringLiteral("button"));
    } else if (input_.counting) {
        // Read again as the count arrives.
        setAccessibleDescription(QStringLiteral("live"));
    }
}

bool BookWordCountData::isTappable() const
{
    // A click has a meaning only while there is no count, none is being made and a function to
    // start one exists. Cursor, focus, tint and underline all follow this test.
    return !input_.count && !input_.counting && bool(input_.calculate);
}

QString BookWordCountData::valueText(const Input& input)
{
    const S& s = S::texts();
    // A known count wins over the counting flag, so a number stays visible even if counting is set
    // as well.
    if (input.count) {
        return formatCount(*input.count, MessageLocalization::global().defaultLocale());
    }
    if (input.counting) {
        return s.wordCountCalculating();
    }
    return input.calculate ? s.wordCountCalculate() : s.wordCountDownloadFirst();
}

QString BookWordCountData::formatCount(qint64 count, const QString& localeName)
{
    const S& s = S::texts();
    // Cuts at the first underscore or hyphen: "en_US" and "en-GB" both give "en".
    const QString language = localeName.section(u'_', 0, 0).section(u'-', 0, 0);
    if (language == QStringLiteral("en")) {
        // Cuts down to whole thousands first, because ICU rounds: 12,999 would become "13K", but
        // 12,000 gives "12K". Counts below 1,000 stay exact.
        const qint64 shown = count >= 1000 ? count / 1000 * 1000 : count;
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale(localeName.toUtf8().constData());
        const icu::UnicodeString formatted = icu::number::NumberFormatter::withLocale(locale)
                                                 .notation(icu::number::Notation::compactShort())
                                                 .formatInt(shown, status)
                                                 .toString(status);
        // Both ICU calls share one status, so a failure in either falls back to plain digits. The
        // cast works because ICU and Qt both store UTF-16, and QString copies the buffer.
        const QString number = U_SUCCESS(status)
                                   ? QString(reinterpret_cast<const QChar*>(formatted.getBuffer()), formatted.length())
                                   : QString::number(shown);
        return number + u' ' + s.wordCountUnit();
    }
    if (count < 1000) {
        return QString::number(count) + s.wordCountUnit();
    }
    // 123,456 gives 12 ten-thousands and 3 thousands, and the last 456 is dropped. A part that is
    // zero is left out, so 20,500 shows just 2 ten-thousands; from 1,000 up at least one part
    // remains.
    const qint64 tens = count / 10000;
    const qint64 thousands = count % 10000 / 1000;
    QString text;
    if (tens > 0) {
        text += QString::number(tens) + s.wordCountTenThousandUnit();
    }
    if (thousands > 0) {
        text += QString::number(thousands) + s.wordCountThousandUnit();
    }
    return text + s.wordCountUnit();
}

void BookWordCountData::paintEvent(QPaintEvent* event)
{
    // The tint goes under the text, so it is painted first. The painter ends with this block,
    // before the base class opens its own on the same widget.
    if (isTappable() && (hovered_ || hasFocus())) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor tint = colour_;
        // Focus takes the stronger tint, also while the pointer is over the panel.
        tint.setAlphaF(hasFocus() ? 0.12f : 0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
    }
    BookInfoMetric::paintEvent(event);
}

void BookWordCountData::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the panel starts nothing, so a press can be taken back by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isTappable()) {
        input_.calculate();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void BookWordCountData::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && isTappable()) {
        input_.calculate();
        return;
    }
    // Keys not used here go to QWidget, which ignores them so that they can reach the parent.
    QWidget::keyPressEvent(event);
}

void BookWordCountData::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void BookWordCountData::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

BookInfoData::BookInfoData(const Book& book, QColor textColour, QColor pageColour,
                           std::optional<BookWordCountData::Input> wordCount, QWidget* parent)
    : QWidget(parent), pageColour_(std::move(pageColour)), hasWordCount_(wordCount.has_value())
{
    setObjectName(QStringLiteral("bookInfoData"));
    const S& s = S::texts();
    // A theme colour that cannot be parsed becomes an opaque grey, so the divider has a colour to
    // start from.
    const QColor bookColour = QColor::fromRgba(Book::parseThemeColor(book.themeColor).value_or(0xFF888888));
    divider_ = BookDetailStyle::dividerColor(bookColour);
    panels_.append(new BookInfoMetric(s.readTime(), BookInfoIcon::timer, textColour, formatReadTime(book.readTime), this));
    panels_.append(new BookInfoMetric(s.bookFormat(), BookInfoIcon::document, textColour, formatLabel(book.type), this));
    // The order of appending is the order on screen. As the third panel, the word count starts the
    // second row when there are two, with the reading status beside it.
    if (wordCount) {
        panels_.append(new BookWordCountData(std::move(*wordCount), textColour, this));
    }
    panels_.append(
        new BookInfoMetric(s.readStatus(), BookInfoIcon::book, textColour, readStatusText(book.readStatus), this));
    // The height is fixed to what heightForWidth returns, so a layout neither stretches nor
    // squeezes the rows.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString BookInfoData::formatReadTime(qint64 seconds)
{
    // Negative times count as 0. For 5,430 seconds r is 30, m is 5,400 % 3,600 / 60 = 30 and h is
    // (5,400 - 1,800) / 3,600 = 1; from an hour up the seconds are not shown.
    const qint64 s = std::max<qint64>(0, seconds);
    const qint64 r = s % 60;
    const qint64 m = ((s - r) % 3600) / 60;
    const qint64 h = (s - r - 60 * m) / 3600;
    // Units in the display language: "1 h 30 min" in English, "1 时 30 分" in Chinese.
    if (s >= 3600) {
        return S::texts().readTimeHoursMinutes(h, m);
    }
    if (s >= 60) {
        return S::texts().seriesReadingTimeMinutes(m, r);
    }
    return S::texts().seriesReadingTimeSeconds(r);
}

QString BookInfoData::formatLabel(const QString& type)
{
    if (type == QStringLiteral("epub")) {
        return QStringLiteral("ePub");
    }
    if (type == QStringLiteral("pdf")) {
        return QStringLiteral("PDF");
    }
    // Other types are shown just as they are stored.
    return type;
}

QString BookInfoData::readStatusText(const QString& status)
{
    const S& s = S::texts();
    if (status == QStringLiteral("read")) {
        return s.read();
    }
    if (status == QStringLiteral("reading")) {
        return s.reading();
    }
    // Everything else counts as unread, including an empty or unknown status.
    return s.unread();
}

int BookInfoData::rowCount(int width, bool hasWordCount)
{
    // With a word count, a width of 559 gives two rows and 560 gives one. Three panels stay in one
    // row at every width.
    return hasWordCount && width < twoRowWidth ? 2 : 1;
}

int BookInfoData::heightForWidth(int width) const
{
    // One row needs 80 + 8 = 88 px, two rows need 168.
    return rowCount(width, hasWordCount_) * rowHeight + 2 * kInfoStripMargin;
}

QSize BookInfoData::sizeHint() const
{
    return {twoRowWidth, heightForWidth(twoRowWidth)};
}

void BookInfoData::resizeEvent(QResizeEvent*)
{
    place();
}

void BookInfoData::place()
{
    rows_ = rowCount(width(), hasWordCount_);
    // Two rows hold two panels each; a single row holds all of them.
    const int perRow = rows_ == 2 ? 2 : int(panels_.size());
    const QRect inner = rect().adjusted(kInfoStripMargin, kInfoStripMargin, -kInfoStripMargin, -kInfoStripMargin);
    for (int i = 0; i < panels_.size(); ++i) {
        const int row = i / perRow;
        const int column = i % perRow;
        // Both edges come from the same formula, so neighbours meet without gaps despite integer
        // division: 500 px for three panels gives edges at 0, 166, 333 and 500.
        const int left = inner.left() + inner.width() * column / perRow;
        const int right = inner.left() + inner.width() * (column + 1) / perRow;
        panels_[i]->setGeometry(left, inner.top() + row * rowHeight, right - left, rowHeight);
    }
    update();
}

void BookInfoData::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), BookDetailStyle::backgroundGradient(pageColour_, rect()));
    painter.setPen(QPen(divider_, 1));
    const int perRow = rows_ == 2 ? 2 : int(panels_.size());
    for (int i = 0; i < panels_.size(); ++i) {
        // The first panel of a row has no divider on its left; the others get one that stops 16 px
        // short at both ends.
        if (i % perRow != 0) {
            const QRect g = panels_[i]->geometry();
            painter.drawLine(g.left(), g.top() + 16, g.left(), g.bottom() - 16);
        }
    }
    if (rows_ == 2) {
        // The boundary between the rows, 4 + 80 = 84 px from the top, matching where place() puts
        // the second row.
        const int y = kInfoStripMargin + rowHeight;
        painter.drawLine(kInfoStripMargin + 12, y, width() - kInfoStripMargin - 12, y);
    }
}
