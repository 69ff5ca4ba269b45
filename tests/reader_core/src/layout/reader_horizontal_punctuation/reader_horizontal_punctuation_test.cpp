/*
 * Rewrites punctuation left over from vertical typesetting: a full-width stop inside a
 * transliterated name becomes a middle dot, and a pair of full-width bars becomes a dash. Each row
 * of the table goes through `adapt` in one call and again through `walkTo` in single steps, and
 * both must agree. Most rows guard against false hits, since the same marks also occur in numbers,
 * tables and ordinary text. A last test makes sure that unchanged text comes back without a copy.
 */
#include "reader_core/src/layout/reader_horizontal_punctuation/reader_horizontal_punctuation.h"

#include <gtest/gtest.h>

namespace {

// `name` also becomes part of the test's name, where everything but letters and digits turns into
// an underscore. Two names must still differ after that, as gtest refuses duplicates.
struct AdaptCase {
    const char* name;
    const char16_t* input;
    const char16_t* expected;
};

// A stop changes only between name parts: a word of 2 to 16 characters from the known set, or a
// capital initial, with at least one word in the chain. The bars change only as the single pair of
// a sentence that has an end mark, a comma or a marker such as 但是, and at least 12 ideographs: 5 +
// 5 + 1 = 11 is too few, one more is enough. Three ideographs before the pair are too few, five
// will do. A line break, digit beside the bars, slash, equals sign or placeholder stops the
// change.
const AdaptCase adaptCases[] = {
    // Name chains.
    {"transliterated name", u"他叫约翰．史密斯。", u"他叫约翰・史密斯。"},
    {"initials with a word", u"作者是Ｊ．Ｋ．罗琳。", u"作者是Ｊ・Ｋ・罗琳。"},
    {"ascii initial with a word", u"J．约翰", u"J・约翰"},
    {"traditional forms", u"喬丹．華納", u"喬丹・華納"},
    {"words outside the set", u"第二．三章", u"第二．三章"},
    {"initials only", u"Ａ．Ｂ", u"Ａ．Ｂ"},
    {"an empty part", u"约翰．．史密斯", u"约翰．．史密斯"},
    {"a trailing stop", u"约翰．", u"约翰．"},
    {"a single-character word", u"约．史密斯", u"约．史密斯"},
    {"a lower-case part", u"约翰．ｋ", u"约翰．ｋ"},
    {"two names", u"约翰．史密斯和玛丽．安娜", u"约翰・史密斯和玛丽・安娜"},
    {"a word of seventeen", u"约翰．约翰约翰约翰约翰约翰约翰约翰约翰约", u"约翰．约翰约翰约翰约翰约翰约翰约翰约翰约"},
    {"a word of sixteen", u"约翰．约翰约翰约翰约翰约翰约翰约翰约翰", u"约翰・约翰约翰约翰约翰约翰约翰约翰约翰"},
    {"a name at the end of a sentence", u"见约翰．史密斯。", u"见约翰・史密斯。"},
    {"a number", u"３．１４", u"３．１４"},

    // Dashes.
    {"dash with a comma after", u"我们都知道他说｜｜这句话很长，不能再说了。", u"我们都知道他说——这句话很长，不能再说了。"},
    {"dash with a comma before", u"今天，我们都知道他说｜｜这句话很长不说。", u"今天，我们都知道他说——这句话很长不说。"},
    {"dash before a discourse marker", u"我们都知道他说｜｜但是这句话很长不能说！", u"我们都知道他说——但是这句话很长不能说！"},
    {"dash after an earlier sentence", u"好。我们都知道他说｜｜这句话很长，不能再说了？",
     u"好。我们都知道他说——这句话很长，不能再说了？"},
    {"no comma and no marker", u"我们都知道他说｜｜这句话很长不能再说了。", u"我们都知道他说｜｜这句话很长不能再说了。"},
    {"at the start of the text", u"｜｜我们都知道他说这句话很长，不能再说了。", u"｜｜我们都知道他说这句话很长，不能再说了。"},
    {"sentence cut by a line break", u"我们都知道他说｜｜这句话很长，不能\n再说了。", u"我们都知道他说｜｜这句话很长，不能\n再说了。"},
    {"sentence without an end", u"我们都知道他说｜｜这句话很长，不能再说了", u"我们都知道他说｜｜这句话很长，不能再说了"},
    {"next to a digit", u"我们都知道他说3｜｜这句话很长，不能再说了。", u"我们都知道他说3｜｜这句话很长，不能再说了。"},
    {"eleven ideographs", u"我们都知道｜｜这句话很长，了。", u"我们都知道｜｜这句话很长，了。"},
    {"twelve ideographs", u"我们都知道｜｜这句话很长，不了。", u"我们都知道——这句话很长，不了。"},
    {"three before", u"我们都｜｜这句话很长，不能再说了。", u"我们都｜｜这句话很长，不能再说了。"},
    {"an equals sign in the line", u"我们都知道他说｜｜这句话很长，不能=再说了。", u"我们都知道他说｜｜这句话很长，不能=再说了。"},
    {"a slash in the line", u"我们都/知道他说｜｜这句话很长，不能再说了。", u"我们都/知道他说｜｜这句话很长，不能再说了。"},
    {"an object placeholder", u"我们都\uFFFC知道他说｜｜这句话很长，不能再说了。",
     u"我们都\uFFFC知道他说｜｜这句话很长，不能再说了。"},
    {"a table row of bars", u"我们都知道他说｜｜这句话很长，不能｜再说了。", u"我们都知道他说｜｜这句话很长，不能｜再说了。"},
    {"a single bar", u"我们都知道他说｜这句话很长，不能再说了。", u"我们都知道他说｜这句话很长，不能再说了。"},
    {"two pairs in one sentence", u"我们都知道他说｜｜这句话很长｜｜不能再说了，好。", u"我们都知道他说｜｜这句话很长｜｜不能再说了，好。"},
    {"three bars", u"我们都知道他说｜｜｜这句话很长，不能再说了。", u"我们都知道他说｜｜｜这句话很长，不能再说了。"},
    {"a dash after a sentence of bars", u"他说｜｜不。我们都知道他说｜｜这句话很长，不能再说了。",
     u"他说｜｜不。我们都知道他说——这句话很长，不能再说了。"},
    {"a marker after a line break", u"我们都知道他说｜｜\n但是这句话很长不能说！", u"我们都知道他说｜｜\n但是这句话很长不能说！"},

    // Both at once.
    {"name and dash", u"约翰．史密斯都知道他说｜｜这句话很长，不能再说了。", u"约翰・史密斯都知道他说——这句话很长，不能再说了。"},
    {"nothing to do", u"普通的句子。", u"普通的句子。"},
};

class AdaptTest : public ::testing::TestWithParam<AdaptCase> {};

TEST_P(AdaptTest, RewritesVerticalPunctuationCodeUnitForCodeUnit)
{
    const AdaptCase& c = GetParam();
    const QString input = QString::fromUtf16(c.input);
    const QString out = ReaderHorizontalPunctuation::adapt(input);
    EXPECT_EQ(out, QString::fromUtf16(c.expected));
    // One unit replaces one unit, so offsets into the old text still fit the new one.
    EXPECT_EQ(out.size(), input.size());
    // Walked a unit at a time, as a paragraph between checkpoints is, it rewrites alike.
    ReaderHorizontalPunctuation rewrite(input);
    // `to` is an end offset and so runs up to the full size. Some stops fall between the two bars
    // of a pair or before the sentence has ended, and the decision must still come out the same.
    for (int to = 1; to <= int(input.size()); ++to) {
        rewrite.walkTo(to);
    }
    EXPECT_EQ(rewrite.result(), out);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdaptTest, ::testing::ValuesIn(adaptCases),
                         [](const ::testing::TestParamInfo<AdaptCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 // The cast is needed because `isalnum` is undefined for negative
                                 // values, which a plain char can hold.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(ReaderHorizontalPunctuation, ReturnsTheTextItselfWhenNothingChanges)
{
    // Callers keep their text and its offsets when nothing was rewritten: no copy is made.
    for (const char16_t* input : {u"第二．三章", u"没有标点", u"他说｜｜好。"}) {
        const QString text = QString::fromUtf16(input);
        // Equal data pointers mean that both strings share one buffer. Two of the inputs contain
        // stops or bars that are looked at and turned down, so a rejected candidate must not cause
        // a copy either.
        EXPECT_EQ(ReaderHorizontalPunctuation::adapt(text).constData(), text.constData());
    }
}

}  // namespace
