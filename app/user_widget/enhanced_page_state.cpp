/*
 * Supplies the enhanced image for one page along with a processing flag. setInputs() and
 * setShown() lead to attempt(), which takes a decoded cached copy at once, starts decoding a
 * stored one, or for an active page waits on a timer before calling enhance_. Each attempt draws a
 * new requestId_, and the timer handler and run() compare theirs with it, so an overtaken answer
 * is ignored.
 */
#include "app/user_widget/enhanced_page_state.h"

#include "app/service/image_enhancement/waifu2x_service.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QPointer>

EnhancedPageState::EnhancedPageState(Enhance enhance, QObject* parent) : QObject(parent), enhance_(std::move(enhance))
{
    startTimer_.setSingleShot(true);
}

void EnhancedPageState::setInputs(const Inputs& next)
{
    const Inputs old = inputs_;
    inputs_ = next;
    // The first call must attempt even when the inputs equal the defaults, which the comparison
    // below would take for no change.
    if (!configured_) {
        configured_ = true;
        attempt();
        return;
    }
    const bool same = old.key == next.key && old.method == next.method && old.active == next.active &&
                      old.isScrollMode == next.isScrollMode;
    // An inactive page ignores a new generation, but inputs_ already holds it, so a later
    // activation uses it.
    if (same && (old.generation == next.generation || !next.active)) {
        return;
    }
    attempt();
}

void EnhancedPageState::setShown(bool shown)
{
    if (shown == shown_) {
        return;
    }
    shown_ = shown;
    if (!shown) {
        ++requestId_; // what runs for this page is dropped when it answers
        startTimer_.stop();
        // Hiding clears the processing flag and keeps the copy.
        show(enhanced_, false);
    } else if (configured_) {
        attempt();
    }
}

void EnhancedPageState::show(QImage image, bool processing)
{
    // Cache keys compare identity and not pixels, which is cheap; two null images both have key 0
    // and count as equal.
    if (image.cacheKey() == enhanced_.cacheKey() && processing == processing_) {
        return;
    }
    enhanced_ = std::move(image);
    processing_ = processing;
    emit changed();
}

void EnhancedPageState::attempt()
{
    const QString key = inputs_.key;
    const int id = ++requestId_;
    startTimer_.stop();
    // Drops the previous attempt's handler; otherwise handlers would pile up and all run at each
    // timeout.
    startTimer_.disconnect(this);
    if (key != enhancedKey_) {
        enhanced_ = QImage();
    }
    enhancedKey_ = key;
    if (key.isEmpty() || !shown_) {
        show(enhanced_, false);
        return;
    }
    if (QImage cached = Waifu2xService::getDecodedFromCache(key, inputs_.method); !cached.isNull()) {
        show(std::move(cached), false);
        return;
    }
    if (Waifu2xService::hasCachedResult(key, inputs_.method)) {
        // The copy already held for this key stays visible while the stored one is decoded.
        show(enhanced_, false);
        launchDetached(run(key, id, inputs_.generation, inputs_.method, true), QStringLiteral("Enhanced page"));
        return;
    }
    if (!inputs_.active) {
        show(QImage(), false);
        return;
    }
    // The flag goes up before the delay starts, so waiting counts as processing.
    show(QImage(), true);
    // Pages only scrolled or turned past never reach the queue.
    connect(&startTimer_, &QTimer::timeout, this, [this, key, id] {
        if (requestId_ == id && shown_) {
            launchDetached(run(key, id, inputs_.generation, inputs_.method, false), QStringLiteral("Enhanced page"));
        }
    });
    startTimer_.start(Waifu2xService::startDelay(inputs_.isScrollMode));
}

QCoro::Task<> EnhancedPageState::run(QString key, int id, int generation, ImageEnhancementMethod method, bool cached)
{
    // The object may be destroyed while the coroutine is suspended, so after an await its members
    // are reached through this pointer.
    QPointer<EnhancedPageState> self(this);
    QImage result;
    try {
        if (cached) {
            result = co_await Waifu2xService::decodeCachedImage(key, method);
        } else {
            // A copy in the coroutine frame keeps the callable and its captures alive if the
            // object goes away during the call.
            Enhance enhance = enhance_;
            result = co_await enhance(key, generation, method);
        }
    } catch (...) {
        // A failed decode is reported here; a failed enhancement just ends as a null result.
        if (cached) {
            reportBackgroundError(QStringLiteral("Image enhancement"),
                                  QStringLiteral("decoding cached image: ") + errorText(std::current_exception()));
        }
        result = QImage();
    }
    if (!self || self->requestId_ != id) {
        co_return; // another page, method or generation by now
    }
    // A null result keeps what is held: the earlier copy after a failed decode, and nothing after
    // a failed enhancement, since attempt() cleared it.
    self->show(result.isNull() ? self->enhanced_ : std::move(result), false);
}
