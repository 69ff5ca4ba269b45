#include "app/user_page/stream_series_page_parts.h"

#include "app/user_widget/default_modal_bottom_sheet.h"

#include <QListWidget>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace StreamSeriesPageParts {

QIcon tileIcon(const std::optional<QString>& coverPath, qint64 readPercent, bool read)
{
    QPixmap canvas(tileWidth, int(tileWidth * 1.4));
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect box = canvas.rect();
    QPixmap cover;
    if (coverPath && cover.load(*coverPath)) {
        painter.drawPixmap(box, cover.scaled(box.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    } else {
        painter.fillRect(box, QColor(0x90, 0xa4, 0xae));
    }
    const double fraction = read ? 1.0 : std::clamp(double(readPercent) / 100.0, 0.0, 1.0);
    if (fraction > 0) {
        painter.fillRect(QRect(0, box.height() - 5, int(box.width() * fraction), 5), QColor(0x43, 0xa0, 0x47));
    }
    return QIcon(canvas);
}

QListWidget* grid(const QString& objectName)
{
    auto* list = new QListWidget;
    list->setObjectName(objectName);
    list->setViewMode(QListView::IconMode);
    list->setResizeMode(QListView::Adjust);
    list->setMovement(QListView::Static);
    list->setWordWrap(true);
    list->setIconSize(QSize(tileWidth, int(tileWidth * 1.4)));
    list->setGridSize(QSize(tileWidth + 12, tileHeight + 12));
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFrameShape(QFrame::NoFrame);
    return list;
}

QWidget* padded(QListWidget* grid)
{
    auto* frame = new QWidget;
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(12, 10, 12, 20);
    layout->addWidget(grid);
    return frame;
}

QToolButton* toolButton(const QString& name, const QString& text, const QString& tip)
{
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setFixedSize(36, 36);
    return button;
}

QCoro::Task<> openSheet(QPointer<QWidget> context, std::function<QWidget*()> makePage)
{
    if (!context) {
        co_return;
    }
    DefaultModalBottomSheet::Options sheet;
    sheet.context = context;
    sheet.heightFactor = 0.9;
    sheet.showHeader = false;
    sheet.builder = std::move(makePage);
    co_await DefaultModalBottomSheet::show(sheet);
}

} // namespace StreamSeriesPageParts
