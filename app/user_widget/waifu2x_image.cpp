/*
 * Lays an enhanced picture over a comic page and keeps it matched to the page's current inputs.
 * setInputs() decides whether anything relevant changed; tryEnhance() then looks for a decoded
 * picture, next for a cached one to decode, and last starts a delayed enhancement. Each attempt
 * takes a new requestId_, and the coroutines compare it before touching the view, so late answers
 * to earlier attempts are dropped. The badge lives in an overlay beside the view, while
 * paintEvent() draws the picture through the page's own geometry.
 */
#include "app/user_widget/waifu2x_image.h"

#include "app/generated/l10n.h"
#include "app/service/image_enhancement/waifu2x_service.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/read_widget/comic_page_image.h"
#include "app/user_widget/read_widget/physical_pixel_page_bounds.h"
#include "app/user_widget/read_widget/physical_pixel_page_corner_overlay.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace {

// The badge: a rounded box with a sparkle, telling that the page is being enhanced.
class EnhancementBadge : public QWidget {
public:
    explicit EnhancementBadge(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("waifu2x_processing"));
        setToolTip(S::texts().waifu2xEnhance());
        setFixedSize(Waifu2xImage::kBadgeSide, Waifu2xImage::kBadgeSide);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        Waifu2xImage::paintBadge(painter, rect(), this);
    }
};

} // namespace

void Waifu2xImage::paintBadge(QPainter& painter, const QRect& box, const QWidget* themed)
{
    const ColorScheme scheme = DesktopTheme::of(themed);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(DesktopTheme::roleOr(scheme, QStringLiteral("surfaceContainerHighest"), QStringLiteral("surface")));
    painter.drawRoundedRect(box, 4, 4);
    painter.setBrush(scheme.primary());
    // A large four-pointed star and two small ones, in the 16 px icon box.
    const QPointF origin = box.topLeft() + QPointF(4, 4);
    // Each side is a curve pulled towards the centre by a control point at 0.28 of the radius. The
    // large star, radius 6.5 around (7, 9), has its control points 1.82 off the centre on both
    // axes and spans x from 0.5 to 13.5.
    const auto star = [&painter, origin](QPointF centre, double radius) {
        centre += origin;
        QPainterPath path;
        const double waist = radius * 0.28;
        path.moveTo(centre + QPointF(0, -radius));
        path.quadTo(centre + QPointF(waist, -waist), centre + QPointF(radius, 0));
        path.quadTo(centre + QPointF(waist, waist), centre + QPointF(0, radius));
        path.quadTo(centre + QPointF(-waist, waist), centre + QPointF(-radius, 0));
        path.quadTo(centre + QPointF(-waist, -waist), centre + QPointF(0, -radius));
        painter.drawPath(path);
    };
    star({7, 9}, 6.5);
    star({3.5, 3.5}, 3);
    star({13, 3}, 2.5);
    painter.restore();
}

QWidget* Waifu2xImage::createBadge()
{
    return new EnhancementBadge(nullptr);
}

