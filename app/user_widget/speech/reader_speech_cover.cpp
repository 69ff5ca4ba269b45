/*
 * Decodes a cover and paints it centred in the widget. setCoverPath decodes at once, while a
 * widget that was never given a path loads the default cover in its first paintEvent; loaded_
 * tells the two cases apart.
 */
#include "app/user_widget/speech/reader_speech_cover.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

ReaderSpeechCover::ReaderSpeechCover(Fit fit, double radius, QWidget* parent)
    : QWidget(parent), fit_(fit), radius_(radius)
{
    // Clicks pass through to the widget the cover lies on.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QImage ReaderSpeechCover::load(const std::optional<QString>& path)
{
    if (path && !path->isEmpty()) {
        QImageReader reader(*path);
        reader.setAutoTransform(true);
        // A cover never needs more than a screenful.
        const QSize size = reader.size();
        // The size is asked for before decoding, so a large image is scaled while it is read: 4096
        // by 3072 becomes 2048 by 1536. Smaller images keep their size, and an unknown size means
        // a full decode.
        if (size.isValid() && (size.width() > 2048 || size.height() > 2048)) {
            reader.setScaledSize(size.scaled(2048, 2048, Qt::KeepAspectRatio));
        }
        QImage image = reader.read();
        if (!image.isNull()) {
            return image;
        }
    }
    return QImage(QStringLiteral(":/assets/book_cover.jpg"));
}

void ReaderSpeechCover::setCoverPath(const std::optional<QString>& path)
{
    // loaded_ is tested as well because path_ starts empty: a first call without a path must still
    // load the default.
    if (loaded_ && path == path_) {
        return;
    }
    path_ = path;
    image_ = load(path);
    loaded_ = true;
    update();
}

void ReaderSpeechCover::paintEvent(QPaintEvent*)
{
    if (!loaded_) {
        image_ = load(path_);
        loaded_ = true;
    }
    if (image_.isNull() || width() <= 0 || height() <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF box = size();
    QSizeF drawn = QSizeF(image_.size()).scaled(box, fit_ == Fit::cover ? Qt::KeepAspectRatioByExpanding
                                                                        : Qt::KeepAspectRatio);
    // An image of 600 by 900 in a box of 40 by 40 is drawn at 40 by 60 from y = -10 for cover, and
    // at about 26.7 by 40 from x = 6.7 for contain.
    const QRectF target((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2, drawn.width(),
                        drawn.height());
    const QRectF clipRect = fit_ == Fit::cover ? QRectF(QPointF(0, 0), box) : target;
    QPainterPath clip;
    clip.addRoundedRect(clipRect, radius_, radius_);
    painter.setClipPath(clip);
    painter.drawImage(target, image_);
}
