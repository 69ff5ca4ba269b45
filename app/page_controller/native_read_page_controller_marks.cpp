// Bookmarks, highlights, the search hit and the selection: stored locations resolved
// against the documents on screen.
#include "app/page_controller/native_read_page_controller.h"

#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include "app/page_controller/read_page_controller.h"
#include "app/page_controller/reader_mark_store.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader/reader_color.h"
#include "reader_core/src/publication/reader_publication.h"

namespace {

QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

// Thrown twice by mapInto and compared by text in markRanges, which has no other way to tell a
// changed document from another StateError. The throws and the comparison must go on using this
// one constant.
const QString documentChanged = QStringLiteral("Annotation source document changed");

// The point in `document`: kept when it is this document's, else moved to the node of the
// same index when that node still has the same name and text.
SourcePoint mapInto(const SourcePoint& point, const ReaderDocument& document)
{
    const auto& nodes = document.nodes();
    const int index = point.node()->documentIndex();
    // Valid indexes run from 0 to size - 1. With 100 nodes here, a point whose node had index 120
    // has nowhere to go, so the document counts as changed and no nearby node is substituted.
    if (index < 0 || index >= int(nodes.size())) {
        throw StateError(documentChanged);
    }
    const ReaderNode* node = nodes[size_t(index)];
    // Pointer identity means the point was resolved against this very document, so name and text
    // need no comparing.
    if (node == point.node()) {
        return point;
    }
    if (node->name() != point.node()->name() || node->text() != point.node()->text()) {
        throw StateError(documentChanged);
    }
    // The offset is carried over unchanged, which holds only because the check above found the
    // same text in both nodes.
    return SourcePoint(node, point.offset());
}

// Multiplies the alpha the colour already has instead of replacing it: an opaque colour with
// factor 0.3 ends at 0.3, a half-transparent one at 0.15.
QColor withAlphaScaled(QColor color, double factor)
{
    color.setAlphaF(float(color.alphaF() * factor));
    return color;
}

} // namespace

// Least recently used cache over the publication's lookup. sectionRanges_ holds the entries with
// the oldest use at the front, and sectionRangeIndex_ maps each location to its list node, so the
// two must change together.
QCoro::Task<std::pair<int, int>> NativeReadPageController::sectionRangeOf(const QString& location)
{
    if (auto found = sectionRangeIndex_.find(location); found != sectionRangeIndex_.end()) {
        // Splicing moves the node to the back without copying it. Its iterator stays valid, so the
        // index needs no update.
        sectionRanges_.splice(sectionRanges_.end(), sectionRanges_, found->second);
        std::pair<int, int> range = found->second->second;
        co_return range;
    }
    QPointer<NativeReadPageController> self(this);
    // The parameter is a reference, and what it refers to may be gone once the lookup resumes. The
    // copy lives in the coroutine frame.
    const QString key = location;
    // This shared pointer keeps the publication alive through the lookup even if the controller is
    // destroyed meanwhile.
    std::shared_ptr<ReaderPublication> publication = publication_;
    std::pair<int, int> range = co_await publication->sectionRange(key);
    // The cache died with the controller, but the answer is still good for the caller.
    if (!self) {
        co_return range;
    }
    // Another call for the same location may have stored its result during the await. Its node is
    // removed first, or the list would hold two nodes for one key and a later eviction would drop
    // the index entry of the live one.
    if (auto found = sectionRangeIndex_.find(key); found != sectionRangeIndex_.end()) {
        sectionRanges_.erase(found->second);
        sectionRangeIndex_.erase(found);
    }
    sectionRanges_.emplace_back(key, range);
    sectionRangeIndex_[key] = std::prev(sectionRanges_.end());
    // A call adds at most one entry, so removing one is enough to get back to the limit. The index
    // entry goes first because its key is read from the front node.
    if (int(sectionRanges_.size()) > sectionRangeLimit) {
        sectionRangeIndex_.erase(sectionRanges_.front().first);
        sectionRanges_.pop_front();
    }
    co_return range;
}

