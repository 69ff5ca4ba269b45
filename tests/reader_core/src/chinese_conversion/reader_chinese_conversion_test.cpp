/*
 * Checks the conversion between simplified and traditional Chinese, first with sample texts
 * through convert() and then by walking the tables behind it. In the paired lists, index i of one
 * belongs to index i of the other and the mapping holds both ways; the one-way list leads to
 * simplified characters that need not lead back. Each UTF-16 unit is replaced by exactly one
 * other, so a text keeps its length.
 */
#include "reader_core/src/chinese_conversion/reader_chinese_conversion.h"
#include "reader_core/src/chinese_conversion/reader_chinese_conversion_tables.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

struct Case {
    const char* input;
    // Matched exactly: the row with "Traditional" comes back unchanged because of its capital
    // letter.
    const char* mode;
    const char* expected;
};

TEST(ReaderChineseConversion, ConvertsCharacterByCharacterWithoutPhraseRules)
{
    // Several traditional characters can share one simplified form, and the way back picks a fixed
    // one without looking at the neighbours. So 頭髮 becomes 头发, but 头发 becomes 頭發.
    const Case cases[] = {
        {"头发", "traditional", "頭發"},
        {"頭髮", "simplified", "头发"},
        {"台", "traditional", "台"},
        {"云", "traditional", "云"},
        {"臺檯颱", "simplified", "台台台"},
        {"第1章 Chapter 后来", "traditional", "第1章 Chapter 後來"},
        {"干面里钟系松范", "traditional", "幹麵裡鐘繫鬆範"},
        {"髮係雲隻裏複曆", "simplified", "发系云只里复历"},
        // One look-up per character: the result is not converted again.
        {"薴", "simplified", "苧"},
        {"", "traditional", ""},
        {"后😀来", "traditional", "後😀來"},
        {"后来", "original", "后来"},
        {"后来", "Traditional", "后来"},
    };
    for (const Case& c : cases) {
        const QString input = QString::fromUtf8(c.input);
        const QString result = ReaderChineseConversion::convert(input, QString::fromUtf8(c.mode));
        EXPECT_EQ(result, QString::fromUtf8(c.expected)) << c.input << " " << c.mode;
        // Holds for the emoji too, whose two surrogate units pass through unchanged.
        EXPECT_EQ(result.size(), input.size()) << c.input;
    }
}

TEST(ReaderChineseConversion, OtherModesAndKeylessTextReturnTheSameText)
{
    // Heap text, so sharing shows in the data pointer.
    const QString text = QString::fromUtf8("Chapter 1 后来");
    for (const char* mode : {"original", "", "anything"}) {
        // constData() does not detach, so equal pointers prove that the result shares the input's
        // buffer.
        EXPECT_EQ(ReaderChineseConversion::convert(text, QString::fromLatin1(mode)).constData(), text.constData());
    }
    const QString latin = QString::fromUtf8("no keys here");
    EXPECT_EQ(ReaderChineseConversion::convert(latin, QStringLiteral("simplified")).constData(), latin.constData());
}

TEST(ReaderChineseConversion, TablesAreOneUnitPerCharacterWithoutRepeats)
{
    QSet<char16_t> simplified;
    QSet<char16_t> traditional;
    for (int i = 0; i < kPairedCount; ++i) {
        const char16_t s = kPairedSimplified[i];
        const char16_t t = kPairedTraditional[i];
        // An entry is a single char16_t, so a character that needs a surrogate pair cannot be in
        // the tables.
        EXPECT_TRUE(!QChar::isSurrogate(s) && !QChar::isSurrogate(t));
        // A repeat inside one list would make its look-up ambiguous. The two lists have separate
        // sets because a character may stand in both, as in the pairs that keep their character.
        EXPECT_FALSE(simplified.contains(s));
        EXPECT_FALSE(traditional.contains(t));
        simplified.insert(s);
        traditional.insert(t);
        // Every paired character survives the round trip.
        const QString one(1, QChar(s));
        EXPECT_EQ(ReaderChineseConversion::convert(ReaderChineseConversion::convert(one, "traditional"),
                                                   "simplified"),
                  one);
    }
    char16_t previous = 0;
    for (int i = 0; i < kOneWayCount; ++i) {
        // Source and target alternate: pair i is at 2 * i and 2 * i + 1, which puts the last of
        // 1839 sources at index 3676.
        const char16_t source = kOneWaySimplified[2 * i];
        // Strictly rising sources also rule out repeats among them.
        EXPECT_GT(source, previous);
        EXPECT_NE(source, kOneWaySimplified[2 * i + 1]);
        // A source that also stood in a paired list would have two entries competing for one
        // character.
        EXPECT_FALSE(simplified.contains(source) || traditional.contains(source));
        previous = source;
    }
    // The lists' fixed shape: 1140 pairs (59 keep their character) and 1839 one-way pairs
    // from U+346F to U+9FD3.
    EXPECT_EQ(kPairedCount, 1140);
    EXPECT_EQ(kOneWayCount, 1839);
    int same = 0;
    for (int i = 0; i < kPairedCount; ++i) {
        same += kPairedSimplified[i] == kPairedTraditional[i] ? 1 : 0;
    }
    EXPECT_EQ(same, 59);
    EXPECT_EQ(QString::fromUtf16(kPairedSimplified, 5), QStringLiteral("爱碍暗袄坝"));
    // Starts at index 1137, so it reads the last three entries and shows that the list's end is in
    // place.
    EXPECT_EQ(QString::fromUtf16(kPairedTraditional + kPairedCount - 3, 3), QStringLiteral("諦謬譚"));
    EXPECT_EQ(kOneWaySimplified[0], u'\u346F');
    EXPECT_EQ(kOneWaySimplified[2 * kOneWayCount - 2], u'\u9FD3');
    // The converse fails for one-way sources.
    EXPECT_EQ(ReaderChineseConversion::convert(
                  ReaderChineseConversion::convert(QStringLiteral("髮"), "simplified"), "traditional"),
              QStringLiteral("發"));
}

} // namespace
