/*
 * Draws a reading list as a clickable card, with a collage of covers above the name and book
 * count, tinted by the list's own colour if it has one. The card works on the copy of the list
 * given at construction, so a changed list needs a new card. Painting works out colours and
 * positions afresh and asks the shared cover cache for images, with a default cover where none is
 * at hand. The cache's ready signal causes a repaint, which picks up covers that have arrived
 * since.
 */
#include "app/ui/library/reading_list_card.h"

#include "app/generated/l10n.h"
#include "app/service/mounted_book_cover_service.h"
#include "app/ui/library/cover_image.h"
#include "app/model/material_color_scheme.h"
#include "app/user_widget/desktop_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

const QImage& defaultListCover()
{
    // Loaded on first use and then shared by all cards. If the file can't be read the image is
    // null, and paintListCoverFilled draws nothing.
    static const QImage image(CoverImageCache::defaultCoverPath());
    return image;
}

void paintListCoverFilled(QPainter& painter, const QRectF& rect, const QImage& image)
{
    // The image size and the scale are divisors below, so empty sizes must stop here.
    if (image.isNull() || rect.isEmpty()) {
        return;
    }
    // Cropped to fill, centred.
    const double scale = std::max(rect.width() / image.width(), rect.height() / image.height());
    // The part of the image that will be seen, in image pixels. A 400 x 400 image in a 100 x 200
    // cell has scale 0.5, so 200 x 400 of it is shown, starting at x = 100.
    const QSizeF shown(rect.width() / scale, rect.height() / scale);
    const QRectF source((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2, shown.width(),
                        shown.height());
    painter.drawImage(rect, image, source);
}

} // namespace

ReadingListCard* ReadingListCard::forList(QString documentsPath, ReadingList list, std::function<void()> onTap,
                                          ReadingListScope scope, bool selected, QWidget* parent)
{
    return new ReadingListCard(std::move(documentsPath), std::move(list), std::move(onTap), scope, selected, parent);
}

ReadingListCard::ReadingListCard(QString documentsPath, ReadingList list, std::function<void()> onTap,
                                 ReadingListScope scope, bool selected, QWidget* parent)
    : QWidget(parent), documentsPath_(std::move(documentsPath)), list_(std::move(list)), onTap_(std::move(onTap)),
      scope_(scope), selected_(selected), covers_(&CoverImageCache::shared())
{
    setObjectName(QStringLiteral("reading-list-card-%1").arg(list_.listId));
    setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setToolTip(list_.name);
    setAccessibleName(list_.name);
    // Sized at once, because the home row reads the height of its first card before any layout has
    // run.
    resize(sizeHint());
    // The cache is shared, so this also fires for covers of other cards; the extra repaint is
    // harmless to the result.
    connect(covers_, &CoverImageCache::ready, this, qOverload<>(&QWidget::update));
}

QSize ReadingListCard::sizeHint() const
{
    return {cardWidth, int(std::round(cardWidth / aspectRatio))};
}

int ReadingListCard::columns(double width)
{
    // Rounds to the nearest count, not down: a width of 600 gives 610 / 174, just over 3.5, and so
    // 4 columns. A width of 0 still gives 1.
    return std::max(1, int(std::lround((width + 10) / 174.0)));
}

// The first cover is large, at the left and centred in height; the others follow in columns of
// two, aligned with its lower edge. For a width and height of 200 the first is 113 x 160.5 at y =
// 19.8, and the second starts at x = 120.9, y = 35.6. A fourth would start at x = 177 and run past
// the card, where the clip in paintEvent cuts it.
QList<QRectF> ReadingListCard::collageRects(double cardWidth, double areaHeight, int covers)
{
    QList<QRectF> rects;
    const int shown = std::min(covers, ReadingList::maxCoverKeys);
    if (shown <= 0) {
        return rects;
    }
    const double b = 0.565 * cardWidth;
    const double c = std::min(1.42 * b, areaHeight);
    const double a = (areaHeight - c) / 2;
    rects.append(QRectF(0, a, b, c));
    const double f = 0.426 * b;
    const double h = 0.426 * c;
    const double m = 0.07 * b;
    for (int i = 1; i < shown; ++i) {
        const int column = (i - 1) / 2;
        const int row = (i - 1) % 2;
        rects.append(QRectF(b + m + column * (f + m), a + c - 2 * h - m + row * (m + h), f, h));
    }
    return rects;
}

std::optional<QString> ReadingListCard::coverPath(const QString& documentsPath, const ReadingListScope& scope,
                                                  const QString& key)
{
    // The two scopes use different keys. A stream key is looked up among the cached covers; a
    // local key must be a number, so 42 becomes /image/42.jpg under the documents path. Whether
    // that file exists is not checked here.
    if (scope.isStream()) {
        return MountedBookCoverService::findCachedCover(documentsPath, key);
    }
    bool numeric = false;
    key.toLongLong(&numeric);
    if (!numeric || documentsPath.isEmpty()) {
        return std::nullopt;
    }
    return documentsPath + QStringLiteral("/image/") + key + QStringLiteral(".jpg");
}

QString ReadingListCard::countText() const
{
    return list_.bookCount == 1 ? S::texts().listBookCountOne() : S::texts().listBookCount(list_.bookCount);
}

