#include "reader_core/src/word_count/novel_word_counter.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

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
