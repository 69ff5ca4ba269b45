// Page turns, jumps with going back, chapter steps, style refreshes and reading aloud.
#include "app/page_controller/native_read_page_controller.h"

#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include "app/service/main_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "platform/controller_registry.h"
#include "reader_core/src/publication/reader_publication.h"

namespace {

QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

// Internal contents links in reading order, each entry before its descendants, once each.
QStringList chapterLinks(const QList<PublicationTocItem>& toc)
{
    QStringList links;
    auto take = [&links](const PublicationTocItem& item) {
        // Entries without a link, such as plain group headings, and links out of the book are no
        // targets for a chapter step.
        if (item.href && !item.href->isExternal()) {
            const QString link = item.href->toString();
            // The first occurrence keeps its place. chapterTarget finds its position with indexOf,
            // so if a parent and its first child shared a link and both were listed, stepping
            // forward from it would land on the same link again.
            if (!links.contains(link)) {
                links.append(link);
            }
        }
    };
    for (const PublicationTocItem& top : toc) {
        take(top);
        for (const PublicationTocItem* below : top.descendants()) {
            take(*below);
        }
    }
    return links;
}

} // namespace

SharedFuture<void> NativeReadPageController::turn(bool forward)
{
    return run([this, forward]() -> QCoro::Task<> {
        QPointer<NativeReadPageController> self(this);
        // Checked when the work runs and not when the turn was asked for, as the session may have
        // closed in between.
        if (!controls_->ready || !session_) {
            co_return;
        }
        SharedFuture<bool> moved = forward ? session_->nextPage() : session_->previousPage();
        co_await moved;
        if (!self) {
            co_return;
        }
        // An unset preference counts as "true", so menus close after a turn by default.
        const QString autoClose = co_await main().getGlobalData(lit("autoCloseReadMenu"), lit("true"));
        if (!self) {
            co_return;
        }
        if (autoClose == QLatin1String("true")) {
            controls_->closeAllMenus();
        }
        // The page is a different one now, so the current bookmark and the highlights have to be
        // looked up again.
        co_await refreshMarks();
    });
}

// Common frame of the jumps: remembers where the reader was, runs the move, and offers the way
// back if the place really changed. The session is checked before move is called, so the callers'
// lambdas may use it directly.
QCoro::Task<> NativeReadPageController::jump(std::function<SharedFuture<void>()> move)
{
    QPointer<NativeReadPageController> self(this);
    if (!session_) {
        throw StateError(lit("The book is not open"));
    }
    std::optional<QString> before;
    if (session_->location()) {
        // A copy of the string, since the session changes its location during the move.
        before = session_->location()->location;
    }
    SharedFuture<void> moved = move();
    co_await moved;
    if (!self || !session_) {
        co_return;
    }
    // A jump that ends where it began, or one made before any location was known, keeps the
    // earlier return point.
    if (before && session_->location() && session_->location()->location != *before) {
        controls_->jumpBackLocation = *before;
        // Set after the move, which overrides whatever sessionChanged counted on the way. From 1,
        // nine more moves reach 10 and canJumpBack still holds; the tenth makes 11 and the offer
        // ends.
        controls_->movesSinceJump = 1;
        controls_->notify();
    }
    co_await refreshMarks();
}

// The inner lambda becomes jump's by-value parameter and so lives in that coroutine's frame. The
// captured location therefore lasts for the whole move, although the outer lambda has returned by
// then. The jumps below rely on the same thing.
SharedFuture<void> NativeReadPageController::goTo(QString location)
{
    return run([this, location]() { return jump([this, location]() { return session_->goTo(location); }); });
}

SharedFuture<void> NativeReadPageController::goToPage(int bookPage)
{
    return run([this, bookPage]() { return jump([this, bookPage]() { return session_->goToPage(bookPage); }); });
}

SharedFuture<void> NativeReadPageController::goToFraction(double fraction)
{
    return run([this, fraction]() { return jump([this, fraction]() { return session_->goToFraction(fraction); }); });
}