ReadingListCard::Colors ReadingListCard::colors() const
{
    const ColorScheme app = DesktopTheme::of(this);
    if (!list_.themeColor) {
        const QColor highest = DesktopTheme::roleOr(app, QStringLiteral("surfaceContainerHighest"), QStringLiteral("surface"));
        return {highest, app.onSurface(),
                selected_ ? app.primary() : DesktopTheme::roleOr(app, QStringLiteral("outlineVariant"), QStringLiteral("outline"))};
    }
    // The cast keeps the low 32 bits, so a negative stored value works too. The seed is then
    // rebuilt from red, green and blue alone, which drops the alpha: 0x00336699 still gives an
    // opaque 51, 102, 153.
    const QColor seed = QColor::fromRgba(QRgb(quint32(*list_.themeColor)));
    const ColorScheme tinted = MaterialColorScheme::fromSeed(QColor(seed.red(), seed.green(), seed.blue()), app.brightness());
    // A tinted card that is not selected has a transparent border, while an untinted one keeps a
    // thin outline colour.
    return {DesktopTheme::roleOr(tinted, QStringLiteral("primaryContainer"), QStringLiteral("primary")),
            DesktopTheme::roleOr(tinted, QStringLiteral("onPrimaryContainer"), QStringLiteral("onPrimary")),
            selected_ ? tinted.primary() : QColor(Qt::transparent)};
}

QColor ReadingListCard::backgroundColor() const
{
    return colors().background;
}

QColor ReadingListCard::borderColor() const
{
    return colors().border;
}

void ReadingListCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const Colors tone = colors();
    // Inset by 1 because the border pen is 2 wide and runs along the middle of this path, so its
    // outer half still fits in the widget.
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath clip;
    clip.addRoundedRect(frame, 8, 8);
    painter.fillPath(clip, tone.background);
    painter.save();
    painter.setClipPath(clip);

    const double w = width();
    const double x = 0.06 * w;
    QFont nameFont = font();
    nameFont.setPixelSize(16);
    nameFont.setWeight(QFont::DemiBold);
    QFont countFont = font();
    countFont.setPixelSize(12);
    const QFontMetricsF nameMetrics(nameFont);
    const QFontMetricsF countMetrics(countFont);
    const double textHeight = 2 * x + nameMetrics.height() + 2 + countMetrics.height() + 1.5 * x;
    // Reaches the right edge, without a margin, so the collage can run up to it. Its lower end
    // lies 2 * x above the name, which is 24 on a card 200 wide. On a very low card the height
    // stops at 0 instead of going negative.
    const QRectF area(x, 2 * x, w - x, std::max(0.0, height() - textHeight - 2 * x));

    if (list_.coverKeys.isEmpty()) {
        QColor icon = tone.text;
        icon.setAlphaF(0.7);
        QFont glyph = font();
        glyph.setPixelSize(42);
        painter.setFont(glyph);
        painter.setPen(icon);
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("📖"));
    } else {
        const QList<QRectF> rects = collageRects(w, area.height(), int(list_.coverKeys.size()));
        const qreal ratio = devicePixelRatioF();
        for (int i = 0; i < rects.size(); ++i) {
            const QRectF cell = rects[i].translated(area.topLeft());
            const std::optional<QString> path = coverPath(documentsPath_, scope_, list_.coverKeys[i]);
            QImage image;
            if (path) {
                // Asked for in device pixels and rounded up: a cell 48.1 wide at ratio 1.5 needs
                // 73.
                const QSize pixels(int(std::ceil(cell.width() * ratio)), int(std::ceil(cell.height() * ratio)));
                // The scope is part of the cache key, so equal cover keys of two scopes don't
                // share an image.
                image = covers_->cover(QStringLiteral("reading-list:%1:%2").arg(scope_.key(), list_.coverKeys[i]), *path, pixels);
            }
            QPainterPath rounded;
            rounded.addRoundedRect(cell, 4, 4);
            painter.save();
            // Intersecting keeps the card's rounded clip in force. The save and restore around it
            // matter as well: without them the clips would add up and the next cover would fall
            // outside.
            painter.setClipPath(rounded, Qt::IntersectClip);
            paintListCoverFilled(painter, cell, image.isNull() ? defaultListCover() : image);
            painter.restore();
        }
    }

    // Placed from the bottom edge upwards, with the same terms as textHeight; the count line then
    // hangs 2 below it.
    const QRectF nameRect(x, height() - 1.5 * x - countMetrics.height() - 2 - nameMetrics.height(), w - 2 * x,
                          nameMetrics.height());
    painter.setFont(nameFont);
    painter.setPen(tone.text);
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(list_.name, Qt::ElideRight, nameRect.width()));
    QColor muted = tone.text;
    muted.setAlphaF(0.8);
    painter.setFont(countFont);
    painter.setPen(muted);
    const QRectF countRect(x, nameRect.bottom() + 2, w - 2 * x, countMetrics.height());
    painter.drawText(countRect, Qt::AlignLeft | Qt::AlignVCenter,
                     countMetrics.elidedText(countText(), Qt::ElideRight, countRect.width()));
    // The clip must be gone before the border is drawn, or it would cut off the outer half of the
    // line.
    painter.restore();
    painter.setPen(QPen(tone.border, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(clip);
}

void ReadingListCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the card does nothing, so a press can be called off by dragging away. The
    // test of onTap_ is needed because calling an empty std::function throws.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        onTap_();
    }
}