// Turns one stored location into a range for each document on screen that it touches, cached under
// location and document. The result is empty without a session or when the location lies in
// sections not shown. Format, range and state errors pass to the caller; markRanges is the variant
// that collects them.
QCoro::Task<std::vector<SourceRange>> NativeReadPageController::visibleRanges(QString location)
{
    std::vector<SourceRange> ranges;
    if (!session_ || !publication_) {
        co_return ranges;
    }
    QPointer<NativeReadPageController> self(this);
    std::shared_ptr<ReaderPublication> publication = publication_;
    const std::pair<int, int> sections = co_await sectionRangeOf(location);
    if (!self || !session_) {
        co_return ranges;
    }
    // Keeps the shown documents inside the location's sections, both ends included. A location
    // over sections 3 to 5, with 5 and 6 on screen, yields only the document of 5.
    auto covered = [&]() {
        std::vector<std::pair<int, const ReaderDocument*>> shown;
        for (const auto& [section, document] : session_->visibleDocuments()) {
            if (section >= sections.first && section <= sections.second) {
                shown.emplace_back(section, document);
            }
        }
        return shown;
    };
    std::vector<std::pair<int, const ReaderDocument*>> shown = covered();
    // Resolving is skipped when every shown document already has its range, so repeated refreshes
    // of an unchanged page stay on the cache.
    const bool missing = std::any_of(shown.begin(), shown.end(), [&](const auto& entry) {
        return !documentRanges_.contains({location, entry.second});
    });
    std::optional<PublicationPosition> resolved;
    if (missing) {
        resolved = co_await publication->resolve(location);
        if (!self || !session_) {
            co_return ranges;
        }
        shown = covered();  // the pages may have moved meanwhile
    }
    // A cache miss in this loop implies that resolved is set: if nothing was missing above, the
    // coroutine has not suspended since, and the cache still holds every entry.
    for (const auto& [section, document] : shown) {
        const std::pair<QString, const ReaderDocument*> key{location, document};
        if (auto found = documentRanges_.find(key); found != documentRanges_.end()) {
            ranges.push_back(found->second);
            continue;
        }
        const ReaderNode& root = document->root();
        // Clips the location to this document. For one running from section 3 to 5, the document
        // of 3 goes from the stored start to its root's end, that of 4 is covered from offset 0 to
        // maxOffset, and that of 5 ends at the stored end.
        const SourcePoint start = resolved->start.section < section ? SourcePoint(&root, 0)
                                                                    : mapInto(resolved->start.point, *document);
        const SourcePoint end = resolved->end.section > section ? SourcePoint(&root, root.maxOffset())
                                                                : mapInto(resolved->end.point, *document);
        // Built before the cache is touched, so a range that throws leaves no entry behind.
        SourceRange range(start, end);  // ArgumentError "Reversed source range"
        documentRanges_.insert_or_assign(key, range);
        ranges.push_back(range);
    }
    dropHiddenDocumentRanges();
    co_return ranges;
}

// The keys hold plain document pointers, which are only compared here and never followed, so an
// entry whose document is already freed can still be removed. Without a session nothing is visible
// and the whole cache empties.
void NativeReadPageController::dropHiddenDocumentRanges()
{
    const std::map<int, const ReaderDocument*> visible = session_ ? session_->visibleDocuments()
                                                                  : std::map<int, const ReaderDocument*>();
    std::erase_if(documentRanges_, [&](const auto& entry) {
        return std::none_of(visible.begin(), visible.end(),
                            [&](const auto& shownEntry) { return shownEntry.second == entry.first.second; });
    });
}

// The first of the visible ranges, or nothing when the location is off screen. Errors are not
// caught, so a changed document reaches the caller as a StateError.
QCoro::Task<std::optional<SourceRange>> NativeReadPageController::visibleRange(QString location)
{
    std::vector<SourceRange> ranges = co_await visibleRanges(location);
    std::optional<SourceRange> first;
    if (!ranges.empty()) {
        first = ranges.front();
    }
    co_return first;
}

// A range can belong to a shown document and still fall outside the current page, so the page's
// own paint fragments decide. One non-empty selection is enough.
bool NativeReadPageController::paintedOnPage(const SourceRange& range) const
{
    const ReaderLayoutPage* page = session_ ? session_->page() : nullptr;
    if (!page) {
        return false;
    }
    for (const ReaderPaintFragmentPtr& fragment : page->fragments) {
        try {
            if (!fragment->selection(range).isEmpty()) {
                return true;
            }
        } catch (const ArgumentError&) {
            // a fragment of another section's document
        }
    }
    return false;
}

// Shields refreshMarks from a single bad mark: the failure is noted under the location and an
// empty list returned. The map is used after a suspension, so the caller must keep it alive until
// this finishes. Marks that share a location share one error entry.
QCoro::Task<std::vector<SourceRange>> NativeReadPageController::markRanges(QString location,
                                                                           std::map<QString, QString>& errors)
{
    std::vector<SourceRange> ranges;
    try {
        ranges = co_await visibleRanges(location);
    } catch (const FormatError& error) {
        errors[location] = error.toString();
    } catch (const RangeError& error) {
        errors[location] = error.toString();
    } catch (const ArgumentError& error) {
        errors[location] = error.toString();
    } catch (const StateError& error) {
        // One mark whose document changed must not hide the others.
        if (error.message() != documentChanged) {
            // A StateError with any other text does not concern this mark alone, so it ends the
            // whole refresh.
            throw;
        }
        errors[location] = error.toString();
    }
    co_return ranges;
}

