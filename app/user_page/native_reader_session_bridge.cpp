/*
 * Adapts a NativeReaderSession to the two interfaces the reader view and the page turns use. Calls
 * are forwarded to the session while it lives; once it is gone they fall back to default settings,
 * empty results or no action. The session's changed signal raises a revision number, and page()
 * uses that number to decide when its cached copy is stale.
 */
#include "app/user_page/native_reader_session_bridge.h"

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"

NativeReaderSessionBridge::NativeReaderSessionBridge(NativeReaderSession* session) : session_(session)
{
    // The lambda captures this while the connection's context is the session, so the connection
    // would outlive the bridge if the destructor did not cut it.
    if (session) {
        // Every change may bring a new page or newly decoded images.
        connection_ = QObject::connect(session, &NativeReaderSession::changed, session, [this] { ++revision_; });
    }
}

NativeReaderSessionBridge::~NativeReaderSessionBridge()
{
    QObject::disconnect(connection_);
}

const ReaderLayoutSettings& NativeReaderSessionBridge::settings() const
{
    return session_ ? session_->settings() : fallback_;
}

std::shared_ptr<const ReaderLayoutPage> NativeReaderSessionBridge::page() const
{
    const ReaderLayoutPage* shown = session_ ? session_->page() : nullptr;
    if (!shown) {
        return nullptr;
    }
    // The address alone is not enough, since the session may alter a page in place: copied at
    // revision 3, the same pointer at revision 4 is copied again. Holders of the earlier copy keep
    // it unchanged.
    if (shown != copiedFrom_ || copiedAt_ != revision_ || !copy_) {
        copy_ = std::make_shared<const ReaderLayoutPage>(*shown);
        copiedFrom_ = shown;
        copiedAt_ = revision_;
    }
    return copy_;
}

bool NativeReaderSessionBridge::rightToLeft() const
{
    return session_ && session_->rightToLeft();
}

std::optional<ReaderSelection> NativeReaderSessionBridge::selection() const
{
    return session_ ? session_->selection() : std::nullopt;
}

void NativeReaderSessionBridge::select(const SourceRange& range)
{
    if (session_) {
        session_->select(range);
    }
}

void NativeReaderSessionBridge::clearSelection()
{
    if (session_) {
        session_->clearSelection();
    }
}

bool NativeReaderSessionBridge::showsNode(const ReaderNode* node) const
{
    if (!session_ || !node) {
        return false;
    }
    for (const auto& [section, document] : session_->visibleDocuments()) {
        if (document && document->contains(node)) {
            return true;
        }
    }
    return false;
}

std::function<void()> NativeReaderSessionBridge::listen(std::function<void()> listener)
{
    if (!session_) {
        return [] {};
    }
    // Qt runs slots in connection order, so the constructor's slot has already raised revision_
    // when a listener asks for page().
    QMetaObject::Connection connection =
        QObject::connect(session_.data(), &NativeReaderSession::changed, session_.data(), std::move(listener));
    return [connection] { QObject::disconnect(connection); };
}

std::optional<QString> NativeReaderSessionBridge::location() const
{
    if (!session_ || !session_->location()) {
        return std::nullopt;
    }
    return session_->location()->location;
}

QSizeF NativeReaderSessionBridge::viewportSize() const
{
    return settings().viewport;
}

QString NativeReaderSessionBridge::readDirection() const
{
    return settings().readDirection;
}

bool NativeReaderSessionBridge::isDoublePage() const
{
    return session_ && session_->isDoublePage();
}

bool NativeReaderSessionBridge::scrolled() const
{
    return settings().flowMode == QLatin1String("scrolled");
}

bool NativeReaderSessionBridge::atBookStart() const
{
    // Without a session both ends report true, so the book has no page on either side.
    return !session_ || session_->atBookStart();
}

bool NativeReaderSessionBridge::atBookEnd() const
{
    return !session_ || session_->atBookEnd();
}

QColor NativeReaderSessionBridge::pageBackgroundColor() const
{
    return settings().backgroundColor;
}

std::function<void()> NativeReaderSessionBridge::pausePrefetch()
{
    return session_ ? session_->pausePrefetch() : std::function<void()>([] {});
}

QCoro::Task<ReaderPageScenePtr> NativeReaderSessionBridge::previewPage(bool forward, PreviewBuild build)
{
    return preview(session_, forward, std::move(build));
}

// Static and given the QPointer by value, so the waiting coroutine keeps nothing that belongs to
// the bridge, which may be destroyed meanwhile.
QCoro::Task<ReaderPageScenePtr> NativeReaderSessionBridge::preview(QPointer<NativeReaderSession> session, bool forward,
                                                                   PreviewBuild build)
{
    if (!session) {
        co_return ReaderPageScenePtr();
    }
    // The page arrives by reference, so build gets a shared copy that it may keep after the call.
    std::function<ReaderPageScenePtr(const ReaderLayoutPage&)> copyThenBuild = [build](const ReaderLayoutPage& page) {
        return build(std::make_shared<const ReaderLayoutPage>(page));
    };
    std::optional<ReaderPageScenePtr> scene = co_await session->previewPage<ReaderPageScenePtr>(forward, copyThenBuild);
    // No result from the session becomes a null scene, the same answer as for a lost session.
    ReaderPageScenePtr result = scene ? *scene : ReaderPageScenePtr();
    co_return result;
}
