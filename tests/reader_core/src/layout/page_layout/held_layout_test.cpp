#include "reader_core/src/layout/page_layout/native_page_layout.h"

#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator's count of the bytes allocated and not yet freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <QImage>
#include <QPainter>

#include <set>

namespace {

ReaderLayoutSettings heldSettings()
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(450, 650);
    settings.padding = QMarginsF(20, 20, 20, 20);
    settings.fontSize = 16;
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(Qt::white);
    return settings;
}

// A few hundred words, never more than a window of the pass: a paragraph of a manual.
QString words(int paragraph, int count)
{
    QStringList out;
    quint32 state = 7919u * quint32(paragraph + 1);
    for (int i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        out.append(QString(1 + int((state >> 16) % 9), QChar(u'a' + char16_t((state >> 8) % 26))));
    }
    return out.join(u' ');
}

std::vector<const ReaderTextFragment*> textLines(const ReaderLayoutPage& page)
{
    std::vector<const ReaderTextFragment*> out;
    for (const ReaderPaintFragmentPtr& fragment : page.fragments) {
        if (const auto* line = dynamic_cast<const ReaderTextFragment*>(fragment.get())) {
            out.push_back(line);
        }
    }
    return out;
}

size_t shapingHeld(const ReaderLayout& layout)
{
    std::set<const ReaderTextPainter*> painters;
    for (const ReaderLayoutPage& page : layout.pages()) {
        for (const ReaderTextFragment* line : textLines(page)) {
            painters.insert(line->line().painter.get());
        }
    }
    size_t bytes = 0;
    for (const ReaderTextPainter* painter : painters) {
        bytes += painter->heldBytes();
    }
    return bytes;
}

}  // namespace

// A section of many short paragraphs, the bulk of a long manual, holds the lines of its
// paragraphs and not their shaping once laid out; painting or hitting a page lays its
// paragraphs out again exactly as the lines were placed.
TEST(HeldLayout, ShortParagraphsKeepTheirLinesNotTheirShaping)
{
    paragraph_test::pinFonts();
    struct Case {
        const char* what;
        QString style;
        QString (*paragraph)(int index);
    };
    const std::vector<Case> cases{
        {"prose", QString(), [](int index) { return QStringLiteral("<p>") + words(index, 40 + index % 50) + "</p>"; }},
        {"justified, with links and coloured code",
         QStringLiteral("p { text-align: justify } code { color: #902000 } a { color: #0000ee }"),
         [](int index) {
             return QStringLiteral("<p>") + words(index, 20) + " <a href=\"#p" + QString::number(index) + "\">"
                 + words(index + 1, 3) + "</a> <code>" + words(index + 2, 4) + "</code> " + words(index + 3, 25)
                 + "</p>";
         }},
        {"listing lines", QStringLiteral("pre { margin: 0 }"),
         [](int index) { return QStringLiteral("<pre>") + words(index, 6) + '\n' + words(index + 1, 9) + "</pre>"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryBook book;
        QString body;
        qint64 markupBytes = 0;
        for (int index = 0; index < 400; ++index) {
            const QString paragraph = c.paragraph(index);
            body += paragraph;
            markupBytes += paragraph.size() * qint64(sizeof(QChar));
        }
        const auto document = book.document(
            body, QStringLiteral("<style>body { font-family: 'Test Sans' } p { margin: 0 } ") + c.style + "</style>");
#if defined(__SANITIZE_ADDRESS__)
        const qint64 before = qint64(__sanitizer_get_current_allocated_bytes());
#endif
        const auto layout = runTask(book.engine.layout(document, heldSettings()));
        ASSERT_GT(layout->pages().size(), 10u);
#if defined(__SANITIZE_ADDRESS__)
        // Against the bytes of its markup: 8 to 15 times; 47 to 84 with the painters awake,
        // up to 21 with a copy of its style in every run.
        const qint64 kept = qint64(__sanitizer_get_current_allocated_bytes()) - before;
        EXPECT_LE(kept, 20 * markupBytes) << "bytes the laid-out section holds";
#endif
        EXPECT_LE(shapingHeld(*layout), 64u * 1024) << "bytes of shaping held after the layout";

        for (const size_t index : {size_t(0), layout->pages().size() / 2, layout->pages().size() - 1}) {
            SCOPED_TRACE("page " + std::to_string(index));
            const ReaderLayoutPage& page = layout->pages()[index];
            QImage first(450, 650, QImage::Format_ARGB32_Premultiplied);
            first.fill(Qt::white);
            {
                QPainter canvas(&first);
                page.paint(canvas);
            }
            for (const ReaderTextFragment* fragment : textLines(page)) {
                const ReaderTextFragment::Line& line = fragment->line();
                if (line.linePainters) {
                    continue;  // a painter of the line's own starts at the line
                }
                // Laid out again at the pass's width: the same line ends where it was placed.
                const int end = line.painter->getLineBoundary({line.start}).end;
                const bool feed = end < line.end && line.text->value()[end] == u'\n';
                EXPECT_EQ(feed ? end + 1 : end, line.end) << fragment->displayedText().toStdString();
                const auto hit = fragment->hit(line.bounds.center());
                ASSERT_TRUE(hit.has_value());
                const auto range = fragment->source();
                ASSERT_TRUE(range.has_value());
                EXPECT_GE(hit->point().compareTo(range->start()), 0);
                EXPECT_LE(hit->point().compareTo(range->end()), 0);
            }
            // Let go of again and woken by the paint: the page looks as it did.
            for (const ReaderTextFragment* fragment : textLines(page)) {
                fragment->line().painter->releaseShaping();
            }
            QImage again(450, 650, QImage::Format_ARGB32_Premultiplied);
            again.fill(Qt::white);
            {
                QPainter canvas(&again);
                page.paint(canvas);
            }
            EXPECT_EQ(first, again);
        }
        layout->dispose();
    }
}
