#include "reader_core/src/layout/page_layout/native_page_layout.h"

#include "reader_core/src/document/reader_document_release.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"
#include "tests/support/child_test_environment.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator's count of the bytes allocated and not yet freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

ReaderLayoutSettings countSettings()
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(450, 650);
    settings.padding = QMarginsF(20, 20, 20, 20);
    settings.fontSize = 12;
    settings.lineHeight = 1.2;
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(Qt::white);
    return settings;
}

// A manual's shape: short paragraphs of prose with code, links and emphasis, under
// headings, a few classes alternating, so the section has an element every few words.
QString manualBody(int paragraphs)
{
    QString body;
    for (int i = 0; i < paragraphs; ++i) {
        if (i % 20 == 0) {
            body += QStringLiteral("<h2 id=\"s%1\">Section %1 <a href=\"#s%1\">#</a></h2>").arg(i / 20);
        }
        body += QStringLiteral("<p class=\"%1\">The <code>option%2</code> sets how the <a href=\"#s%3\">stream</a> "
                               "reads its <em>input</em> and when it <strong>stops</strong>.</p>")
                    .arg(i % 3 == 0 ? QStringLiteral("note") : QStringLiteral("body"))
                    .arg(i)
                    .arg(i / 20);
        if (i % 10 == 9) {
            body += QStringLiteral("<ul><li><code>a</code> one</li><li><code>b</code> two</li></ul>");
        }
    }
    return body;
}

} // namespace

// Counting a section of many thousand small elements holds a bounded number of bytes
// per character of its text, not a style of its own for every element: elements alike
// share one computed style.
TEST(ManyElements, CountingHoldsBoundedBytesPerCharacter)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the address sanitizer's count of allocated bytes";
#else
    // The count is process-wide: caches the cases before filled or let go, and work they
    // left on other threads, move it either way. It is taken in a process of its own.
    if (qEnvironmentVariableIsEmpty("TARVO_COUNT_ALONE")) {
        EXPECT_TRUE(runCaseAlone(QStringLiteral("ManyElements.CountingHoldsBoundedBytesPerCharacter"),
                                 QStringLiteral("TARVO_COUNT_ALONE")));
        return;
    }
    paragraph_test::pinFonts();
    MemoryBook book;
    const QString head = QStringLiteral(
        "<style>body { font-family: 'Test Sans' } p.note { margin-left: 1em; color: #333 } code { font-family: "
        "monospace; background: #eee } a { color: blue } h2 { font-size: 1.4em }</style>");
    const auto document = book.document(manualBody(2000), head);
    qint64 characters = 0;
    qint64 elements = 0;
    for (const ReaderNode* node : document->nodes()) {
        characters += node->isText() ? node->text().size() : 0;
        elements += node->isElement() ? 1 : 0;
    }
    ASSERT_GT(elements, 10000);
    waitForDocumentReleases();
    const qint64 before = qint64(__sanitizer_get_current_allocated_bytes());
    qint64 peak = 0;
    const ReaderLayoutCheckpoint checkpoint = [&]() -> std::optional<QCoro::Task<>> {
        // What the pass let go of waits for the release thread, which a loaded machine
        // runs late: count what the pass holds, not that queue.
        waitForDocumentReleases();
        peak = std::max(peak, qint64(__sanitizer_get_current_allocated_bytes()) - before);
        return std::nullopt;
    };
    const auto spans = runTask(book.engine.countPages(document, countSettings(), checkpoint));
    EXPECT_GT(spans.size(), 100u);
    const double perCharacter = double(peak) / double(characters);
    EXPECT_LE(perCharacter, 64.0) << peak << " bytes held at most counting " << characters << " characters in "
                                  << elements << " elements";
#endif
}
