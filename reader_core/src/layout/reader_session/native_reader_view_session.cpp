/*
 * Gives a view access to a reader session, or plain defaults when there is none. Session changes
 * and decoded images both go through changed(), which drops the cached pages and then calls the
 * listeners. Pages are handed out as shared copies, so a view can hold one while the session moves
 * on. Most other calls pass straight through to the session.
 */
#include "reader_core/src/layout/reader_session/native_reader_view_session.h"

#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_assets/reader_inline_images.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"

NativeReaderViewSession::NativeReaderViewSession(NativeReaderSession* session) : session_(session)
{
    if (!session) {
        return;
    }
    // The callback captures this, so the destructor has to cut the connection.
    connection_ = QObject::connect(session, &NativeReaderSession::changed, [this] { changed(); });
    // Decoded inline images repaint the page; whoever set the hook before still hears it.
    ReaderInlineImages& images = session->assets()->inlineImages();
    std::function<void()> previous = images.onImageDecoded;
    // The destructor does not take the image hook down, so the hook may run after this object is
    // gone. The weak pointer tells it to leave the members alone, while the previous hook is still
    // called.
    std::weak_ptr<bool> alive = alive_;
    images.onImageDecoded = [this, alive, previous] {
        if (previous) {
            previous();
        }
        if (alive.lock()) {
            ++imageRevision_;
            changed();
        }
    };
}

NativeReaderViewSession::~NativeReaderViewSession()
{
    QObject::disconnect(connection_);
}

void NativeReaderViewSession::changed()
{
    // Both caches go before the listeners run, so a listener that asks for a page gets a current
    // one.
    page_.reset();
    scrollPage_.reset();
    // A listener may stop listening while it runs.
    std::map<int, std::function<void()>> listeners = listeners_;
    for (const auto& [id, listener] : listeners) {
        // Skips a listener that an earlier one removed in the same round, although the copy still
        // holds it.
        if (listeners_.count(id)) {
            listener();
        }
    }
}

// Returns the function that ends the listening. It may be called twice, or after this object is
// gone, without effect.
std::function<void()> NativeReaderViewSession::listen(std::function<void()> listener)
{
    const int id = nextListener_++;
    listeners_[id] = std::move(listener);
    std::weak_ptr<bool> alive = alive_;
    return [this, alive, id] {
        if (alive.lock()) {
            listeners_.erase(id);
        }
    };
}

const ReaderLayoutSettings& NativeReaderViewSession::settings() const
{
    // A reference must be returned even without a session, so fallback_ stands in as a member that
    // outlives the call.
    return session_ ? session_->settings() : fallback_;
}

std::shared_ptr<const ReaderLayoutPage> NativeReaderViewSession::page() const
{
    // A closing session drops its page without a notification; a copy kept past that
    // would point into freed documents.
    const ReaderLayoutPage* shown = session_ ? session_->page() : nullptr;
    if (!shown) {
        page_.reset();
    } else if (!page_ || shown != copiedFrom_) {
        page_ = std::make_shared<const ReaderLayoutPage>(*shown);
    }
    copiedFrom_ = shown;
    return page_;
}

bool NativeReaderViewSession::rightToLeft() const
{
    return session_ && session_->rightToLeft();
}

std::optional<ReaderSelection> NativeReaderViewSession::selection() const
{
    return session_ ? session_->selection() : std::nullopt;
}

void NativeReaderViewSession::select(const SourceRange& range)
{
    if (session_) {
        session_->select(range);
    }
}

void NativeReaderViewSession::clearSelection()
{
    if (session_) {
        session_->clearSelection();
    }
}

bool NativeReaderViewSession::showsNode(const ReaderNode* node) const
{
    if (!session_ || !node) {
        return false;
    }
    // Goes through all visible documents, since seamless scrolling can show several sections at
    // once.
    for (const auto& [section, document] : session_->visibleDocuments()) {
        if (document && document->contains(node)) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<ReaderLayout> NativeReaderViewSession::layout() const
{
    return session_ ? session_->layout() : nullptr;
}

bool NativeReaderViewSession::seamlessScroll() const
{
    return session_ && session_->seamlessScroll();
}

double NativeReaderViewSession::scrollOffset() const
{
    return session_ ? session_->scrollOffset() : 0;
}

int NativeReaderViewSession::scrollGeneration() const
{
    return session_ ? session_->scrollGeneration() : 0;
}

std::vector<ReaderScrollSection> NativeReaderViewSession::scrollSections() const
{
    return session_ ? session_->scrollSections() : std::vector<ReaderScrollSection>{};
}

int NativeReaderViewSession::scrollAnchorSection() const
{
    return session_ ? session_->scrollAnchorSection() : 0;
}

bool NativeReaderViewSession::horizontalScroll() const
{
    return session_ && session_->horizontalScroll();
}

bool NativeReaderViewSession::reverseScroll() const
{
    return session_ && session_->reverseScroll();
}

bool NativeReaderViewSession::atBookEnd() const
{
    // Without a session there is nowhere to go.
    return !session_ || session_->atBookEnd();
}

double NativeReaderViewSession::seamlessOffset() const
{
    return session_ ? session_->seamlessOffset() : 0;
}

std::shared_ptr<const ReaderLayoutPage> NativeReaderViewSession::scrollPageAt(double offset) const
{
    if (!session_) {
        return nullptr;
    }
    // A paint and the taps of one frame ask for the same offset; a closing session has
    // dropped its layouts without a notification yet.
    if (!scrollPage_ || scrollPage_->first != offset || !session_->layout()) {
        scrollPage_.emplace(offset, std::make_shared<const ReaderLayoutPage>(session_->scrollPageAt(offset)));
    }
    return scrollPage_->second;
}

std::shared_ptr<const SourceRange> NativeReaderViewSession::selectionRange() const
{
    const auto current = selection();
    // Null means that nothing is selected.
    return current ? std::make_shared<const SourceRange>(current->range) : nullptr;
}

SharedFuture<void> NativeReaderViewSession::scrollTo(double offset, std::shared_ptr<ReaderLayout> layout)
{
    // Without a session the future is already complete, so a caller can wait on it as usual.
    return session_ ? session_->scrollTo(std::move(layout), offset) : SharedFuture<void>::ready();
}

SharedFuture<void> NativeReaderViewSession::scrollContinuouslyTo(double offset, int generation)
{
    // The generation travels with the position, so a move made for an earlier run is ignored when
    // its turn comes.
    return session_ ? session_->scrollContinuouslyTo(generation, offset) : SharedFuture<void>::ready();
}
