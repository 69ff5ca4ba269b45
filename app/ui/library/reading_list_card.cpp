#include "app/ui/library/reading_list_card.h"

#include "app/generated/l10n.h"
#include "app/model/book.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/library_cover_grid.h"
#include "app/ui/library/library_cover_painter.h"
#include "app/user_widget/desktop_theme.h"

#include <QDir>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

constexpr int kTextHeight = 44;

} // namespace

ReadingListCard* ReadingListCard::forList(QString documentsPath, ReadingList list, std::function<void()> onTap,
                                          ReadingListScope scope, QWidget* parent)
{
    return new ReadingListCard(std::move(documentsPath), std::move(list), std::move(onTap), scope, parent);
}

ReadingListCard::ReadingListCard(QString documentsPath, ReadingList list, std::function<void()> onTap,
                                 ReadingListScope scope, QWidget* parent)
    : QWidget(parent), documentsPath_(std::move(documentsPath)), list_(std::move(list)), onTap_(std::move(onTap)),
      scope_(scope), covers_(&CoverImageCache::shared())
{
    setObjectName(QStringLiteral("reading-list-card-%1").arg(list_.id));
    setCursor(Qt::PointingHandCursor);
    setToolTip(list_.name);
    setFixedSize(cardWidth, int(std::round(cardWidth / LibraryCoverGrid::childAspectRatio)) + kTextHeight);
    connect(covers_, &CoverImageCache::ready, this, qOverload<>(&QWidget::update));
}

QString ReadingListCard::countText() const
{
    return QStringLiteral("%1 %2").arg(list_.bookCount).arg(S::texts().books());
}

void ReadingListCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = DesktopTheme::of(this);
    const QRectF area(4, 4, width() - 8, height() - kTextHeight - 8);
    const int shown = std::min<int>(fannedCovers, int(list_.books.size()));
    if (shown == 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(scheme.role(QStringLiteral("surfaceContainerHighest")));
        painter.drawRoundedRect(area, 8, 8);
    }
    // The first book lies on top, the others peek out to its right.
    const double coverWidth = area.height() * 0.7;
    const double step = shown > 1 ? (area.width() - coverWidth) / (shown - 1) : 0;
    for (int i = shown - 1; i >= 0; --i) {
        const Book book = Book::fromMap(list_.books[i]);
        const QRectF rect(area.left() + step * i, area.top() + 6 * i, coverWidth, area.height() - 12 * i);
        const QString path = QDir(documentsPath_).filePath(QStringLiteral("image/%1.jpg").arg(book.bookId));
        const qreal ratio = devicePixelRatioF();
        const QSize pixels(int(std::round(rect.width() * ratio)), int(std::round(rect.height() * ratio)));
        const QImage image = documentsPath_.isEmpty() || scope_.mountId
                                 ? QImage()
                                 : covers_->cover(QStringLiteral("reading-list-%1-%2").arg(list_.id).arg(book.bookId),
                                                  path, pixels);
        const QColor fill = QColor::fromRgba(book.themeColorValue);
        LibraryCoverPainter::paintCover(painter, rect, image, book.name,
                                        fill.alpha() == 0 ? QColor(0x88, 0x88, 0x88) : fill);
    }
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(scheme.onSurface());
    const QRectF nameRect(4, height() - kTextHeight, width() - 8, kTextHeight / 2.0);
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(bold).elidedText(list_.name, Qt::ElideRight, int(nameRect.width())));
    painter.setFont(font());
    painter.setPen(scheme.role(QStringLiteral("onSurfaceVariant")));
    painter.drawText(nameRect.translated(0, kTextHeight / 2.0), Qt::AlignLeft | Qt::AlignVCenter, countText());
}

void ReadingListCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        onTap_();
    }
}
