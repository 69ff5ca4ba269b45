#pragma once

#include "reader_core/src/layout/page_layout/reader_layout.h"
#include "reader_core/src/layout/page_layout/reader_layout_page.h"
#include "reader_core/src/layout/reader_session/reader_scroll_section.h"
#include "reader_core/src/layout/reader_style/reader_layout_settings.h"
#include "reader_core/src/layout/reader_view/reader_selection.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ReaderContinuousSource;

// What the reader view needs of the reader session: the page to show, the selection it
// owns, the direction it found and its change notifications.
class ReaderViewSession {
public:
    virtual ~ReaderViewSession() = default;

    virtual const ReaderLayoutSettings& settings() const = 0;
    // The page shown now; none without a current layout.
    virtual std::shared_ptr<const ReaderLayoutPage> page() const = 0;
    // The direction found for the book, used when the read direction is "auto".
    virtual bool rightToLeft() const = 0;
    // Inline images decoded so far.
    virtual int imageRevision() const = 0;

    virtual std::optional<ReaderSelection> selection() const = 0;
    // Stores the range as the selection and notifies; throws for a range of a document
    // the session does not show.
    virtual void select(const SourceRange& range) = 0;
    virtual void clearSelection() = 0;
    // Whether a document the session shows now holds the node.
    virtual bool showsNode(const ReaderNode* node) const = 0;

    // Calls `listener` after every change until the returned function is called.
    virtual std::function<void()> listen(std::function<void()> listener) = 0;

    // Continuous reading. The defaults describe a session that only pages.
    // The current layout; the view scrolls it when it has a continuous page.
    virtual std::shared_ptr<ReaderLayout> layout() const { return nullptr; }
    // Scrolled with the seamless chapters flag: sections scroll end to end.
    virtual bool seamlessScroll() const { return false; }
    // The offset inside the current layout's continuous page.
    virtual double scrollOffset() const { return 0; }
    // Raised whenever the session rebuilds its scroll state.
    virtual int scrollGeneration() const { return 0; }
    virtual std::vector<ReaderScrollSection> scrollSections() const { return {}; }
    // The section placed at 0 by the last reset of the scroll sections.
    virtual int scrollAnchorSection() const { return 0; }
    // The seamless scroll axis.
    virtual bool horizontalScroll() const { return false; }
    virtual bool reverseScroll() const { return false; }
    virtual bool atBookEnd() const { return false; }
    // What paints the seamless scroll; none when the session has none.
    virtual const ReaderContinuousSource* continuousSource() const { return nullptr; }
};
