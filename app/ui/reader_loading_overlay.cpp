/*
 * Paints a cover, a title and a turning arc over its area, all at the opacity of one fade.
 * `setShown` starts or stops the spinner timer and sends the fade to its new end; fade steps and
 * timer ticks then ask for repaints. The column is laid out in fixed units, 300 wide, and scaled
 * to the widget. `coverRect` gives the same cover place in widget coordinates, for decoding a
 * cover at the size it is drawn.
 */
#include "app/ui/reader_loading_overlay.h"

#include "app/model/stream_book.h"
#include "app/service/mounted_book_cover_service.h"
#include "platform/animation_controller.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

ReaderLoadingOverlay::ReaderLoadingOverlay(QString coverPath, QString title, QWidget* parent)
    : QWidget(parent),
      coverPath_(std::move(coverPath)),
      title_(std::move(title)),
      fade_(new AnimationController(std::chrono::milliseconds(fadeMs), nullptr, this))
{
    setObjectName(QStringLiteral("reader-loading-overlay"));
    if (!coverPath_.isEmpty()) {
        cover_.load(coverPath_);
    }
    // Set before the connection is made, so the handler does not run for it; full opacity matches
    // `shown_`, which starts true.
    fade_->setValue(1.0);
    connect(fade_, &AnimationController::valueChanged, this, [this](double value) {
        // Hides the widget once the fade reaches 0. The test of `shown_` keeps it visible when a
        // new fade in starts from 0.
        setVisible(value > 0.0 || shown_);
        update();
    });
    spin_.setInterval(50);
    connect(&spin_, &QTimer::timeout, this, [this] {
        // 36 steps of 10 degrees, one each 50 ms: a turn takes 1.8 seconds.
        spinStep_ = (spinStep_ + 1) % 36;
        update();
    });
    spin_.start();
}

QString ReaderLoadingOverlay::coverFor(const QString& documentsPath, qint64 bookId,
                                       const std::optional<StreamBook>& streamBook,
                                       const std::optional<QString>& coverPath)
{
    // A stream book does not fall through to the choices below: without a cached cover the path is
    // empty and the constructor loads nothing.
    if (streamBook) {
        // A synced unique id is outside input: only a real key names a cover file.
        return MountedBookCoverService::findCachedCover(documentsPath, streamBook->uniqueId).value_or(QString());
    }
    if (coverPath && !coverPath->isEmpty()) {
        return *coverPath;
    }
    // Book 7 gives `/image/7.jpg` under the documents path. The file need not exist, since a
    // failed load leaves the plain cover.
    return documentsPath + QStringLiteral("/image/") + QString::number(bookId) + QStringLiteral(".jpg");
}

ReaderLoadingOverlay* ReaderLoadingOverlay::forBook(const QString& documentsPath, qint64 bookId,
                                                    const std::optional<StreamBook>& streamBook, const QString& title,
                                                    const std::optional<QString>& coverPath, QWidget* parent)
{
    // Owned by `parent`; without one the caller has to delete it.
    return new ReaderLoadingOverlay(coverFor(documentsPath, bookId, streamBook, coverPath), title, parent);
}

double ReaderLoadingOverlay::opacity() const
{
    return fade_->value();
}

void ReaderLoadingOverlay::setShown(bool shown)
{
    // A repeated call must not start the fade again.
    if (shown == shown_) {
        return;
    }
    shown_ = shown;
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    if (shown) {
        spin_.start();
        // Needed at once because a finished fade out has hidden the widget. Hiding is left to the
        // fade's handler, as doing it here would cut the fade short.
        setVisible(true);
    } else {
        spin_.stop();
    }
    fade_->animateTo(shown ? 1.0 : 0.0, std::chrono::milliseconds(fadeMs));
}

namespace {

// Cover 200 x 300, 50 px, the title (two lines), 50 px, the 50 px spinner.
constexpr double kColumnHeight = 300 + 50 + 48 + 50 + 50;
// Covers are stored a few hundred pixels tall; anything under this is no cover to enlarge.
constexpr int kSmallestCover = 64;

} // namespace

void ReaderLoadingOverlay::setCoverImage(QImage cover)
{
    cover_ = std::move(cover);
    update();
}

// The column with a small margin takes 320 by 498 units. A widget 160 wide gives 0.5 if its height
// allows; a large one stays at 1.
double ReaderLoadingOverlay::contentScale() const
{
    // Scaled down to fit a small page.
    return qMin(1.0, qMin(width() / 320.0, height() / kColumnHeight));
}

// Must follow the transform in `paintEvent`. At 800 x 600 the scale is 1, the column starts at
// (250, 51) and the cover at (300, 51).
QRectF ReaderLoadingOverlay::coverRect() const
{
    const double scale = contentScale();
    const QPointF origin(width() / 2.0 - 150 * scale, height() / 2.0 - kColumnHeight / 2 * scale);
    return QRectF(origin + QPointF(50 * scale, 0), QSizeF(200 * scale, 300 * scale));
}

QSize ReaderLoadingOverlay::coverPixelSize() const
{
    const QSizeF size = coverRect().size() * devicePixelRatioF();
    // At least 1 x 1, so a widget without a size yet still gives a valid size to decode at.
    return QSize(qMax(1, qRound(size.width())), qMax(1, qRound(size.height())));
}

void ReaderLoadingOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(fade_->value());
    painter.fillRect(rect(), palette().color(QPalette::Base));

    const double columnHeight = kColumnHeight;
    const double scale = contentScale();
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale, scale);
    // Applied after the scaling, so it is measured in column units and brings the middle of the
    // column to the middle of the widget.
    painter.translate(-150, -columnHeight / 2);
    const QRectF coverRect(50, 0, 200, 300);
    QPainterPath rounded;
    rounded.addRoundedRect(coverRect, 5, 5);
    // The rounded clip must end with the cover: without the matching restore it would cut off
    // title and spinner.
    painter.save();
    painter.setClipPath(rounded);
    // A picture far smaller than the cover place (a file icon, a thumbnail of a thumbnail)
    // sits at its own size on the plain ground rather than blown up into a blur.
    const bool tiny = !cover_.isNull() && qMax(cover_.width(), cover_.height()) < kSmallestCover;
    if (!cover_.isNull() && !tiny) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(coverRect, cover_);
    } else {
        painter.fillRect(coverRect, palette().color(QPalette::Mid));
        if (tiny) {
            const QSizeF own = QSizeF(cover_.size()) / cover_.devicePixelRatioF();
            painter.drawImage(QRectF(coverRect.center() - QPointF(own.width() / 2, own.height() / 2), own), cover_);
        }
    }
    painter.restore();
    QFont font = painter.font();
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::Text));
    const QRectF titleRect(0, 350, 300, 48);
    const QFontMetricsF metrics(font);
    QString text = title_;
    // Two lines of 300 hold at most 600, and wrapping at words loses some of that, so longer
    // titles are cut to 580.
    if (metrics.horizontalAdvance(text) > 600) {
        text = metrics.elidedText(text, Qt::ElideRight, 580);
    }
    painter.drawText(titleRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
    QPen pen(palette().color(QPalette::Highlight), 4);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negative start
    // turns the arc clockwise: step 9 starts at -1440, or -90 degrees. With the pen 4 wide, the 46
    // unit box fills 50.
    painter.drawArc(QRectF(127, 448, 46, 46), -spinStep_ * 10 * 16, 270 * 16);
}
