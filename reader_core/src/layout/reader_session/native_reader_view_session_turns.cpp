/*
 * Answers the questions of place, viewport and direction from the session or from settings(), and
 * builds the preview scene for a turn. What reads the session directly tests the QPointer first,
 * because the session may be destroyed before this object.
 */
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/layout/reader_session/native_reader_view_session.h"

// What the page-turn controller asks of the session, on the same adapter as the view.

std::optional<QString> NativeReaderViewSession::location() const
{
    // A session that has no location yet gives the same empty answer as one that is gone.
    if (!session_ || !session_->location()) {
        return std::nullopt;
    }
    return session_->location()->location;
}

QSizeF NativeReaderViewSession::viewportSize() const
{
    return settings().viewport;
}

QString NativeReaderViewSession::readDirection() const
{
    return settings().readDirection;
}

bool NativeReaderViewSession::isDoublePage() const
{
    return session_ && session_->isDoublePage();
}

bool NativeReaderViewSession::scrolled() const
{
    return settings().flowMode == QLatin1String("scrolled");
}

bool NativeReaderViewSession::atBookStart() const
{
    // With the session gone this answers true, while isDoublePage() answers false.
    return !session_ || session_->atBookStart();
}

QColor NativeReaderViewSession::pageBackgroundColor() const
{
    return settings().backgroundColor;
}

std::function<void()> NativeReaderViewSession::pausePrefetch()
{
    // The caller gets a function it can call either way; without a session it does nothing.
    return session_ ? session_->pausePrefetch() : std::function<void()>([] {});
}

QCoro::Task<ReaderPageScenePtr> NativeReaderViewSession::previewPage(bool forward, PreviewBuild build)
{
    // The static coroutine takes the QPointer by value and never touches this object, so its frame
    // doesn't depend on the adapter staying alive.
    return preview(session_, forward, std::move(build));
}

QCoro::Task<ReaderPageScenePtr> NativeReaderViewSession::preview(QPointer<NativeReaderSession> session, bool forward,
                                                                 PreviewBuild build)
{
    if (!session) {
        co_return ReaderPageScenePtr();
    }
    // The page arrives by reference, so it is copied into shared ownership that the built scene
    // can keep after this call returns.
    std::function<ReaderPageScenePtr(const ReaderLayoutPage&)> copyThenBuild = [build](const ReaderLayoutPage& page) {
        return build(std::make_shared<const ReaderLayoutPage>(page));
    };
    std::optional<ReaderPageScenePtr> scene = co_await session->previewPage<ReaderPageScenePtr>(forward, copyThenBuild);
    ReaderPageScenePtr result = scene ? *scene : ReaderPageScenePtr();
    co_return result;
}