// Gathers everything in local variables and publishes it in one go at the end, so a run that is
// overtaken or fails midway leaves the marks already shown untouched.
QCoro::Task<> NativeReadPageController::refreshMarks()
{
    if (!session_ || !session_->page() || closed_) {
        co_return;
    }
    QPointer<NativeReadPageController> self(this);
    // A document that left the screen may be freed and its address reused: its cached
    // ranges go before anything is looked up, even when no mark remains to resolve.
    dropHiddenDocumentRanges();
    // Each call outdates those before it. If run 4 is still awaiting when run 5 starts, run 4
    // finds 4 != 5 before publishing and returns. closeRun raises the number too, for the same
    // effect.
    const int generation = ++marksGeneration_;
    // The lookups await, and the page may be swapped meanwhile: by a move, which brings a
    // refresh of its own that supersedes this one, or by a section's early pages giving way
    // to its whole layout just after a jump, which brings none. What was found then belongs
    // to no page shown, and the page shown is looked up again; left alone, the hit jumped
    // to would stay unpainted and the search submenu placed for another page.
    for (bool again = false;; again = true) {
        // The first pass was checked on entry. Later passes follow awaits, during which the
        // session may have closed or lost its page.
        if (again) {
            if (!session_ || !session_->page() || closed_) {
                co_return;
            }
            dropHiddenDocumentRanges();
        }
        // Noted before the first lookup and compared before publishing. The location is copied
        // because the session may replace it during the awaits; the page pointer serves only for
        // comparison.
        const std::optional<ReaderLocation> noted = session_->location();
        const ReaderLayoutPage* notedPage = session_->page();
        // Copies, because the loops below suspend between elements and a reload of the marks could
        // replace the controller's lists under a live iteration.
        const QList<QVariantMap> bookmarks = controls_->bookmarks;
        const QList<QVariantMap> annotations = controls_->annotations;
        const std::optional<QString> search = searchHighlight_;

        std::map<QString, QString> errors;
        std::optional<QVariantMap> current;
        for (const QVariantMap& bookmark : bookmarks) {
            const std::vector<SourceRange> ranges = co_await markRanges(bookmark.value(lit("bookmark_cfi")).toString(), errors);
            if (!self || !session_) {
                co_return;
            }
            // With several bookmarks on the page the last in the list wins, since each match
            // overwrites the one before.
            if (std::any_of(ranges.begin(), ranges.end(), [&](const SourceRange& range) { return paintedOnPage(range); })) {
                current = bookmark;
            }
        }
        std::vector<ReaderHighlight> highlights;
        std::vector<SourceRange> searchHits;
        const QColor yellow(255, 255, 0);
        for (const QVariantMap& annotation : annotations) {
            const std::vector<SourceRange> ranges = co_await markRanges(annotation.value(lit("cfi")).toString(), errors);
            if (!self || !session_) {
                co_return;
            }
            const QString colorText = annotation.value(lit("color")).toString();
            // A colour that cannot be parsed falls back to yellow. Either way the alpha is scaled
            // to 0.3 of its value.
            const QColor color = withAlphaScaled(parseReaderColor(QStringView(colorText), yellow).value_or(yellow), 0.3);
            const bool underline = annotation.value(lit("type")).toString() == QLatin1String("underline");
            const bool hasNote = !annotation.value(lit("note")).toString().trimmed().isEmpty();
            // An annotation that crosses into a second shown document gives one highlight per
            // document, all with the same style.
            for (const SourceRange& range : ranges) {
                highlights.emplace_back(range, color, underline, hasNote);
            }
        }
        // The hit is stored twice: among the highlights, after the annotations, and on its own in
        // searchHitRanges_.
        if (search && !search->isEmpty()) {
            const std::vector<SourceRange> ranges = co_await markRanges(*search, errors);
            if (!self || !session_) {
                co_return;
            }
            QColor hit = yellow;
            hit.setAlphaF(0.45f);
            for (const SourceRange& range : ranges) {
                highlights.emplace_back(range, hit, false, false);
            }
            searchHits = ranges;
        }
        // Tested before the page comparison, so that an outdated run stops here instead of
        // starting another pass beside its successor.
        if (closed_ || generation != marksGeneration_) {
            co_return;
        }
        if (session_->location() != noted || session_->page() != notedPage) {
            continue;
        }
        // No suspension from here to the signal, so listeners never see the new bookmark beside
        // the old highlights.
        controls_->currentBookmark = current;
        markErrors_ = std::move(errors);
        highlights_ = std::move(highlights);
        searchHitRanges_ = std::move(searchHits);
        controls_->notify();
        emit changed();
        co_return;
    }
}

