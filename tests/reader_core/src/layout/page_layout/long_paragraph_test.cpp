#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/page_layout/inline_text.h"
#include "reader_core/src/layout/page_layout/unit_steps.h"

#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/paragraph/font_resolver.h"
#include "reader_core/src/layout/paragraph/shaped_paragraph.h"
#include "reader_core/src/layout/paragraph/text_painter.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"
#include "reader_core/src/layout/txt_paragraphs/txt_paragraphs.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"
#include "tests/support/image_match.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator's count of the bytes allocated and not yet freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <QImage>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <functional>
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

// The same words in Hebrew letters.
QString inHebrew(QString words)
{
    for (QChar& c : words) {
        if (c >= u'a' && c <= u'z') {
            c = QChar(char16_t(0x05D0 + (c.unicode() - u'a')));
        }
    }
    return words;
}

// Words with phrases of a few Hebrew words among them.
QString hebrewPhrases(int length)
{
    QStringList words = prose(length).split(u' ');
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (i % 7 >= 3) {
            words[i] = inHebrew(words[i]);
        }
    }
    return words.join(u' ');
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

namespace {

// The group a line wider than the band stands in, scaled down to it: its children are the
// line's pieces.
const ReaderGroupFragment* scaledLine(const ReaderLayout& layout)
{
    for (const ReaderLayoutPage& page : layout.pages()) {
        for (const ReaderPaintFragmentPtr& fragment : page.fragments) {
            const auto* group = dynamic_cast<const ReaderGroupFragment*>(fragment.get());
            if (group && group->scale() < 1) {
                return group;
            }
        }
    }
    return nullptr;
}

QImage paintedStrip(double left, double height, const std::function<void(QPainter&)>& paint)
{
    QImage image(160, int(std::ceil(height)) + 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter canvas(&image);
    canvas.translate(80 - left, 4);
    paint(canvas);
    return image;
}

} // namespace

// A line that does not wrap and is longer than a window is shaped in pieces, yet stands as
// one layout of it would: the same scale and height, every glyph where that layout puts
// it, a point hit at the same character, and the same pixels where the pieces meet.
TEST(LongParagraph, LongUnbrokenLinesStandAsOneLayoutOfThem)
{
    paragraph_test::pinFonts();
    struct Case {
        const char* what;
        QString line;
        QString element = QStringLiteral("pre");
        TextDirection direction = TextDirection::ltr;
    };
    const std::vector<Case> cases{
        {"words", prose(6000)},
        {"phrases of Hebrew words among words left to right", hebrewPhrases(6000),
         QStringLiteral("pre style=\"font-family: 'Test Sans', 'Test Hebrew'\"")},
        {"Hebrew words right to left", inHebrew(prose(6000)), QStringLiteral("pre style=\"direction: rtl; font-family: 'Test Hebrew'\""),
         TextDirection::rtl},
        {"one word without a space", QString(5000, u'x')},
        {"letters with two combining marks each", QStringLiteral("e\u0301\u0323").repeated(1700)},
        {"Chinese without wrapping", cjk(4000), QStringLiteral("p style='white-space: nowrap'")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString element = c.element.section(u' ', 0, 0);
        const QString text = QStringLiteral("a short line\n") + c.line + QStringLiteral("\nanother short line");
        MemoryBook book;
        const auto layout = book.layout(QStringLiteral("<%1>%2</%3>").arg(c.element, text, element), longSettings(), kLongHead);
        // White space that does not wrap still collapses: the paragraph is one line.
        const bool pre = element == u"pre";
        const QString expected = pre ? text : QString(text).replace(u'\n', u' ');
        QString shown;
        for (const ReaderTextFragment* line : longTextLines(*layout)) {
            shown += line->displayedText();
        }
        EXPECT_EQ(shown, expected) << "every code unit once, in order";
        const ReaderGroupFragment* group = scaledLine(*layout);
        ASSERT_NE(group, nullptr);
        std::vector<const ReaderTextFragment*> pieces;
        std::vector<std::shared_ptr<const InlineSpan>> spans;
        QString pieced;
        for (const ReaderPaintFragmentPtr& child : group->children()) {
            const auto* piece = dynamic_cast<const ReaderTextFragment*>(child.get());
            ASSERT_NE(piece, nullptr);
            pieces.push_back(piece);
            spans.push_back(piece->text().span());
            pieced += piece->displayedText();
            EXPECT_LE(piece->text().length(), 4096) << "code units of one piece";
        }
        EXPECT_EQ(pieced, pre ? c.line + u'\n' : expected);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, pieced);
        for (int start = 0; const ReaderTextFragment* piece : pieces) {
            graphemes.setPosition(start);
            EXPECT_TRUE(graphemes.isAtBoundary()) << "a piece begins inside a grapheme at " << start;
            start += piece->text().length();
        }

        // The line as one layout of all of it lays it out.
        ReaderTextPainter whole(std::make_shared<TextSpan>(QString(), std::nullopt, spans), c.direction);
        whole.layout();
        const LineMetrics metric = whole.computeLineMetrics().front();
        EXPECT_NEAR(group->scale(), 410 / metric.width, 1e-9 * group->scale());
        EXPECT_DOUBLE_EQ(group->localBounds().height(), metric.height);

        int start = 0;
        for (size_t k = 0; k < pieces.size(); ++k) {
            SCOPED_TRACE("piece " + std::to_string(k));
            const ReaderTextFragment::Line& piece = pieces[k]->line();
            const int length = piece.end;
            for (int i = 0; i + 1 < length; i += std::max(1, std::min(97, length - i - 2))) {
                const auto got = piece.painter->getBoxesForSelection({i, i + 1});
                const auto expected = whole.getBoxesForSelection({start + i, start + i + 1});
                ASSERT_EQ(got.size(), expected.size()) << "at " << start + i;
                for (size_t b = 0; b < got.size(); ++b) {
                    const QRectF rect = got[b].rect.translated(piece.offset);
                    EXPECT_NEAR(rect.left(), expected[b].rect.left(), 1e-6) << "at " << start + i;
                    EXPECT_NEAR(rect.right(), expected[b].rect.right(), 1e-6) << "at " << start + i;
                    EXPECT_NEAR(rect.top(), expected[b].rect.top(), 1e-6) << "at " << start + i;
                    EXPECT_NEAR(rect.bottom(), expected[b].rect.bottom(), 1e-6) << "at " << start + i;
                }
            }
            if (k > 0) {
                // Where this piece meets the one before (at its right, right to left): hits
                // at either side, and pixels.
                const bool rtl = c.direction == TextDirection::rtl;
                const double cut = rtl ? pieces[k - 1]->line().offset.x() : piece.offset.x();
                for (const double dx : {-5.5, -1.5, -0.25, 0.25, 1.5, 5.5}) {
                    const QPointF local(cut + dx, metric.height / 2);
                    const auto hit = group->hit(group->offset() + local * group->scale());
                    ASSERT_TRUE(hit.has_value()) << "at " << dx;
                    const int p = whole.getPositionForOffset(local).offset;
                    const bool inThis = p >= start;
                    const ReaderTextFragment* owner = inThis ? pieces[k] : pieces[k - 1];
                    const int before = inThis ? start : start - pieces[k - 1]->line().end;
                    EXPECT_EQ(hit->point(), owner->text().starts(p - before)) << "at " << dx;
                }
                const QImage fromPieces = paintedStrip(cut, metric.height, [&](QPainter& canvas) {
                    for (const ReaderTextFragment* each : pieces) {
                        each->paint(canvas);
                    }
                });
                const QImage fromWhole = paintedStrip(cut, metric.height, [&](QPainter& canvas) { whole.paint(canvas, QPointF()); });
                EXPECT_TRUE(fromPieces == fromWhole) << "pixels where the pieces meet";
                EXPECT_NE(fromWhole, paintedStrip(cut, metric.height, [](QPainter&) {})) << "the strip shows glyphs";
            }
            start += length;
        }
        whole.dispose();
        layout->dispose();
    }
}

// Work and memory are bounded by counting: the code units shaped between two checkpoint
// calls, how often each one is shaped, and (with the address sanitizer's allocator) the
// bytes a counting pass holds at its checkpoints beyond what it started with, and those a
// laid-out section holds. Before its first line is shaped, the paragraph's characters are
// weighed against its faces (for the fallbacks to prepare) a bounded stretch between two
// checkpoints, each once. A count that gives way at every ask breaks the same pages.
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
        {"preformatted lines, two far longer than a window",
         listing(40000) + prose(12000) + u'\n' + listing(20000) + QString(12000, u'x') + u'\n' + listing(40000),
         QStringLiteral("pre")},
    };
    for (const Case& c : cases) {
        for (const bool counting : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (counting ? ", counted" : ", laid out"));
            MemoryBook book;
            const auto document = book.document(QStringLiteral("<%1>%2</%1>").arg(c.element, c.text), kLongHead);
            quint64 last = detail::shapedUnits();
            const quint64 first = last;
            quint64 longest = 0;
            quint64 lastWeighed = detail::weighedUnits();
            const quint64 firstWeighed = lastWeighed;
            quint64 longestWeighed = 0;
            std::vector<int> counted;
            qint64 peak = 0;
            const qint64 textBytes = c.text.size() * qint64(sizeof(QChar));
#if defined(__SANITIZE_ADDRESS__)
            const qint64 before = qint64(__sanitizer_get_current_allocated_bytes());
#endif
            const ReaderLayoutCheckpoint checkpoint = [&]() -> std::optional<QCoro::Task<>> {
                const quint64 now = detail::shapedUnits();
                longest = std::max(longest, now - last);
                last = now;
                longestWeighed = std::max(longestWeighed, detail::weighedUnits() - lastWeighed);
                lastWeighed = detail::weighedUnits();
#if defined(__SANITIZE_ADDRESS__)
                peak = std::max(peak, qint64(__sanitizer_get_current_allocated_bytes()) - before);
#endif
                return std::nullopt;
            };
            if (counting) {
                counted = runTask(book.engine.countPages(document, longSettings(), checkpoint));
                EXPECT_GT(counted.size(), 20u);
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
            longestWeighed = std::max(longestWeighed, detail::weighedUnits() - lastWeighed);
            EXPECT_LE(longestWeighed, 16384u) << "code units weighed against the faces between two checkpoints";
            EXPECT_LE(detail::weighedUnits() - firstWeighed, quint64(c.text.size()) + 64) << "each unit weighed once";
            if (counting) {
                EXPECT_EQ(runTask(book.engine.countPages(document, longSettings(), givingWay())), counted);
            }
            // A line that paints from a painter of its own is shaped again only when painted.
            EXPECT_LE(shapedPerUnit, 1.5) << "times each code unit is shaped";
            if (counting) {
                EXPECT_LE(peak, 8 * textBytes) << "bytes held while counting";
            }
        }
    }
}