SharedFuture<void> NativeReadPageController::goToSectionFraction(int section, double fraction)
{
    return run([this, section, fraction]() {
        return jump([this, section, fraction]() { return session_->goToSectionFraction(section, fraction); });
    });
}

// Finds the target without moving. canGoToChapter and goToChapter both ask here, so whether a step
// is offered and where it leads cannot disagree.
std::optional<QString> NativeReadPageController::chapterTarget(bool forward) const
{
    if (!session_ || !session_->location() || !controls_->ready) {
        return std::nullopt;
    }
    const QStringList links = chapterLinks(session_->toc());
    if (!links.isEmpty()) {
        QString current;
        // While the reader stands exactly where the last chapter step landed, the link that was
        // followed counts as current. Several links can lead to one page, and the session's entry
        // for that page may be another of them, which could make a step repeat.
        if (lastChapterJump_ && lastChapterJump_->first == *session_->location()) {
            current = lastChapterJump_->second;
        } else if (const auto& entry = session_->currentTocItem(); entry && entry->href) {
            current = entry->href->toString();
        }
        // An unknown current link gives -1 from indexOf: forward then yields 0, the first link,
        // and backward -2, no target. From index 2 the steps lead to 3 and 1.
        const qsizetype index = links.indexOf(current) + (forward ? 1 : -1);
        if (index >= 0 && index < links.size()) {
            return links[index];
        }
        // Past either end of the contents there is no target. Sections are used only for a book
        // without internal links.
        return std::nullopt;
    }
    // Without usable contents each section counts as a chapter. Backward from section 0 gives -1,
    // hence no target.
    const QList<PublicationSection> sections = session_->publication()->sections();
    const int section = session_->location()->sectionIndex + (forward ? 1 : -1);
    if (section >= 0 && section < sections.size()) {
        return sections[section].startLocation();
    }
    return std::nullopt;
}

SharedFuture<void> NativeReadPageController::goToChapter(bool forward)
{
    return run([this, forward]() -> QCoro::Task<> {
        QPointer<NativeReadPageController> self(this);
        // Looked up when the work runs, so a second quick request starts from where the first one
        // landed if that one has finished.
        const std::optional<QString> target = chapterTarget(forward);
        if (!target) {
            co_return;
        }
        const QString link = *target;
        std::function<SharedFuture<void>()> move = [this, link]() { return session_->goTo(link); };
        co_await jump(std::move(move));
        if (self && session_ && session_->location()) {
            // Stored even when the jump did not change the location. The next step then starts
            // from this link and gets past links that share a page.
            lastChapterJump_ = std::make_pair(*session_->location(), link);
        }
    });
}

bool NativeReadPageController::canGoToChapter(bool forward) const
{
    return chapterTarget(forward).has_value();
}

SharedFuture<void> NativeReadPageController::goBack()
{
    return run([this]() -> QCoro::Task<> {
        QPointer<NativeReadPageController> self(this);
        if (!canJumpBack() || !session_) {
            co_return;
        }
        // Goes straight to the session and not through jump, which would record the place being
        // left as a new return point.
        SharedFuture<void> moved = session_->goTo(controls_->jumpBackLocation, false);
        co_await moved;
        if (!self) {
            co_return;
        }
        // Anything above 10 withdraws the offer in canJumpBack, and 20 is also the ceiling of the
        // count in sessionChanged. It is set after the move so that no count made during the move
        // can replace it.
        controls_->movesSinceJump = 20;
        controls_->notify();
        co_await refreshMarks();
    });
}

bool NativeReadPageController::canJumpBack() const
{
    return !controls_->jumpBackLocation.isEmpty() && controls_->movesSinceJump <= 10;
}

// Returns 0 as long as the total is unknown: the session and the page count of the book must both
// be ready.
int NativeReadPageController::pageJumpTotalPages() const
{
    if (!session_ || session_->phase() != ReaderSessionPhase::ready
        || session_->pagination().phase() != ReaderPaginationPhase::ready) {
        return 0;
    }
    return session_->pagination().totalPages().value_or(0);
}

