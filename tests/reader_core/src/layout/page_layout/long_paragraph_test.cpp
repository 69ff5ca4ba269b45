#include "reader_core/src/layout/page_layout/native_page_layout.h"

#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/paragraph/shaped_paragraph.h"
#include "reader_core/src/layout/paragraph/text_painter.h"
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

#include <algorithm>
#include <set>


namespace {

constexpr double kFontSize = 16;

ReaderLayoutSettings longSettings()
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(450, 650);
    settings.padding = QMarginsF(20, 20, 20, 20);
    settings.fontSize = kFontSize;
    settings.lineHeight = 1.4;
    settings.textIndent = 0;
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(Qt::white);
    return settings;
}

const QString kLongHead = QStringLiteral("<style>body { font-family: 'Test Sans', 'Test CJK' } p { margin: 0 }</style>");

// Words of varied length and letters, the same for every run.
QString prose(int length)
{
    QString out;
    quint32 state = 12345;
    while (out.size() < length) {
        state = state * 1103515245u + 12345u;
        const int letters = 1 + int((state >> 16) % 11);
        for (int i = 0; i < letters; ++i) {
            state = state * 1103515245u + 12345u;
            out += QChar(u'a' + char16_t((state >> 16) % 26));
        }
        out += (state >> 8) % 13 == 0 ? QStringLiteral(", ") : QStringLiteral(" ");
    }
    out.truncate(length);
    return out.trimmed();
}

// Lines of a program listing, of varied length but narrower than the page, each ended by
// a line feed.
QString listing(int length)
{
    QString out;
    for (int line = 0; out.size() < length; ++line) {
        out += QString(line % 5, u' ') + prose(8 + (line * 37) % 30) + u'\n';
    }
    return out;
}

QString cjk(int length)
{
    static const QString clause = QStringLiteral("渡船在黎明前一个小时离开了港口，码头上的灯还亮着。海鸥还没有开始争吵");
    QString out;
    for (int i = 0; out.size() < length; ++i) {
        out += clause.mid(i % clause.size()) + clause.left(i % clause.size());
    }
    out.truncate(length);
    return out;
}

// Every text line of a page in order, through groups.
std::vector<const ReaderTextFragment*> pageTextLines(const ReaderLayoutPage& page)
{
    std::vector<const ReaderTextFragment*> out;
    std::vector<const ReaderPaintFragment*> stack;
    for (auto it = page.fragments.rbegin(); it != page.fragments.rend(); ++it) {
        stack.push_back(it->get());
    }
    while (!stack.empty()) {
        const ReaderPaintFragment* fragment = stack.back();
        stack.pop_back();
        if (const auto* line = dynamic_cast<const ReaderTextFragment*>(fragment)) {
            out.push_back(line);
        } else if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(fragment)) {
            for (auto it = group->children().rbegin(); it != group->children().rend(); ++it) {
                stack.push_back(it->get());
            }
        }
    }
    return out;
}

