#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <atomic>
#include <cmath>
#include <functional>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

using namespace paragraph_test;

namespace {

class ShortLivedPainter : public ::testing::Test {
protected:
    void SetUp() override { pinFonts(); }
};

// A paragraph as a test builds it: its spans, placeholder sizes, alignment and width.
struct Paragraph {
    const char* name;
    std::shared_ptr<const InlineSpan> span;
    std::vector<PlaceholderDimensions> dimensions;
    TextDirection direction = TextDirection::ltr;
    TextAlign align = TextAlign::start;
    double width = 200;
};

// Everything a layout answers, and its pixels.
struct Answers {
    QString lines;
    std::vector<std::optional<TextRange>> ranges;
    std::vector<std::pair<QRectF, TextDirection>> boxes;
    std::vector<TextPosition> positions;
    std::vector<double> sizes;
    QImage pixels;
    bool operator==(const Answers&) const = default;
};

Answers answersOf(const TextPainter& p)
{
    Answers out;
    out.lines = dumpLines(p);
    for (int line = 0; line <= int(p.computeLineMetrics().size()); ++line) {
        out.ranges.push_back(p.lineRange(line));
    }
    for (const TextBox& box : p.getBoxesForSelection({0, int(p.plainText().size())})) {
        out.boxes.emplace_back(box.rect, box.direction);
    }
    for (double y = 0; y < p.height(); y += 9) {
        for (double x = -4; x < p.width() + 4; x += 7) {
            out.positions.push_back(p.getPositionForOffset(QPointF(x, y)));
        }
    }
    out.sizes = {p.width(), p.height(), p.minIntrinsicWidth(), p.maxIntrinsicWidth(), p.alphabeticBaseline()};
    out.pixels = QImage(int(std::ceil(p.width() + 20)) * 2, int(std::ceil(p.height() + 20)) * 2,
                        QImage::Format_ARGB32_Premultiplied);
    out.pixels.setDevicePixelRatio(2);
    out.pixels.fill(Qt::transparent);
    QPainter canvas(&out.pixels);
    p.paint(canvas, QPointF(10, 10));
    return out;
}

std::shared_ptr<const InlineSpan> spans(std::vector<std::shared_ptr<const InlineSpan>> children)
{
    return std::make_shared<TextSpan>(QString(), std::nullopt, std::move(children));
}

// Long and short, one run and many, bidi, ideographs, placeholders, spacing and
// justification: each leaves other arrays and other room behind for the next.
std::vector<Paragraph> paragraphs()
{
    QString words;
    for (int i = 0; i < 120; ++i) {
        words += QStringLiteral("lent arrays of paragraph %1 ").arg(i);
    }
    QString han;
    for (int i = 0; i < 200; ++i) {
        han += QChar(char16_t(0x4E00 + (i * 37) % 900));
        han += i % 17 == 16 ? QStringLiteral("\u3002") : QString();
    }
    TextStyle spaced = style(15);
    spaced.letterSpacing = 1.5;
    spaced.wordSpacing = 3;
    TextStyle bold = style(18);
    bold.fontWeight = 700;
    const auto box = std::make_shared<PlaceholderSpan>(PlaceholderAlignment::middle);
    std::vector<Paragraph> out;
    out.push_back({"long justified", text(words, style(16)), {}, TextDirection::ltr, TextAlign::justify, 230});
    out.push_back({"one word", text(QStringLiteral("Word"), style(16))});
    out.push_back({"bidi", spans({text(QStringLiteral("Left \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD and "), style(16, {sansFamily, hebrewFamily})),
                                  text(QStringLiteral("\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 right, 123 end"),
                                       style(16, {sansFamily, arabicFamily}))}),
                   {}, TextDirection::rtl, TextAlign::start, 150});
    out.push_back({"han justified", text(han, style(16, {cjkFamily})), {}, TextDirection::ltr, TextAlign::justify, 170});
    out.push_back({"runs and boxes",
                   spans({text(QStringLiteral("Some "), style(16)), text(QStringLiteral("bold"), bold), box,
                          text(QStringLiteral(" spaced out words after it "), spaced), box,
                          text(QStringLiteral("tail\nafter a break"), style(12))}),
                   {{QSizeF(30, 12), PlaceholderAlignment::middle}, {QSizeF(0, 20), PlaceholderAlignment::middle}},
                   TextDirection::ltr, TextAlign::center, 140});
    out.push_back({"empty", text(QString(), style(16))});
    return out;
}

Answers layOut(const Paragraph& paragraph, bool shortLived)
{
    TextPainter painter(paragraph.span, paragraph.direction, paragraph.align);
    painter.setShortLived(shortLived);
    painter.setPlaceholderDimensions(paragraph.dimensions);
    painter.layout(0, paragraph.width);
    if (paragraph.align == TextAlign::justify) {
        painter.justifyLine(int(painter.computeLineMetrics().size()) - 1);
    }
    Answers answers = answersOf(painter);
    painter.dispose();
    return answers;
}

// Short-lived painters lay out in what the paragraphs before them gave back; whichever came
// before, long or short, and in either order, they answer and paint as a painter of its own.
TEST_F(ShortLivedPainter, LaysOutAsAPainterOfItsOwnWhateverCameBefore)
{
    const std::vector<Paragraph> all = paragraphs();
    std::vector<Answers> own;
    for (const Paragraph& paragraph : all) {
        own.push_back(layOut(paragraph, false));
        ASSERT_FALSE(own.back().lines.isEmpty()) << paragraph.name;
    }
    for (int round = 0; round < 2; ++round) {
        for (size_t k = 0; k < all.size(); ++k) {
            const size_t i = round == 0 ? k : all.size() - 1 - k;
            EXPECT_TRUE(layOut(all[i], true) == own[i]) << all[i].name << (round == 0 ? ", in order" : ", backwards");
            // A painter of its own after the lent ones, too: the working arrays every painter
            // borrows keep nothing of the paragraph before.
            EXPECT_TRUE(layOut(all[i], false) == own[i]) << all[i].name << " after lent ones";
        }
    }
    // Letting go and waking again, a short-lived painter is one of its own.
    const Paragraph& first = all.front();
    TextPainter painter(first.span, first.direction, first.align);
    painter.setShortLived(true);
    painter.layout(0, first.width);
    painter.justifyLine(int(painter.computeLineMetrics().size()) - 1);
    painter.releaseShaping();
    EXPECT_TRUE(answersOf(painter) == own.front());
    painter.dispose();
}

// Room lent to a short-lived painter is what a bigger paragraph gave back; a painter that
// stays laid out never holds any, however much was given back before it.
TEST_F(ShortLivedPainter, OnlyShortLivedPaintersHoldLentRoom)
{
    const std::vector<Paragraph> all = paragraphs();
    const Paragraph& big = all.front();
    const auto laidOut = [](const Paragraph& paragraph, bool shortLived) {
        auto painter = std::make_unique<TextPainter>(paragraph.span, paragraph.direction, paragraph.align);
        painter->setShortLived(shortLived);
        painter->layout(0, paragraph.width);
        return painter;
    };
    const Paragraph& small = all[1];
    laidOut(big, true)->dispose();
    const auto held = laidOut(small, false);
    const auto lent = laidOut(small, true);
    EXPECT_GT(lent->heldBytes(), held->heldBytes() + 1000) << "the short-lived one lays out in the big one's room";
    // With that room taken, another painter of its own holds what the first one does.
    EXPECT_EQ(laidOut(small, false)->heldBytes(), held->heldBytes());
    // Woken after letting go, it holds only its own.
    lent->releaseShaping();
    (void)lent->computeLineMetrics();
    EXPECT_EQ(lent->heldBytes(), held->heldBytes());
}

#if defined(__SANITIZE_ADDRESS__)
std::atomic<bool> countingAllocations{false};
std::atomic<qint64> allocations{0};

void onMalloc(const volatile void*, size_t)
{
    if (countingAllocations.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}
void onFree(const volatile void*) {}
#endif

// Allocations of laying out one paragraph and letting it go, counted by the address
// sanitizer's allocator hooks (every library's too); nullopt without the sanitizer.
std::optional<qint64> allocationsOf(const std::function<void()>& work)
{
#if defined(__SANITIZE_ADDRESS__)
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
    EXPECT_TRUE(installed);
    allocations.store(0);
    countingAllocations.store(true);
    work();
    countingAllocations.store(false);
    return allocations.load();
#else
    (void)work;
    return std::nullopt;
#endif
}

// What a count does tens of thousands of times: a short paragraph laid out and let go.
// Its shaping and line arrays come from the one before it instead of the heap.
TEST_F(ShortLivedPainter, APassAfterAnotherMakesFewerAllocations)
{
    const std::vector<Paragraph> all = paragraphs();
    const Paragraph& paragraph = all[4];
    const auto pass = [&paragraph](bool shortLived) {
        TextPainter painter(paragraph.span, paragraph.direction, paragraph.align);
        painter.setShortLived(shortLived);
        painter.setPlaceholderDimensions(paragraph.dimensions);
        painter.layout(0, paragraph.width);
        (void)painter.computeLineMetrics();
        painter.dispose();
    };
    // The runs are shaped and the arrays given back before anything is counted.
    pass(true);
    pass(false);
    const auto own = allocationsOf([&] { pass(false); });
    const auto lent = allocationsOf([&] { pass(true); });
    if (!own) {
        GTEST_SKIP() << "allocations are counted by the address sanitizer's hooks";
    }
    // The shaping's nine arrays and the painter's four: stretches, positions, lines and the
    // pieces of its line.
    EXPECT_LE(*lent + 13, *own) << "own " << *own << ", lent " << *lent;
    // Lent again and again, it never takes more.
    EXPECT_LE(*allocationsOf([&] { pass(true); }), *lent);
}

}  // namespace