// Before its first line a paragraph is walked whole several times: weighed against its
// faces, checked for being blank, rid of its blank lines, given its boxes' edges and its
// ideographic spaces as objects. Each walk goes a bounded stretch between two checkpoint
// asks, counted as the units the passes walk and, where a pass rewrites the text, as the
// units appended, whatever the paragraph. A layout that gives way at every ask breaks the
// same pages.
TEST(LongParagraph, PreparesInBoundedSteps)
{
    paragraph_test::pinFonts();
    struct Case {
        const char* what;
        QString body;
        bool removeBlankLines;
        int length;  // the paragraph's code units
        int walks;   // walks over all of them at the least
        bool txt = false;  // a TXT section's body, its hard-wrapped lines joined
        QString writingMode = QStringLiteral("original");
        bool coverStyle = false;
    };
    constexpr int n = 100000;
    const QString blanks(n, u'\f');
    QString styled;
    for (int i = 0; i < n / 2; ++i) {
        styled += QStringLiteral("<b>x</b>\u3000");
    }
    QString wrapped;
    for (int i = 0; i < n / 60; ++i) {
        wrapped += QStringLiteral("<p>%1</p>").arg(QString(60, u'x'));
    }
    const std::vector<Case> cases{
        // its lines analysed for joining, each line trimmed and joined (the written and
        // the shown text), weighed, looked through for ideographic spaces
        {"hard-wrapped lines of a TXT section joined", wrapped, false, n / 60 * 61 - 1, 5, true},
        // weighed, edged, looked through for ideographic spaces
        {"one line without spaces in a bordered box",
         QStringLiteral("<p><span style='border-left: 2px solid'>%1</span></p>").arg(QString(n, u'x')), false, n, 3},
        // weighed, its stretches (one a unit) put in document order, edged, looked through
        // for ideographic spaces
        {"a bordered box around many small elements",
         QStringLiteral("<p><span style='border-left: 2px solid'>%1</span></p>").arg(QStringLiteral("<b>x</b>y").repeated(n / 10)),
         false, n / 5, 5},
        // weighed, rebuilt with an object per space
        {"all ideographic spaces", QStringLiteral("<p>x%1</p>").arg(QString(n, QChar(0x3000))), false, n, 2},
        // weighed, found blank
        {"all blanks", QStringLiteral("<p>%1</p>").arg(blanks), false, n, 2},
        // weighed, looked through for ideographic spaces and line feeds, found blank
        {"all blanks, blank lines removed", QStringLiteral("<p>%1</p>").arg(blanks), true, n, 4},
        // weighed, looked through for ideographic spaces, its blank lines found and dropped
        {"alternating line feeds, blank lines removed", QStringLiteral("<pre>%1</pre>").arg(QStringLiteral("x\n\n").repeated(n / 3)),
         true, n / 3 * 3, 4},
        // weighed, its ideographic spaces kept from removal, looked through for line feeds,
        // rebuilt with an object per space
        {"ideographic spaces between bold letters, blank lines removed", QStringLiteral("<p>%1</p>").arg(styled), true, n, 4},
        // weighed, its typed indent found and measured a window at a time
        {"ideographic spaces opening a paragraph with a text-indent",
         QStringLiteral("<p style='text-indent: 1em'>%1x</p>").arg(QString(n, QChar(0x3000))), false, n, 2},
        // weighed, looked through for ideographic spaces, the end of its one line found
        {"one line without spaces that does not wrap", QStringLiteral("<pre>%1</pre>").arg(QString(n, u'x')), false, n, 3},
        // weighed, its characters told apart as upright or sideways
        {"vertical writing", QStringLiteral("<p>%1</p>").arg(prose(n)), false, n - 1, 2, false, QStringLiteral("vertical")},
        // looked through for full stops and bars to rewrite, weighed, looked through for
        // ideographic spaces
        {"a vertical book's paragraph laid out across",
         QStringLiteral("<p style='writing-mode: vertical-rl'>%1</p>").arg(QString(n, QChar(0x4E00))), false, n, 4, false,
         QStringLiteral("horizontal-tb")},
        // the same, masked and rewritten too: one sentence of bar pairs, each of which once
        // walked the whole sentence, and name chains of full stops
        {"a vertical book's sentence of bars and stops laid out across",
         QStringLiteral("<p style='writing-mode: vertical-rl'>%1%2。</p>")
             .arg(QStringLiteral("一一｜｜").repeated(n / 8), QStringLiteral("约翰．").repeated(n / 6)),
         false, n / 8 * 4 + n / 6 * 3 + 1, 4, false, QStringLiteral("horizontal-tb")},
        // its lines found, all but the first and last blank
        {"a reflowed pre of line feeds",
         QStringLiteral("<pre style='white-space: pre-wrap'>一，二，三。\n%1一，二，三。</pre>").arg(QString(n, u'\n')), false, n, 1,
         false, QStringLiteral("original"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryBook book;
        const auto document = c.txt ? ReaderDocument::parse(QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>%1</head>"
                                                                           "<body>%2</body></html>")
                                                                .arg(kLongHead, c.body),
                                                            QStringLiteral("txt/0.xhtml"))
                                    : book.document(c.body, kLongHead);
        ReaderLayoutSettings settings = longSettings();
        settings.removeBlankLines = c.removeBlankLines;
        settings.reflowParagraphs = c.txt;
        settings.writingMode = c.writingMode;
        settings.coverStyle = c.coverStyle;
        quint64 lastStepped = detail::steppedUnits();
        const quint64 firstStepped = lastStepped;
        quint64 lastAppended = detail::appendedUnits();
        quint64 lastShaped = detail::shapedUnits();
        quint64 longestStepped = 0;
        quint64 longestAppended = 0;
        quint64 longestShaped = 0;
        const auto measure = [&] {
            longestStepped = std::max(longestStepped, detail::steppedUnits() - lastStepped);
            longestAppended = std::max(longestAppended, detail::appendedUnits() - lastAppended);
            longestShaped = std::max(longestShaped, detail::shapedUnits() - lastShaped);
            lastStepped = detail::steppedUnits();
            lastAppended = detail::appendedUnits();
            lastShaped = detail::shapedUnits();
        };
        const ReaderLayoutCheckpoint counting = [&]() -> std::optional<QCoro::Task<>> {
            measure();
            return std::nullopt;
        };
        const auto layout = runTask(book.engine.layout(document, settings, counting));
        measure();
        EXPECT_LE(longestStepped, quint64(detail::UnitSteps::unitsPerStep) + 1) << "units walked between two checkpoints";
        // The text joins the paragraph 16,384 units per checkpoint; a pass's first step may
        // follow its last piece.
        EXPECT_LE(longestAppended, 16384u + detail::UnitSteps::unitsPerStep + 1) << "units appended between two checkpoints";
        EXPECT_LE(longestShaped, 4096u) << "units shaped between two checkpoints";
        EXPECT_GE(detail::steppedUnits() - firstStepped, quint64(c.walks) * quint64(c.length)) << "units walked in steps";

        const auto stepped = runTask(book.engine.layout(document, settings, givingWay()));
        EXPECT_EQ(stepped->pageSpans(), layout->pageSpans());
        stepped->dispose();
        layout->dispose();
    }
}

// A TXT section's single line of any length is read for its separator, its heading and its
// widths a bounded stretch between two checkpoint asks, and a layout that gives way at every
// ask breaks the same pages.
TEST(LongParagraph, ReadsALongTxtLineInBoundedSteps)
{
    paragraph_test::pinFonts();
    constexpr int n = 100000;
    const struct {
        const char* what;
        QString line;
    } cases[] = {
        {"a separator", QString(n, u'-')},
        {"a heading after a long indent", QString(n, QChar(0x3000)) + QStringLiteral("第一章")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto document = ReaderDocument::parse(QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>%1</head>"
                                                                   "<body><p>前一行</p><p>%2</p><p>后一行</p></body></html>")
                                                        .arg(kLongHead, c.line),
                                                    QStringLiteral("txt/0.xhtml"));
        MemoryBook book;
        ReaderLayoutSettings settings = longSettings();
        settings.reflowParagraphs = true;
        const quint64 first = txtLineUnitsRead();
        quint64 last = first;
        quint64 longest = 0;
        const ReaderLayoutCheckpoint counting = [&]() -> std::optional<QCoro::Task<>> {
            longest = std::max(longest, txtLineUnitsRead() - last);
            last = txtLineUnitsRead();
            return std::nullopt;
        };
        const auto layout = runTask(book.engine.layout(document, settings, counting));
        longest = std::max(longest, txtLineUnitsRead() - last);
        EXPECT_GE(txtLineUnitsRead() - first, quint64(n)) << "units of the lines read";
        EXPECT_LE(longest, quint64(detail::UnitSteps::unitsPerStep) + 1) << "units read between two checkpoints";

        const auto stepped = runTask(book.engine.layout(document, settings, givingWay()));
        EXPECT_EQ(stepped->pageSpans(), layout->pageSpans());
        stepped->dispose();
        layout->dispose();
    }
}

// Removing blank lines keeps the ideographic spaces of styles that show them, looked for
// inside each style run: looked for from each run to the paragraph's end, a paragraph of
// many runs was read about once per run.
TEST(LongParagraph, LooksForIdeographicSpacesToKeepInsideEachRun)
{
    paragraph_test::pinFonts();
    constexpr int runs = 50000;
    MemoryBook book;
    const auto document = book.document(QStringLiteral("<p>%1\u3000x</p>").arg(QStringLiteral("<b>x</b>y").repeated(runs)), kLongHead);
    ReaderLayoutSettings settings = longSettings();
    settings.removeBlankLines = true;
    const quint64 before = detail::scannedUnits();
    const auto layout = runTask(book.engine.layout(document, settings));
    const quint64 scanned = detail::scannedUnits() - before;
    EXPECT_GE(scanned, quint64(2 * runs)) << "units read looking for ideographic spaces";
    EXPECT_LE(scanned, quint64(2 * runs + 2)) << "units read looking for ideographic spaces";
    layout->dispose();
}

// Lines that paint alone build their painters when painted: none at layout, none again for a
// page painted again, and after painting the whole section only the last few stay built.
TEST(LongParagraph, LinesPaintedAloneBuildTheirPaintersWhenPainted)
{
    paragraph_test::pinFonts();
    MemoryBook book;
    // A shadow gives every line a layered painter of its own.
    const auto document = book.document(QStringLiteral("<p>") + cjk(30000) + QStringLiteral("</p>"),
                                        kLongHead + QStringLiteral("<style>p { text-shadow: 0 0 transparent }</style>"));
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

// A justified long paragraph whose line height is below its font's: every line reaches past
// its box and paints alone. The pass's painter stretches its lines as a painter of each
// line's own would, so the lines paint from it and shape nothing of their own at their
// first paint; the pages look the same as when every line had its own painter (forced
// here by an invisible shadow, which gives each line a layered painter of its own).
TEST(LongParagraph, TightJustifiedLinesPaintFromTheirPassAsTheirOwnPaintersWould)
{
    paragraph_test::pinFonts();
    ReaderLayoutSettings settings = longSettings();
    settings.lineHeight = 1;
    const QString body = QStringLiteral("<p>") + prose(12000) + QStringLiteral("</p>");
    const QString style = QStringLiteral("<style>body { font-family: 'Test Sans' } p { margin: 0; text-align: justify; "
                                         "line-height: 0.9%1 }</style>");
    MemoryBook passBook;
    MemoryBook ownBook;
    const auto pass = passBook.layout(body, settings, style.arg(QString()));
    const auto own = ownBook.layout(body, settings, style.arg(QStringLiteral("; text-shadow: 0 0 transparent")));
    ASSERT_EQ(pass->pages().size(), own->pages().size());
    ASSERT_GT(pass->pages().size(), 3u);
    const auto lines = longTextLines(*pass);
    const auto alone = std::count_if(lines.begin(), lines.end(),
                                     [](const ReaderTextFragment* line) { return line->line().passLine >= 0; });
    EXPECT_GT(alone, qsizetype(lines.size()) * 9 / 10) << "lines paint alone from their pass";
    EXPECT_EQ(ownLinePainterBytes(*pass), 0u);
    const auto image = [](const ReaderLayoutPage& page) {
        QImage out(450, 650, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::white);
        QPainter canvas(&out);
        for (const ReaderPaintFragmentPtr& fragment : page.fragments) {
            fragment->paint(canvas);
        }
        return out;
    };
    for (size_t index = 0; index < 3; ++index) {
        SCOPED_TRACE("page " + std::to_string(index));
        // Alike to the pixel but for anti-aliasing: the line's own painter is placed by a
        // computed offset, which may fall a fraction of a pixel apart.
        EXPECT_GE(matchingShare(image(pass->pages()[index]), image(own->pages()[index]), 48), 0.999);
    }
    EXPECT_EQ(ownLinePainterBytes(*pass), 0u) << "painting built no painter of a line's own";
    EXPECT_GT(ownLinePainterBytes(*own), 0u);
    pass->dispose();
    own->dispose();
}
