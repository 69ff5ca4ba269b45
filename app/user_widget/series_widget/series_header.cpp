/*
 * Assembles the header from the given options and positions its parts by hand. The constructor
 * stacks a background, a translucent panel and a capsule of actions, and fills the panel with
 * cover, title block and read row. No layout manages the header itself, so resizeEvent() sets the
 * geometry of those three children, and the minimum height has to agree with the margins used
 * there. Without covers there is no background widget and paintEvent() fills in a plain colour
 * instead.
 */
#include "app/user_widget/series_widget/series_header.h"

#include "app/generated/l10n.h"
#include "app/service/series_reading_time.h"
#include "app/ui/library/cover_style_settings.h"
#include "app/user_widget/series_widget/color_blend_background.h"
#include "app/user_widget/series_widget/stacked_image_preview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

bool seriesHeaderShowsReadingTime()
{
    return CoverStyleSettings::text(QStringLiteral("showSeriesReadingTime"), QStringLiteral("false")) == QLatin1String("true");
}

} // namespace

QStringList SeriesHeader::coverPaths(const QList<Book>& books, const QString& appPath)
{
    QStringList paths;
    for (const Book& book : books) {
        // Book 7 becomes appPath + "/image/7.jpg"; whether the file exists is not checked here.
        paths << appPath + QStringLiteral("/image/") + QString::number(book.bookId) + QStringLiteral(".jpg");
    }
    return paths;
}

QList<QColor> SeriesHeader::backgroundColors(const QList<Book>& books)
{
    QList<QColor> colours;
    for (const Book& book : books.mid(0, 3)) {
        // The value is read as ARGB with its alpha kept. Fewer than three books simply give fewer
        // colours.
        colours << QColor::fromRgba(book.themeColorValue);
    }
    return colours;
}

SeriesHeader::SeriesHeader(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("seriesHeader"));
    // A list that is given but empty still counts as given: it leads to the placeholder and does
    // not fall back to the books' own covers.
    const QStringList paths = options_.coverPaths.value_or(coverPaths(options_.books, options_.appPath));
    const QList<QColor> colours = options_.colours.value_or(backgroundColors(options_.books));
    if (!paths.isEmpty()) {
        // Created before the panel and the capsule so that it lies beneath them, as later siblings
        // stack on top.
        background_ = new ColorBlendBackground(colours, ColorBlendBackground::defaultCellSize, 10, 30, this);
        background_->setObjectName(QStringLiteral("seriesHeaderBlend"));
    }
    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("seriesHeaderPanel"));
    panel_->setAttribute(Qt::WA_StyledBackground);
    // Light in both modes, as the capsule below: the buttons beside the read button take
    // the title's ink.
    panel_->setStyleSheet(QStringLiteral("#seriesHeaderPanel { background: rgba(255,255,255,138); border-radius: 12px; }"
                                         "#seriesHeaderPanel QToolButton { color: #424242; }"));
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(16, 20, 16, 20);
    column->setSpacing(20);
    QWidget* cover = nullptr;
    if (!paths.isEmpty()) {
        preview_ = new StackedImagePreview(paths);
        cover = preview_;
    } else {
        auto* placeholder = new QLabel(QStringLiteral("📖"));
        placeholder->setObjectName(QStringLiteral("seriesHeaderPlaceholder"));
        placeholder->setAlignment(Qt::AlignCenter);
        placeholder->setFixedSize(150, 200);
        placeholder->setStyleSheet(QStringLiteral("background: rgba(255,255,255,97); border-radius: 2px; font-size: 54px;"));
        cover = placeholder;
    }
    holder_ = new LongPressMenuHolder(cover);
    // The menu needs both the option and a builder; without a builder the holder is switched off.
    holder_->setEnabled(options_.coverMenuEnabled && static_cast<bool>(options_.coverMenu));
    if (options_.coverMenu) {
        holder_->setItemsBuilder(options_.coverMenu);
    }
    column->addWidget(cover, 0, Qt::AlignHCenter);

    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(8);
    // The caller's selector moves into the panel through the layout, and no title label is made.
    if (options_.subSeriesSelector) {
        titleBlock->addWidget(options_.subSeriesSelector, 0, Qt::AlignHCenter);
    } else {
        auto* title = new QLabel(options_.seriesName);
        title->setObjectName(QStringLiteral("seriesHeaderTitle"));
        QFont font = title->font();
        font.setPixelSize(20);
        font.setBold(true);
        title->setFont(font);
        title->setAlignment(Qt::AlignCenter);
        title->setStyleSheet(QStringLiteral("color: #424242;"));
        titleBlock->addWidget(title);
    }
    // Read once while building, so a changed setting shows only in a new header. When it is off,
    // readingTime_ stays null.
    if (seriesHeaderShowsReadingTime()) {
        auto* time = new QLabel(readingTimeText());
        time->setObjectName(QStringLiteral("seriesReadingTime"));
        QFont font = time->font();
        font.setPixelSize(14);
        time->setFont(font);
        time->setAlignment(Qt::AlignCenter);
        time->setStyleSheet(QStringLiteral("color: #757575;"));
        titleBlock->addWidget(time);
        readingTime_ = time;
    }
    column->addLayout(titleBlock);
    if (options_.readRow) {
        column->addWidget(options_.readRow, 0, Qt::AlignHCenter);
    }

    capsule_ = new QWidget(this);
    capsule_->setObjectName(QStringLiteral("seriesHeaderActions"));
    auto* row = new QHBoxLayout(capsule_);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(4);
    // Adding the buttons to the row makes them children of the capsule, and their order in the
    // list is their order on screen.
    for (QWidget* action : options_.actions) {
        row->addWidget(action);
    }
    capsule_->setAttribute(Qt::WA_StyledBackground);
    // The capsule is white in both modes: its buttons take the title's dark ink, while
    // the menus they open keep the app's colours.
    capsule_->setStyleSheet(QStringLiteral("#seriesHeaderActions { background: rgba(255,255,255,200); border-radius: 20px; }"
                                           "#seriesHeaderActions QToolButton { color: #424242; }"));
    // The 84 above and 20 below are the panel's margins in resizeEvent(); change them together. A
    // panel hint of 400 gives a minimum of 504.
    setMinimumHeight(84 + panel_->sizeHint().height() + 20);
}

QString SeriesHeader::readingTimeText() const
{
    return S::texts().readTime() + QStringLiteral(" · ") + SeriesReadingTime::format(options_.readingSeconds, S::texts());
}

void SeriesHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Null when there were no cover paths.
    if (background_) {
        background_->setGeometry(rect());
    }
    panel_->setGeometry(rect().adjusted(20, 84, -20, -20));
    // The capsule has to take its size first, because its width fixes its position: 120 wide in an
    // 800 wide header puts it at x = 660. It sits in the 84 pixels above the panel.
    capsule_->adjustSize();
    capsule_->move(width() - capsule_->width() - 20, 15);
    capsule_->raise();
}

void SeriesHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!background_) {
        const QList<QColor> colours = options_.colours.value_or(backgroundColors(options_.books));
        QColor plain = colours.isEmpty() ? QColor(255, 255, 255, 61) : colours.front();
        // Replaces whatever alpha the first colour had. The white used when there are no colours
        // already has its own.
        if (!colours.isEmpty()) {
            plain.setAlphaF(0.35f);
        }
        p.fillRect(rect(), plain);
    }
}