Waifu2xImage::Waifu2xImage(ComicPageImage* page)
    : QWidget(page), page_(page), startTimer_(new QTimer(this)), badge_(createBadge()),
      // A sibling over the page, not a child of this view: the view lets every pointer
      // event through to the page, the badge must still show its tooltip.
      overlay_(new PhysicalPixelPageCornerOverlay(badge_, page))
{
    setObjectName(QStringLiteral("waifu2x_img"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    startTimer_->setSingleShot(true);
    overlay_->hide();
    setGeometry(page->rect());
    // Resizes of the page reach the view through this filter.
    page->installEventFilter(this);
    // The page's picture or trim changing moves where the copy is drawn.
    connect(page, &ComicPageImage::ready, this, qOverload<>(&QWidget::update));
}

Waifu2xImage::~Waifu2xImage()
{
    startTimer_->stop();
    // The overlay is the page's child, so it would outlive this view; the guarded pointer is null
    // if the page deleted it first.
    delete overlay_.data();
}

bool Waifu2xImage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == page_ && event->type() == QEvent::Resize) {
        setGeometry(page_->rect());
        if (overlay_ && !overlay_->frame()) {
            overlay_->move(page_->width() - PhysicalPixelPageBounds::kCornerInset - overlay_->width(),
                           PhysicalPixelPageBounds::kCornerInset);
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString Waifu2xImage::currentKey() const
{
    // Byte input uses sourceKey even when it is empty. A path without a sourceKey gets a prefix,
    // so /a/1.png becomes waifu2x:/a/1.png.
    if (inputs_.imageBytes || !inputs_.sourceKey.isEmpty()) {
        return inputs_.sourceKey;
    }
    return QStringLiteral("waifu2x:") + inputs_.imagePath.value_or(QString());
}

void Waifu2xImage::setInputs(const Inputs& next)
{
    const Inputs old = inputs_;
    inputs_ = next;
    if (!created_) {
        created_ = true;
        tryEnhance();
        return;
    }
    // Byte arrays are compared by buffer address, which avoids reading whole pages. Copies sharing
    // one buffer count as equal, while equal bytes in another buffer count as a change and cause a
    // new attempt.
    const bool sourceChanged = next.imageBytes ? (!old.imageBytes || old.imageBytes->constData() != next.imageBytes->constData())
                                               : (old.imageBytes || old.imagePath != next.imagePath);
    // The key need not change with the method, so tryEnhance() could leave the old method's
    // picture on screen.
    if (old.method != next.method) {
        showEnhanced(QImage());
    }
    const bool same = !sourceChanged && old.sourceKey == next.sourceKey && old.method == next.method &&
                      old.isScrollMode == next.isScrollMode && old.waifu2xActive == next.waifu2xActive;
    // Unchanged inputs are skipped in two cases: active with the same generation, or inactive with
    // a picture already shown. Inactive without a picture goes on, since a result may have been
    // cached in the meantime.
    if (same && (next.waifu2xActive || !enhanced_.isNull()) && (old.generation == next.generation || !next.waifu2xActive)) {
        return;
    }
    tryEnhance();
}

void Waifu2xImage::setProcessing(bool on)
{
    processing_ = on;
    if (overlay_) {
        overlay_->setVisible(on);
        overlay_->raise();
    }
}

void Waifu2xImage::showEnhanced(QImage image)
{
    enhanced_ = std::move(image);
    update();
}

void Waifu2xImage::tryEnhance()
{
    const QString key = currentKey();
    // Taken even when the cache answers below, so work from an earlier attempt can no longer
    // deliver.
    const int id = ++requestId_;
    const int generation = inputs_.generation;
    startTimer_->stop();
    // Each delayed attempt connects a new lambda, so the old one has to go or both would run on
    // the next timeout.
    startTimer_->disconnect();
    if (key != lastKey_) {
        showEnhanced(QImage());
    }
    lastKey_ = key;
    if (QImage cached = Waifu2xService::getDecodedFromCache(key, inputs_.method); !cached.isNull()) {
        showEnhanced(std::move(cached));
        setProcessing(false);
        return;
    }
    if (Waifu2xService::hasCachedResult(key, inputs_.method)) {
        setProcessing(false);
        loadCachedImage(key, id);
        return;
    }
    // Nothing cached and not active: a picture already shown for this key stays.
    if (!inputs_.waifu2xActive) {
        setProcessing(false);
        return;
    }
    showEnhanced(QImage());
    setProcessing(true);
    // Pages only flipped or scrolled past never reach the queue.
    connect(startTimer_, &QTimer::timeout, this, [this, key, id, generation] {
        // Tested when the delay ends, as the inputs or the visibility may have changed since it
        // started.
        if (requestId_ == id && isVisible()) {
            startEnhance(key, id, generation);
        }
    });
    startTimer_->start(Waifu2xService::startDelay(inputs_.isScrollMode));
}

void Waifu2xImage::startEnhance(QString key, int id, int generation)
{
    QPointer<Waifu2xImage> self(this);
    const Inputs inputs = inputs_;
    // The lambda captures nothing and takes its state as parameters, which are kept in the
    // coroutine's frame. Captures would die with the temporary lambda at the end of this
    // statement, while the coroutine may still be suspended.
    [](QPointer<Waifu2xImage> view, Inputs in, QString k, int request, int gen) -> QCoro::Task<> {
        try {
            QImage result;
            if (in.imageBytes) {
                result = co_await Waifu2xService::enhanceImageFromBytes(*in.imageBytes, k, gen, in.method);
            } else {
                result = co_await Waifu2xService::enhanceImageFromSource(in.imagePath.value_or(QString()), k, gen, in.method);
            }
            if (view && view->lastKey_ == k && view->requestId_ == request) {
                // An empty result just removes the badge and leaves the source visible.
                if (!result.isNull()) {
                    view->showEnhanced(std::move(result));
                }
                view->setProcessing(false);
            }
        } catch (...) {
            // The error is not reported; if a newer request has taken over, its badge is left
            // alone.
            if (view && view->requestId_ == request) {
                view->setProcessing(false);
            }
        }
    }(self, inputs, std::move(key), id, generation);
}

void Waifu2xImage::loadCachedImage(QString key, int id)
{
    QPointer<Waifu2xImage> self(this);
    [](QPointer<Waifu2xImage> view, QString k, ImageEnhancementMethod method, int request) -> QCoro::Task<> {
        try {
            QImage image = co_await Waifu2xService::decodeCachedImage(k, method);
            // The badge is not touched here: tryEnhance() has already turned it off.
            if (view && view->requestId_ == request && !image.isNull()) {
                view->showEnhanced(std::move(image));
            }
        } catch (...) {
            reportBackgroundError(QStringLiteral("Image enhancement"),
                                  QStringLiteral("decoding cached image: ") + errorText(std::current_exception()));
        }
    }(self, std::move(key), inputs_.method, id);
}

void Waifu2xImage::paintEvent(QPaintEvent*)
{
    if (enhanced_.isNull() || !page_ || page_->isBlank()) {
        return;
    }
    const QRectF target = page_->pictureRect();
    if (target.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    page_->paintThroughEffects(painter, target, enhanced_, page_->shownPart(enhanced_.size()), effectCache_);
}
