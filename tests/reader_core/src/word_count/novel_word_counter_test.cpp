#include "reader_core/src/word_count/novel_word_counter.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QStringList>

namespace {

qint64 countText(const QString& text)
{
    NovelWordCounter counter;
    for (char32_t c : text.toUcs4()) {
        counter.addScalar(c);
    }
    return counter.count();
}

} // namespace

TEST(NovelWordCounter, CountsCjkCharactersAndRunsOfLettersOrDigits)
{
    const std::vector<std::pair<QString, qint64>> cases = {
        {QString::fromUtf8("你好 world"), 3},
        {"hello-world", 2},
        {"don't", 2},
        {"3.14", 2},
        {QString::fromUtf8("cafe\u0301s rock"), 2},
        {QString::fromUtf8("one\uFF0Ctwo"), 2},
        {QString::fromUtf8("one\u2014two"), 2},
        {QString::fromUtf8("ひらがなカタカナ한국"), 10},
        {QString::fromUtf8("Ελληνικά кириллица"), 2},
        {QString::fromUtf8("𠀀𠀁"), 2},
        // Pure Han between other scripts, a mark after Han, a lone surrogate.
        {QString::fromUtf8("中𠀀文a1\u00E9x\u0416 字"), 5},
        {QString::fromUtf8("中文\u0301字\u3002"), 3},
        {QString(QChar(0xD800)) + QStringLiteral("ab") + QString(QChar(0xDC00)) + QStringLiteral("c"), 2},
        {"", 0},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(countText(text), expected) << text.toStdString();
        // Whole texts, and texts in two calls cut anywhere (a word or a pair across the cut).
        NovelWordCounter whole;
        whole.addText(text);
        EXPECT_EQ(whole.count(), expected) << text.toStdString();
        for (qsizetype cut = 1; cut < text.size(); ++cut) {
            NovelWordCounter pieces;
            pieces.addText(QStringView(text).left(cut));
            pieces.addText(QStringView(text).mid(cut));
            const bool splitsPair = text[cut - 1].isHighSurrogate();
            if (!splitsPair) {
                EXPECT_EQ(pieces.count(), expected) << text.toStdString() << " cut at " << cut;
            }
        }
    }
}

// Long texts take the eight-unit blocks: pure ideographs, pure ASCII and blocks that mix
// them with marks, punctuation, pairs and lone surrogates, cut anywhere. Whole or in two
// pieces, they count as character by character.
TEST(NovelWordCounter, LongTextsCountAsCharacterByCharacter)
{
    const QStringList pieces{QString::fromUtf8("他走了很远的路终于看见"), QStringLiteral("The road went on "),
                                QStringLiteral("a1b2c3d4e5f6g7h8"), QStringLiteral("        "),
                                QString::fromUtf8("，。！「」、：々〆〇\u3004\u3008\u3020\u3021\u2FFF\uFF00\uFF0F\uFF10\uFF19\uFF20\uFF21"), QString::fromUtf8("e\u0301"), QString::fromUtf8("𠀀𠀁"),
                                QString(QChar(0xD800)), QString::fromUtf8("한국어"), QStringLiteral("[@`{/:"),
                                QString::fromUtf8("的一是了我不人在他\u4DFF\u4E00\u9FFF\uA000有这个上们来到时大"),
                                QStringLiteral("Zz09 zZ 9 0 "), QString::fromUtf8("“他说……”——‘好’\u2000\u206F")};
    QStringList withBorders = pieces;
    // Each character just past a block rule's ranges, amid ideographs so that its block
    // would take the rule if the range were one too long.
    for (const char16_t border : {0x1FFC, 0x2070, 0x2FFF, 0x3005, 0x3006, 0x3007, 0x3021, 0x4DFF, 0xA000, 0xFF00, 0xFF10, 0xFF19, 0xFF21}) {
        withBorders << QString::fromUtf8("的一是了我不人") + QChar(border) + QString::fromUtf8("在他有这个上们");
    }
    quint32 seed = 7;
    for (int round = 0; round < 40; ++round) {
        QString text;
        while (text.size() < 200) {
            seed = seed * 1103515245u + 12345u;
            text += withBorders[int((seed >> 8) % quint32(withBorders.size()))];
        }
        const qint64 expected = countText(text);
        NovelWordCounter whole;
        whole.addText(text);
        ASSERT_EQ(whole.count(), expected) << text.toStdString();
        for (qsizetype cut = 1; cut < text.size(); cut += 7) {
            if (text[cut - 1].isHighSurrogate()) {
                continue;
            }
            NovelWordCounter halves;
            halves.addText(QStringView(text).left(cut));
            halves.addText(QStringView(text).mid(cut));
            ASSERT_EQ(halves.count(), expected) << text.toStdString() << " cut at " << cut;
        }
    }
}