SharedFuture<void> NativeReadPageController::refreshStyle(bool propagateError)
{
    // Taken at the call, outside the queued work. When three requests arrive before the first
    // runs, the first two find a newer number once their settings are loaded and return, and only
    // the third lays the book out again.
    const int generation = ++styleGeneration_;
    return run(
        [this, generation]() -> QCoro::Task<> {
            QPointer<NativeReadPageController> self(this);
            if (!session_) {
                co_return;
            }
            ReaderLayoutSettings settings = co_await layoutSettings();
            if (!self || generation != styleGeneration_ || closed_ || !session_) {
                co_return;
            }
            // Kept for the failure path: the key is switched before the update starts and must
            // fall back if the session did not take the settings.
            const std::optional<QString> previous = paginationKey_;
            paginationKey_ = paginationKeyFor(settings);
            try {
                SharedFuture<void> updated = session_->updateSettings(settings);
                co_await updated;
            } catch (...) {
                // The exception can arrive after the controller is gone, so the key is restored
                // only through the guarded pointer. It is rethrown in either case.
                if (self) {
                    self->paginationKey_ = previous;
                }
                throw;
            }
            if (self) {
                co_await refreshMarks();
            }
        },
        propagateError);
}

QString NativeReadPageController::speechBookKey() const
{
    return ReaderSpeechSessionController::keyFor(inputs_.book.bookId, inputs_.streamBook);
}

QCoro::Task<> NativeReadPageController::prepareSpeech(std::optional<QString> passage)
{
    // Without a registered speech controller or an open session there is nothing to attach, and
    // the call ends quietly.
    auto* speech = ControllerRegistry::instance().tryFind<ReaderSpeechSessionController>();
    if (!speech || !session_) {
        co_return;
    }
    QPointer<NativeReadPageController> self(this);
    ReaderSpeechAttachment attachment;
    attachment.documentsPath = inputs_.documentsPath;
    attachment.book = inputs_.book;
    // The callbacks hold a guarded pointer and look up the values when called, so they follow the
    // reader while it is open and fall back to plain values once it is gone.
    attachment.title = [self]() {
        return self && self->session_ && self->session_->location() ? self->session_->location()->chapterTitle
                                                                    : QString();
    };
    // The value at the time of attaching, used by the callback below when the session no longer
    // exists.
    const QString conversion = session_->settings().chineseConversion;
    attachment.chineseConversion = [self, conversion]() {
        return self && self->session_ ? self->session_->settings().chineseConversion : conversion;
    };
    attachment.coverPath = inputs_.coverPath;
    attachment.bookPath = inputs_.bookPath;
    // Must return a task in both cases, because the caller awaits it. With the controller gone it
    // is one that finishes at once.
    attachment.follow = [self](QString location) -> QCoro::Task<> {
        if (self) {
            return self->followUtterance(std::move(location));
        }
        return []() -> QCoro::Task<> { co_return; }();
    };
    // The address serves as this reader's identity; closeRun passes the same one when it gives up
    // the book style.
    attachment.owner = &styleOwner_;
    attachment.publication = publication_;
    attachment.location = session_->location() ? session_->location()->location : QString();
    attachment.streamBook = inputs_.streamBook;
    attachment.passage = std::move(passage);
    co_await speech->attachReader(std::move(attachment));
}

// The order matters: visibleRange resolves only against documents on screen, so the session must
// have moved to the passage before its range is looked up.
QCoro::Task<> NativeReadPageController::followUtterance(QString location)
{
    QPointer<NativeReadPageController> self(this);
    if (!session_ || closed_) {
        co_return;
    }
    SharedFuture<void> followed = session_->followLocation(location);
    co_await followed;
    if (!self) {
        co_return;
    }
    co_await refreshMarks();
    if (!self) {
        co_return;
    }
    std::optional<SourceRange> range = co_await visibleRange(location);
    if (!self) {
        co_return;
    }
    // An empty result is stored as well, which clears the range of the utterance before.
    speechRange_ = range;
    emit changed();
}
