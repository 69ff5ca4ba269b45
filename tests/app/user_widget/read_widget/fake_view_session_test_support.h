/*
 * Gives the read widget tests a view session whose page comes from the real layout engine.
 * LaidOutSection parses a body, lays it out and keeps the first page; FakeViewSession builds one
 * with viewSettings() and answers the session interface from public fields that a test can change.
 * Selecting and clearing update the selection first and then notify the listeners. The helpers at
 * its end lead from a paragraph and text offsets to a source range, and from there to a rectangle
 * or point on the page.
 */
#pragma once

#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_view/reader_page_painter.h"
#include "reader_core/src/layout/reader_view/reader_view_session.h"
#include "tests/reader_core/src/layout/reader_assets/fake_publication.h"
#include "tests/support/async_test.h"

#include <QSize>

namespace read_widget_test {

// The session's page is laid out for this size, so points from rectOf() fit a view of the same
// size.
inline const QSize viewSize(360, 240);

// One section laid out by the real engine; the first page is kept.
struct LaidOutSection {
    std::shared_ptr<assets_test::FakePublication> publication = std::make_shared<assets_test::FakePublication>();
    std::shared_ptr<ReaderAssets> assets = std::make_shared<ReaderAssets>(publication);
    // Built from the two members above, so it has to stay below them: members are initialised in
    // the order they are declared.
    NativePageLayout engine{publication, assets};
    ReaderDocumentPtr document;
    std::shared_ptr<ReaderLayout> layout;
    std::shared_ptr<const ReaderLayoutPage> page;

    // `body` is markup for the inside of the body element; the wrapper supplies the XHTML
    // namespace. The constructor blocks until the layout is done.
    LaidOutSection(const QString& body, const ReaderLayoutSettings& settings)
    {
        document = ReaderDocument::parse(
            QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head></head><body>") + body
                + QStringLiteral("</body></html>"),
            QStringLiteral("OEBPS/c.xhtml"));
        layout = runTask(engine.layout(document, settings));
        // Content that runs over onto further pages is not kept. The layout must have at least one
        // page, as front() needs one.
        page = std::make_shared<const ReaderLayoutPage>(layout->pages().front());
    }
    // Runs before the members are destroyed, so the engine and assets still exist while the layout
    // is disposed.
    ~LaidOutSection() { layout->dispose(); }
};

// A note on one transparent page of the given width, as the footnote card gets it.
inline ReaderLayoutSettings noteSettings(double width)
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(width, 400);
    settings.fontSize = 15;
    settings.lineHeight = 1.4;
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = Qt::transparent;
    return settings;
}

inline ReaderLayoutSettings viewSettings()
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(viewSize);
    settings.padding = QMarginsF(20, 20, 20, 20);
    settings.fontSize = 18;
    settings.lineHeight = 1.5;
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(0xFFF7F1E3);
    return settings;
}

// A session over one page laid out by the real engine; it keeps the selection as the
// real session does and counts its notifications.
class FakeViewSession : public ReaderViewSession {
public:
    // Must stay above `section`, whose initialiser reads it, just as `section` must stay above
    // `document` and `shown`.
    ReaderLayoutSettings layoutSettings = viewSettings();
    // Paragraph 2 has three children: text, the link, text. Paragraph 3 has an accent written as
    // its own code point and an emoji that takes two UTF-16 units, so what looks like one
    // character is two units long.
    LaidOutSection section{QStringLiteral("<p>The quick brown fox jumps</p><p>over the lazy dog</p>"
                                          "<p>See <a href=\"#n1\">the note</a> here</p><p>Cafe\u0301 \U0001F600 end</p>"),
                           layoutSettings};
    const ReaderDocumentPtr& document = section.document;
    std::shared_ptr<const ReaderLayoutPage> shown = section.page;
    std::optional<ReaderSelection> current;
    bool foundRightToLeft = false;
    std::vector<std::function<void()>> listeners;

    const ReaderLayoutSettings& settings() const override { return layoutSettings; }
    std::shared_ptr<const ReaderLayoutPage> page() const override { return shown; }
    bool rightToLeft() const override { return foundRightToLeft; }
    int imageRevision() const override { return 0; }
    std::optional<ReaderSelection> selection() const override { return current; }
    void select(const SourceRange& range) override
    {
        // The text is taken from the range, and the first field is left empty. Listeners are told
        // even when the range is the same as before.
        current = ReaderSelection{QString(), range.text(), range};
        notify();
    }
    void clearSelection() override
    {
        current.reset();
        notify();
    }
    // Compares the topmost nodes, so a node counts as shown when it belongs to this document, even
    // if it is not on the kept page.
    bool showsNode(const ReaderNode* node) const override { return node->topNode() == document->body()->topNode(); }
    std::function<void()> listen(std::function<void()> listener) override
    {
        listeners.push_back(std::move(listener));
        const size_t index = listeners.size() - 1;
        // The entry is emptied and not erased, because erasing would shift the indexes held by the
        // other cancel functions. The function refers to the session and must not be called after
        // it is gone.
        return [this, index] { listeners[index] = nullptr; };
    }
    void notify()
    {
        for (const auto& listener : listeners) {
            // Cancelled entries stay in the list as empty functions, and calling one would throw.
            if (listener) {
                listener();
            }
        }
    }

    // Steps into an element to reach its text: text(2) is "See " and text(2, 1) is "the note"
    // inside the link.
    const ReaderNode* text(int paragraph, int child = 0) const
    {
        const ReaderNode* node = document->body()->child(paragraph)->child(child);
        return node->isText() ? node : node->firstChild();
    }
    // Both offsets count within the same text node: range(0, 4, 9) is "quick".
    SourceRange range(int paragraph, int start, int end, int child = 0) const
    {
        return SourceRange(SourcePoint(text(paragraph, child), start), SourcePoint(text(paragraph, child), end));
    }
    // A range that breaks across lines gives one rectangle around all its parts, so its centre may
    // miss the text. A range that is not on the page gives a null rectangle.
    QRectF rectOf(const SourceRange& range) const
    {
        QRectF united;
        for (const auto& fragment : shown->fragments) {
            ReaderPagePainter::forEachHighlightRect(fragment, range, [&](const QRectF& rect, bool) {
                united = united.isNull() ? rect : united.united(rect);
            });
        }
        return united;
    }
    QPoint centreOf(const SourceRange& range) const { return rectOf(range).center().toPoint(); }
    // A point just inside the left edge of a range: the caret there is the range's start.
    QPoint leftOf(const SourceRange& range) const
    {
        const QRectF rect = rectOf(range);
        return QPointF(rect.left() + 2, rect.center().y()).toPoint();
    }
};

} // namespace read_widget_test