std::vector<const ReaderTextFragment*> longTextLines(const ReaderLayout& layout)
{
    std::vector<const ReaderTextFragment*> out;
    for (const ReaderLayoutPage& page : layout.pages()) {
        const auto lines = pageTextLines(page);
        out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

// Bytes the built painters of the layout's lines that paint alone hold.
size_t ownLinePainterBytes(const ReaderLayout& layout)
{
    std::set<const OwnLinePainters*> owners;
    for (const ReaderTextFragment* line : longTextLines(layout)) {
        owners.insert(line->line().linePainters.get());
    }
    owners.erase(nullptr);
    size_t bytes = 0;
    for (const OwnLinePainters* lines : owners) {
        bytes += lines->heldBytes();
    }
    return bytes;
}

void paintPage(const ReaderLayoutPage& page)
{
    QImage image(450, 650, QImage::Format_ARGB32_Premultiplied);
    QPainter canvas(&image);
    for (const ReaderPaintFragmentPtr& fragment : page.fragments) {
        fragment->paint(canvas);
    }
}

// The lines one painter makes of the whole text at the width: what the page layout must
// break alike however it cuts a paragraph into passes.
QStringList wholeTextLines(const QString& text, double width)
{
    TextStyle style;
    style.fontFamilies = QStringList{paragraph_test::sansFamily, paragraph_test::cjkFamily};
    style.fontSize = kFontSize;
    TextPainter painter(std::make_shared<TextSpan>(text, style));
    painter.layout(width, width);
    QStringList out;
    for (int position = 0; position < text.size();) {
        const TextRange line = painter.getLineBoundary({position});
        const int end = std::max(line.end, position + 1);
        out.append(text.mid(position, end - position));
        position = end;
    }
    painter.dispose();
    return out;
}

} // namespace

TEST(LongParagraph, BreaksAsOneLayoutOfTheWholeText)
{
    paragraph_test::pinFonts();
    struct Case {
        const char* what;
        QString text;
        QString style;
    };
    const std::vector<Case> cases{
        {"prose", prose(7000), {}},
        {"justified prose after an indent", prose(7000), QStringLiteral("text-align: justify; text-indent: 2em")},
        {"one word without a space", QString(6000, u'x'), {}},
        {"Chinese", cjk(5000), QStringLiteral("text-align: justify")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryBook book;
        const auto layout = book.layout(QStringLiteral("<p style='") + c.style + QStringLiteral("'>") + c.text
                                            + QStringLiteral("</p>"),
                                        longSettings(), kLongHead);
        QStringList lines;
        for (const ReaderTextFragment* line : longTextLines(*layout)) {
            lines.append(line->displayedText());
        }
        ASSERT_GE(lines.size(), 20);
        EXPECT_EQ(lines.join(QString()), c.text) << "every code unit once, in order";
        // After the first line (which an indent narrows) the rest is one greedy fill.
        const QStringList expected = wholeTextLines(c.text.mid(lines.front().size()), 410);
        const QStringList rest = lines.mid(1);
        ASSERT_EQ(rest.size(), expected.size());
        for (qsizetype i = 0; i < rest.size(); ++i) {
            ASSERT_EQ(rest[i], expected[i]) << "line " << i + 1;
        }
        layout->dispose();
    }
}

// Preformatted text is laid out in windows too: its lines come out once each, in order,
// and stand on every page where the first page's do, as from one pass.
TEST(LongParagraph, PreformattedLinesStandAsInOnePass)
{
    paragraph_test::pinFonts();
    const QString text = listing(30000);
    MemoryBook book;
    const auto layout = book.layout(QStringLiteral("<pre>") + text + QStringLiteral("</pre>"), longSettings(), kLongHead);
    ASSERT_GT(layout->pages().size(), 10u);
    QString shown;
    std::vector<double> firstTops;
    for (size_t index = 0; index < layout->pages().size(); ++index) {
        SCOPED_TRACE("page " + std::to_string(index));
        std::vector<double> tops;
        for (const ReaderTextFragment* line : pageTextLines(layout->pages()[index])) {
            shown += line->displayedText();
            tops.push_back(line->bounds().top());
        }
        if (index == 0) {
            firstTops = tops;
        } else if (index + 1 < layout->pages().size()) {
            EXPECT_EQ(tops, firstTops);
        } else {
            ASSERT_LE(tops.size(), firstTops.size());
            EXPECT_TRUE(std::equal(tops.begin(), tops.end(), firstTops.begin()));
        }
    }
    EXPECT_EQ(shown, text);
    layout->dispose();
}

// Work and memory are bounded by counting: the code units shaped between two checkpoint
// calls, how often each one is shaped, and (with the address sanitizer's allocator) the
// bytes a counting pass holds at its checkpoints beyond what it started with, and those a
// laid-out section holds.
TEST(LongParagraph, LaysOutInBoundedStepsAndMemory)
{
    paragraph_test::pinFonts();
    struct Case {
        const char* what;
        QString text;
        QString element = QStringLiteral("p");
    };
    const std::vector<Case> cases{
        {"prose", prose(200000)},
        {"one word without a space", QString(200000, u'x')},
        {"Chinese", cjk(100000)},
        {"preformatted lines", listing(100000), QStringLiteral("pre")},
    };
    for (const Case& c : cases) {
        for (const bool counting : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (counting ? ", counted" : ", laid out"));
            MemoryBook book;
            const auto document = book.document(QStringLiteral("<%1>%2</%1>").arg(c.element, c.text), kLongHead);
            quint64 last = detail::shapedUnits();
            const quint64 first = last;
            quint64 longest = 0;
            qint64 peak = 0;
            const qint64 textBytes = c.text.size() * qint64(sizeof(QChar));
#if defined(__SANITIZE_ADDRESS__)
            const qint64 before = qint64(__sanitizer_get_current_allocated_bytes());
#endif
            const ReaderLayoutCheckpoint checkpoint = [&]() -> std::optional<QCoro::Task<>> {
                const quint64 now = detail::shapedUnits();
                longest = std::max(longest, now - last);
                last = now;
#if defined(__SANITIZE_ADDRESS__)
                peak = std::max(peak, qint64(__sanitizer_get_current_allocated_bytes()) - before);
#endif
                return std::nullopt;
            };
            if (counting) {
                const auto pages = runTask(book.engine.countPages(document, longSettings(), checkpoint));
                EXPECT_GT(pages.size(), 20u);
            } else {
                const auto layout = runTask(book.engine.layout(document, longSettings(), checkpoint));
                EXPECT_GT(layout->pages().size(), 20u);
#if defined(__SANITIZE_ADDRESS__)
                // Lines keep what rebuilds their painters, not the painters.
                const qint64 kept = qint64(__sanitizer_get_current_allocated_bytes()) - before;
                EXPECT_LE(kept, 8 * textBytes) << "bytes the laid-out section holds";
#endif
                // The windows' painters hold their shaping only while shown: a few pages'
                // worth, painted or not, whatever the paragraph's length.
                const auto held = [&] {
                    std::set<const ReaderTextPainter*> painters;
                    for (const ReaderTextFragment* line : longTextLines(*layout)) {
                        painters.insert(line->line().painter.get());
                    }
                    size_t bytes = ownLinePainterBytes(*layout);
                    for (const ReaderTextPainter* painter : painters) {
                        bytes += painter->heldBytes();
                    }
                    return bytes;
                };
                EXPECT_LE(held(), 64u * 1024) << "bytes of shaping held after the layout";
                for (const size_t index : {size_t(0), layout->pages().size() / 2, layout->pages().size() - 1}) {
                    paintPage(layout->pages()[index]);
                }
                EXPECT_LE(held(), 1024u * 1024) << "bytes of shaping held after painting pages";
                layout->dispose();
            }
            const double shapedPerUnit = double(detail::shapedUnits() - first) / double(c.text.size());
            EXPECT_LE(longest, 4096u) << "code units shaped between two checkpoints";
            // A line that paints from a painter of its own is shaped again only when painted.
            EXPECT_LE(shapedPerUnit, 1.5) << "times each code unit is shaped";
            if (counting) {
                EXPECT_LE(peak, 8 * textBytes) << "bytes held while counting";
            }
        }
    }
}

// Lines that paint alone build their painters when painted: none at layout, none again for a
// page painted again, and after painting the whole section only the last few stay built.
TEST(LongParagraph, LinesPaintedAloneBuildTheirPaintersWhenPainted)
{
    paragraph_test::pinFonts();
    MemoryBook book;
    const auto document = book.document(QStringLiteral("<p>") + cjk(30000) + QStringLiteral("</p>"), kLongHead);
    const auto layout = runTask(book.engine.layout(document, longSettings()));
    const auto lines = longTextLines(*layout);
    const auto alone = std::count_if(lines.begin(), lines.end(),
                                     [](const ReaderTextFragment* line) { return line->line().linePainters != nullptr; });
    ASSERT_GT(alone, 800);
    EXPECT_EQ(ownLinePainterBytes(*layout), 0u);
    for (const ReaderLayoutPage& page : layout->pages()) {
        paintPage(page);
    }
    // A few pages' worth: every line's painter would hold several MiB.
    EXPECT_LE(ownLinePainterBytes(*layout), 1024u * 1024);
    const quint64 shaped = detail::shapedUnits();
    paintPage(layout->pages().back());
    EXPECT_EQ(detail::shapedUnits(), shaped) << "code units shaped painting the last page again";
    layout->dispose();
}