// After the first await only the guarded local pointer is used, so this survives the destruction
// of either controller. Callers must check their own pointer before going on.
QCoro::Task<> NativeReadPageController::reloadMarks()
{
    QPointer<ReadPageController> controls(controls_);
    if (!isStream()) {
        co_await controls->getBookmark(inputs_.book.bookId);
        if (controls) {
            co_await controls->getAnnotations();
        }
    } else {
        co_await controls->getStreamBookmarks(markBookId());
        if (controls) {
            co_await controls->getStreamAnnotations();
        }
    }
}

// currentBookmark, as left by the last refreshMarks, decides the direction: none on the page adds
// one, otherwise that one is removed by its stored location.
SharedFuture<void> NativeReadPageController::toggleBookmark()
{
    return run([this]() -> QCoro::Task<> {
        QPointer<NativeReadPageController> self(this);
        if (!session_ || !session_->location()) {
            throw StateError(lit("Reader has no location"));
        }
        // Copied, because the page may turn while the store is being written.
        const ReaderLocation location = *session_->location();
        if (!controls_->currentBookmark) {
            // The store takes the position as a percentage: a fraction of 0.25 is passed as 25.
            co_await ReaderMarkStore::addBookmark(isStream(), markBookId(), location.chapterTitle,
                                                  location.rangeLocation, location.excerpt,
                                                  location.bookFraction * 100);
        } else {
            const QString cfi = controls_->currentBookmark->value(lit("bookmark_cfi")).toString();
            co_await ReaderMarkStore::removeBookmark(isStream(), markBookId(), cfi);
        }
        if (!self) {
            co_return;
        }
        // The lists are reloaded before the refresh because refreshMarks reads them from the
        // controls and would otherwise resolve the old set.
        co_await reloadMarks();
        if (self) {
            co_await refreshMarks();
        }
    });
}

// Annotations are deleted by their row id, bookmarks by book and location, so the map must carry
// annotation_id or bookmark_cfi to match the flag.
SharedFuture<void> NativeReadPageController::deleteMark(QVariantMap mark, bool isAnnotation)
{
    return run([this, mark, isAnnotation]() -> QCoro::Task<> {
        QPointer<NativeReadPageController> self(this);
        if (isAnnotation) {
            co_await ReaderMarkStore::deleteAnnotation(isStream(), mark.value(lit("annotation_id")).toLongLong());
        } else {
            co_await ReaderMarkStore::removeBookmark(isStream(), markBookId(),
                                                     mark.value(lit("bookmark_cfi")).toString());
        }
        if (!self) {
            co_return;
        }
        co_await reloadMarks();
        if (self) {
            co_await refreshMarks();
        }
    });
}

SharedFuture<void> NativeReadPageController::select(ReaderSelection selection)
{
    return run([this, selection]() -> QCoro::Task<> {
        QPointer<NativeReadPageController> self(this);
        const SqlRows stored = co_await ReaderMarkStore::annotationsAt(isStream(), markBookId(), selection.location);
        // The selection may have been cleared or moved during the query. The menu must not open
        // with the text and note of a selection that is no longer there.
        if (!self || !session_ || !session_->selection() || session_->selection()->location != selection.location) {
            co_return;
        }
        ReadPageController& controls = *controls_;
        controls.selectionLocation = selection.location;
        controls.selectedText = selection.text;
        // Nothing stored means a fresh selection: no type, yellow and an empty note. Otherwise the
        // first row fills the menu for editing.
        if (stored.isEmpty()) {
            controls.annotationType.reset();
            controls.annotationColor = lit("yellow");
            controls.annotationNote.clear();
        } else {
            const SqlRow& first = stored.first();
            controls.annotationType = first.value(lit("type")).toString();
            controls.annotationColor = first.value(lit("color")).toString();
            controls.annotationNote = first.value(lit("note")).toString();
        }
        // Closing comes first, so that whatever it resets, the flag set next leaves this menu
        // open.
        controls.closeAllMenus();
        controls.showAnnotationMenu = true;
        controls.notify();
    });
}

// An empty optional clears the hit. An unchanged value returns early, without a refresh. The
// refresh is not awaited, and the generation count in refreshMarks settles any overlap with
// another one.
void NativeReadPageController::setSearchHighlight(std::optional<QString> location)
{
    if (location == searchHighlight_) {
        return;
    }
    searchHighlight_ = std::move(location);
    launchDetached(refreshMarks(), lit("Search highlight"));
}
