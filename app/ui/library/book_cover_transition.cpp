#include "app/ui/library/book_cover_transition.h"

#include "app/ui/library/cover_image.h"

#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QVariantAnimation>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace {

QHash<QString, BookCoverTransition::End>& ends()
{
    static QHash<QString, BookCoverTransition::End> registry;
    return registry;
}

// The details stand in until their page marks its own cover: the cover at the size a
// details header shows it, in the middle of the window.
QRect standInTarget(const QWidget* window, QSize picture)
{
    const QRect area = window->rect();
    const double ratio = picture.isEmpty() ? 5.0 / 7.0 : double(picture.width()) / picture.height();
    const int height = std::max(1, int(area.height() * 0.45));
    const int width = std::max(1, int(height * ratio));
    const QRect local(area.center().x() - width / 2, area.center().y() - height / 2, width, height);
    return QRect(window->mapToGlobal(local.topLeft()), local.size());
}

} // namespace

BookCoverTransition BookCoverTransition::localBook(const QObject* page, qint64 bookId)
{
    return {QStringLiteral("%1|local|%2").arg(quintptr(page), 0, 16).arg(bookId)};
}

void BookCoverTransition::wrap(End end) const
{
    ends().insert(tag, std::move(end));
}

std::optional<BookCoverTransition::End> BookCoverTransition::endOf(const QString& tag)
{
    auto found = ends().find(tag);
    if (found == ends().end()) {
        return std::nullopt;
    }
    if (!found->owner) {
        ends().erase(found);
        return std::nullopt;
    }
    return *found;
}

QEasingCurve BookCoverTransition::curve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.4, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
    return curve;
}

BookCoverTransition::Opacities BookCoverTransition::crossFade(double t)
{
    const double u = std::clamp((t - 0.15) / 0.7, 0.0, 1.0);
    return {1.0 - std::max(0.0, (u - 0.5) / 0.5), std::min(1.0, u / 0.5)};
}

QCoro::Task<bool> BookCoverTransition::show(QPointer<QWidget> context, QString coverPath,
                                            std::optional<BookCoverTransition> transition, std::function<void()> open)
{
    // The leaving end is taken now: the page under the details may change meanwhile.
    const std::optional<End> leaving = transition ? endOf(transition->tag) : std::nullopt;
    QRect from;
    QImage leavingPicture;
    if (leaving) {
        from = leaving->globalRect();
        leavingPicture = leaving->snapshot();
    }
    CoverResampledImage request;
    request.source = CoverFileImage{coverPath, QStringLiteral("details")};
    request.decodeSize = CoverDecodeSize{600, 840};
    request.fit = CoverFit::contain;
    const bool exists = !coverPath.isEmpty() && QFileInfo::exists(coverPath);
    QFuture<QImage> loading = QtConcurrent::run([request, exists]() {
        QImage picture = exists ? CoverImageCache::decode(request) : QImage();
        if (picture.isNull()) {
            CoverResampledImage fallback = request;
            fallback.source = CoverFileImage{CoverImageCache::defaultCoverPath(), QStringLiteral("default")};
            picture = CoverImageCache::decode(fallback);
        }
        return picture;
    });
    const QImage arriving = co_await loading;
    if (!context) {
        co_return false;
    }
    const QPointer<QWidget> window = context->window();
    if (open) {
        open();
    }
    if (!leaving || from.isEmpty() || !window) {
        co_return true;
    }
    // The details mark their cover with the same tag as they are built.
    const std::optional<End> target = endOf(transition->tag);
    QRect to;
    QImage arrivingPicture = arriving;
    if (target && target->owner != leaving->owner) {
        to = target->globalRect();
        arrivingPicture = target->snapshot();
    } else {
        to = standInTarget(window, arriving.size());
    }
    new BookCoverFlight(window, from, leavingPicture, to, arrivingPicture, showDuration);
    co_return true;
}

BookCoverFlight::BookCoverFlight(QWidget* window, QRect from, QImage leaving, QRect to, QImage arriving,
                                 int durationMs)
    : QWidget(window), from_(QRectF(window->mapFromGlobal(from.topLeft()), from.size())),
      to_(QRectF(window->mapFromGlobal(to.topLeft()), to.size())), leaving_(std::move(leaving)),
      arriving_(std::move(arriving)), animation_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("bookCoverFlight"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(window->rect());
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(durationMs);
    animation_->setEasingCurve(BookCoverTransition::curve());
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        t_ = value.toDouble();
        raise();
        update();
    });
    connect(animation_, &QVariantAnimation::finished, this, &QObject::deleteLater);
    show();
    raise();
    animation_->start();
}

QRectF BookCoverFlight::rectAt(const QRectF& from, const QRectF& to, double t)
{
    return {from.left() + (to.left() - from.left()) * t, from.top() + (to.top() - from.top()) * t,
            from.width() + (to.width() - from.width()) * t, from.height() + (to.height() - from.height()) * t};
}

void BookCoverFlight::jumpTo(int ms)
{
    animation_->setCurrentTime(ms);
}

void BookCoverFlight::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF rect = rectAt(from_, to_, t_);
    // The fade follows the flight's progress in time, not its eased position.
    const double linear = animation_->duration() > 0 ? double(animation_->currentTime()) / animation_->duration() : 1;
    const BookCoverTransition::Opacities fade = BookCoverTransition::crossFade(linear);
    if (fade.leaving > 0 && !leaving_.isNull()) {
        painter.setOpacity(fade.leaving);
        painter.drawImage(rect, leaving_);
    }
    if (fade.arriving > 0 && !arriving_.isNull()) {
        painter.setOpacity(fade.arriving);
        painter.drawImage(rect, arriving_);
    }
}
