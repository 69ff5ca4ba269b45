/*
 * Checks the strip of facts about a book: how reading time and word counts become text, how the
 * panels break into rows, and when a tap starts a count. The units come from the message table
 * loaded last, which is state shared by the whole process, so a language has to be loaded before
 * texts are formatted or compared. Expected English counts are worked out by calling ICU directly,
 * and the Chinese ones are put together from the table's own units.
 */
#include "app/generated/l10n.h"
#include "app/user_widget/small_widget/book_info_data.h"
#include "platform/locale_code.h"
#include "tests/support/async_test.h"

#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

namespace {

QString icuCompact(qint64 value, const char* locale)
{
    // ICU calls return without doing anything when the status already holds an error, so it must
    // start as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::number::NumberFormatter::withLocale(icu::Locale(locale))
                                        .notation(icu::number::Notation::compactShort())
                                        .formatInt(value, status)
                                        .toString(status);
    // Both string types hold UTF-16, so the buffer can be read as QChar. QString copies it, which
    // matters because the ICU string dies on return.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

class BookInfoDataTest : public ::testing::Test {
protected:
    // Two tests leave the Chinese table loaded, so English is loaded again before each test and
    // their order does not matter.
    void SetUp() override { runAwait(S::load(LocaleCode(QStringLiteral("en")))); }

    static Book book(const QString& type, qint64 readTime = 0, const QString& status = {})
    {
        Book b;
        b.bookId = 1;
        b.type = type;
        b.readTime = readTime;
        b.readStatus = status;
        b.themeColor = QStringLiteral("0xFF336699");
        return b;
    }
};

// From one hour on, only hours and minutes remain. 5430 s is 1 h 30 min 30 s and loses its last 30
// s; 90059 s is 25 h 0 min 59 s, and the hours are not turned into days. A zero minute part is
// still written.
TEST_F(BookInfoDataTest, ReadTimeDropsSecondsOnceAnHourHasPassedInTheDisplayLanguage)
{
    // The units come from the message tables: an English screen never shows "秒".
    const struct {
        qint64 seconds;
        const char* english;
        const char* chinese;
    } cases[] = {
        {0, "0 s", "0 秒"},
        {59, "59 s", "59 秒"},
        {61, "1 min 1 s", "1 分 1 秒"},
        {3599, "59 min 59 s", "59 分 59 秒"},
        {3600, "1 h 0 min", "1 时 0 分"},
        {5430, "1 h 30 min", "1 时 30 分"},
        {90059, "25 h 0 min", "25 时 0 分"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BookInfoData::formatReadTime(c.seconds), QString::fromUtf8(c.english)) << c.seconds;
    }
    runAwait(S::load(LocaleCode(QStringLiteral("zh"))));
    for (const auto& c : cases) {
        EXPECT_EQ(BookInfoData::formatReadTime(c.seconds), QString::fromUtf8(c.chinese)) << c.seconds;
    }
}

TEST_F(BookInfoDataTest, WordCountsFollowTheLanguage)
{
    const S& s = S::texts();
    // English: whole thousands in ICU's short compact form, then a space and the unit.
    const struct {
        qint64 count;
        // The part below a thousand is cut off before ICU formats the number, not rounded. Thus
        // 999999 becomes 999000 and stays in the thousands, where ICU alone would round it up to a
        // million.
        qint64 shown;
    } english[] = {{0, 0}, {987, 987}, {1000, 1000}, {12345, 12000}, {999999, 999000}, {1234567, 1234000}};
    for (const auto& c : english) {
        EXPECT_EQ(BookWordCountData::formatCount(c.count, QStringLiteral("en_US")),
                  icuCompact(c.shown, "en_US") + u' ' + s.wordCountUnit())
            << c.count;
    }
    // A literal result as well, so that this check does not rest on the ICU helper.
    EXPECT_EQ(BookWordCountData::formatCount(12345, QStringLiteral("en_US")), QStringLiteral("12K ") + s.wordCountUnit());

    // Elsewhere: ten-thousands and thousands units, no space, hundreds dropped.
    const QString englishUnit = s.wordCountUnit();
    // The English unit was copied out beforehand for the comparison at the end, and the texts are
    // fetched again after the load.
    runAwait(S::load(LocaleCode(QStringLiteral("zh"))));
    const S& zh = S::texts();
    const QString tenK = zh.wordCountTenThousandUnit();
    const QString k = zh.wordCountThousandUnit();
    const QString unit = zh.wordCountUnit();
    const struct {
        qint64 count;
        // 123456 is 12 ten-thousands and 3 thousands, with 456 dropped. In 10999 the thousands
        // part is zero and is left out altogether, while 999 is below both units and is written in
        // full.
        QString text;
    } chinese[] = {
        {999, QStringLiteral("999") + unit},
        {1000, QStringLiteral("1") + k + unit},
        {10000, QStringLiteral("1") + tenK + unit},
        {10999, QStringLiteral("1") + tenK + unit},
        {123456, QStringLiteral("12") + tenK + QStringLiteral("3") + k + unit},
    };
    for (const auto& c : chinese) {
        EXPECT_EQ(BookWordCountData::formatCount(c.count, QStringLiteral("zh")), c.text) << c.count;
    }
    // The expected texts above use units from the loaded table, so they would also match if the
    // table had stayed English. This line rules that out.
    EXPECT_NE(unit, englishUnit) << "the Chinese table answers in Chinese";
}

TEST_F(BookInfoDataTest, PanelsFollowTheBookAndTheWidth)
{
    const S& s = S::texts();
    const struct {
        // Known types get their usual spelling, such as "ePub" and "PDF"; "Comic" and "txt" appear
        // as they are stored.
        const char* type;
        // An empty status and the unknown "finished" both show as unread.
        const char* status;
        bool counted;
        // Four panels need 560 to fit in one row, and at 559 they break into two. Three panels
        // still fit in one row at 300.
        int width;
        QStringList values;
        int rows;
    } cases[] = {
        {"epub", "reading", true, 500, {"1 min 5 s", "ePub", "12K words", s.reading()}, 2},
        {"epub", "read", true, 560, {"1 min 5 s", "ePub", "12K words", s.read()}, 1},
        {"pdf", "", false, 300, {"1 min 5 s", "PDF", s.unread()}, 1},
        {"Comic", "finished", false, 400, {"1 min 5 s", "Comic", s.unread()}, 1},
        {"txt", "reading", true, 559, {"1 min 5 s", "txt", "12K words", s.reading()}, 2},
    };
    for (const auto& c : cases) {
        // Left empty, this makes the strip leave out the word count panel, so it has three panels
        // and not four.
        std::optional<BookWordCountData::Input> count;
        if (c.counted) {
            count = BookWordCountData::Input{12345, false, {}};
        }
        BookInfoData strip(book(QString::fromLatin1(c.type), 65, QString::fromLatin1(c.status)), Qt::white, QColor(0x336699),
                           count);
        strip.resize(c.width, strip.heightForWidth(c.width));
        strip.show();
        QStringList values;
        for (BookInfoMetric* panel : strip.panels()) {
            values.append(panel->value());
        }
        EXPECT_EQ(values, c.values) << c.type << " " << c.width;
        EXPECT_EQ(strip.rows(), c.rows) << c.type << " " << c.width;
        // The 8 extra pixels are added once, whatever the number of rows.
        EXPECT_EQ(strip.heightForWidth(c.width), c.rows * BookInfoData::rowHeight + 8);
        if (c.rows == 2) {
            // In the two-row layout, the third panel lies exactly one row below the first.
            EXPECT_EQ(strip.panels()[2]->y(), strip.panels()[0]->y() + BookInfoData::rowHeight);
        }
    }
}

TEST_F(BookInfoDataTest, OnlyAnUncountedBookWithAWayToCountReactsToTaps)
{
    const S& s = S::texts();
    int started = 0;
    const auto start = [&started]() { ++started; };
    const struct {
        // The input holds the count, whether counting is under way, and the callback that starts
        // it. A known count or a running one blocks taps even with a callback present, and without
        // a callback the panel asks for a download. Only the last case leaves something to start.
        BookWordCountData::Input input;
        QString value;
        bool tappable;
    } cases[] = {
        {{987, false, start}, QStringLiteral("987 ") + s.wordCountUnit(), false},
        {{std::nullopt, true, start}, s.wordCountCalculating(), false},
        {{std::nullopt, false, {}}, s.wordCountDownloadFirst(), false},
        {{std::nullopt, false, start}, s.wordCountCalculate(), true},
    };
    for (const auto& c : cases) {
        started = 0;
        BookWordCountData panel(c.input, Qt::black);
        panel.resize(120, 80);
        EXPECT_EQ(panel.value(), c.value);
        EXPECT_EQ(panel.isTappable(), c.tappable);
        // The click lands in the middle of the 120 by 80 panel in all four cases, so a panel that
        // is not tappable is shown to ignore it.
        QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(60, 40));
        EXPECT_EQ(started, c.tappable ? 1 : 0) << c.value.toStdString();
    }
}

} // namespace
