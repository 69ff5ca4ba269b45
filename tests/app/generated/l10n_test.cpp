/*
 * Checks how loading a locale selects the message table that answers the text accessors, and what
 * they say when no table does. The load state is process-wide: S::load() sets the default locale
 * of MessageLocalization and the instance that S::current() returns, so the test class resets it
 * around each test. One list of locales drives the load tests through a shared helper, which
 * compares the answering table with the one the list names. The remaining tests cover instances,
 * argument insertion, the delegate and widget scopes.
 */
#include "app/generated/app_localization_delegate.h"
#include "app/generated/intl/messages_all.h"
#include "app/generated/intl/messages_en.h"
#include "app/generated/l10n.h"
#include "platform/locale_code.h"
#include "platform/localizations_scope.h"
#include "platform/message_localization.h"
#include "platform/tarvo_error.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Both ends reset the process-wide load state: the start so that no earlier test's language
// answers, the end so that none is left in force for the next test.
class TextLookup : public ::testing::Test {
protected:
    void SetUp() override { S::resetForTesting(); }
    void TearDown() override { S::resetForTesting(); }
};

LocaleCode locale(const char* language, std::optional<QString> script = std::nullopt,
                  std::optional<QString> country = std::nullopt)
{
    return LocaleCode(QString::fromLatin1(language), std::move(script), std::move(country));
}

// The table that answers the accessors now, or null when they give their English texts.
const MessageLookup* answeringTable()
{
    // Resolves afresh on each call, since both the lookup and the default locale change with a
    // load. A null lookup counts the same as a lookup that finds no table.
    MessageLocalization& intl = MessageLocalization::global();
    return intl.lookup() ? intl.lookup()->resolve(intl.defaultLocale()) : nullptr;
}

struct LoadCase {
    LocaleCode locale;
    QString localeName;
    QString table; // empty: none answers
};

const std::vector<LoadCase>& loadCases()
{
    // The rows fix the fallback: zh_TW has a table of its own, yet zh_Hant_TW, zh_HK and zh_MO go
    // to zh. An empty country drops the script from the name as well, so zh with Hant and ""
    // becomes zh, and a lower-case gb is written GB.
    static const std::vector<LoadCase> cases = {
        {locale("en"), "en", "en"},
        {locale("en", std::nullopt, "US"), "en_US", "en"},
        {locale("ja", std::nullopt, "JP"), "ja_JP", "ja"},
        {locale("zh"), "zh", "zh"},
        {locale("zh", std::nullopt, "CN"), "zh_CN", "zh"},
        {locale("zh", "Hans"), "zh_Hans", "zh"},
        {locale("zh", "Hans", "CN"), "zh_Hans_CN", "zh"},
        {locale("zh", std::nullopt, "TW"), "zh_TW", "zh_TW"},
        {locale("zh", "Hant", "TW"), "zh_Hant_TW", "zh"},
        {locale("zh", std::nullopt, "HK"), "zh_HK", "zh"},
        {locale("zh", std::nullopt, "MO"), "zh_MO", "zh"},
        {locale("fr"), "fr", ""},
        {locale("zh", std::nullopt, ""), "zh", "zh"},
        {locale("zh", "Hant", ""), "zh", "zh"},
        {locale("en", std::nullopt, "gb"), "en_GB", "en"},
    };
    return cases;
}

void expectLoad(const LoadCase& c)
{
    const auto loaded = S::load(c.locale);
    // The load must be finished on return, because await_resume() is called here without waiting.
    // A failed ASSERT leaves this helper only, and the calling loop goes on with its next row.
    ASSERT_TRUE(loaded.isDone());
    EXPECT_EQ(loaded.await_resume().get(), &S::current());
    EXPECT_EQ(MessageLocalization::global().defaultLocale(), c.localeName);
    // A language whose table is not built in yet answers in English, like one without any.
    const MessageLookup* expected = c.table.isEmpty() ? nullptr : messages_all::detail::findExact(c.table);
    EXPECT_EQ(answeringTable(), expected) << c.localeName.toStdString();
}

} // namespace

TEST_F(TextLookup, EachLoadPutsItsLanguageInForceFromAnEmptyStart)
{
    for (const LoadCase& c : loadCases()) {
        // The reset makes each row a first load, so a row can't pass on what the row before it set
        // up.
        S::resetForTesting();
        expectLoad(c);
    }
}

TEST_F(TextLookup, EachLocaleIsAnsweredByTheTableOfItsLanguageOrEnglish)
{
    // One text each, so that the answering table shows in what the accessors give.
    static const MessageLookup::Source ja[] = {{u"bookRoomPage", u"ja: Library", false}};
    static const MessageLookup::Source zh[] = {{u"bookRoomPage", u"zh: Library", false}};
    static const MessageLookup::Source zhTw[] = {{u"bookRoomPage", u"zh_TW: Library", false},
                                                 {u"notesCount", u"zh_TW: {0}", true}};
    const MessageLookup jaTable(QStringLiteral("ja"), ja);
    const MessageLookup zhTable(QStringLiteral("zh"), zh);
    const MessageLookup zhTwTable(QStringLiteral("zh_TW"), zhTw);
    struct StandIns {
        explicit StandIns(std::vector<const MessageLookup*> tables)
        {
            for (const MessageLookup* table : tables) {
                messages_all::detail::setStandInTableForTesting(table->localeName(), table);
                names << table->localeName();
            }
        }
        ~StandIns()
        {
            for (const QString& name : names) {
                messages_all::detail::setStandInTableForTesting(name, nullptr);
            }
        }
        QStringList names;
    } standIns({&jaTable, &zhTable, &zhTwTable});
    for (const LoadCase& c : loadCases()) {
        SCOPED_TRACE(c.localeName.toStdString());
        S::resetForTesting();
        expectLoad(c);
        const bool foreign = !c.table.isEmpty() && c.table != QLatin1String("en");
        EXPECT_EQ(S::current().bookRoomPage(), foreign ? c.table + QStringLiteral(": Library") : QStringLiteral("Library"));
        // A key the table lacks keeps its English text.
        EXPECT_EQ(S::current().cancel(), QStringLiteral("Cancel"));
        EXPECT_EQ(S::current().notesCount(3), c.table == QLatin1String("zh_TW") ? "zh_TW: 3" : "3 notes");
    }
}

TEST_F(TextLookup, TheLastLoadWinsAfterAnyEarlierLoads)
{
    // There is no reset between rows. Going through the list and then back runs neighbours in both
    // orders, zh_Hans_CN before zh_TW and later zh_TW before zh_Hans_CN, so a leftover from either
    // would show.
    for (const LoadCase& c : loadCases()) {
        expectLoad(c);
    }
    for (auto it = loadCases().rbegin(); it != loadCases().rend(); ++it) {
        expectLoad(*it);
    }
}

TEST_F(TextLookup, BeforeAnyLoadThereIsNoCurrentInstanceAndTextsAreEnglish)
{
    EXPECT_THROW(S::current(), StateError);
    QWidget widget;
    EXPECT_EQ(S::maybeOf(&widget), nullptr);
    EXPECT_THROW(S::of(&widget), StateError);
    // Services without a widget still get their texts, in English.
    EXPECT_EQ(S::texts().cancel(), QStringLiteral("Cancel"));
    const auto loaded = S::load(locale("en"));
    EXPECT_EQ(&S::texts(), loaded.await_resume().get());
}

TEST_F(TextLookup, AForeignLocaleWithoutTableLeavesEveryTextEnglish)
{
    // First load: the message lookup stays uninitialised.
    S::load(locale("fr"));
    // Asks for the lookup itself, because answeringTable() returns null for a missing lookup and
    // for a fruitless search alike.
    EXPECT_EQ(MessageLocalization::global().lookup(), nullptr);
    EXPECT_EQ(S::current().bookRoomPage(), "Library");
    EXPECT_EQ(S::current().notesCount(3), "3 notes");

    // After another language: the registry finds nothing for fr.
    S::load(locale("ja", std::nullopt, "JP"));
    S::load(locale("fr"));
    EXPECT_EQ(answeringTable(), nullptr);
    EXPECT_EQ(S::current().bookRoomPage(), "Library");
    EXPECT_EQ(S::current().seriesReadingTimeMinutes(4, 5), "4 min 5 s");
}

TEST_F(TextLookup, EveryLoadMakesANewInstanceThatAnswersLikeTheOthers)
{
    const auto first = S::load(locale("en", std::nullopt, "US")).await_resume();
    const auto second = S::load(locale("en", std::nullopt, "US")).await_resume();
    EXPECT_NE(first, second);
    EXPECT_EQ(&S::current(), second.get());
    EXPECT_EQ(first->sure(), second->sure());
    EXPECT_EQ(first->sure(), "Confirm");

    // A table is built once: a later load of the same language finds the same one.
    const MessageLookup* table = answeringTable();
    // The fr load in between takes the English table out of force, so the table compared below has
    // been found a second time.
    S::load(locale("fr"));
    S::load(locale("en"));
    EXPECT_EQ(answeringTable(), table);
    EXPECT_EQ(table, &messages_en::messages());
}

TEST_F(TextLookup, MessagesWithArgumentsWriteThemInTheirPlaces)
{
    struct Case {
        QString actual;
        QString expected;
    };
    const auto check = [] {
        const S& s = S::current();
        // Counts are written bare: 1 gives "1 notes" with no singular form, and 12345 has no digit
        // grouping. An argument that looks like a placeholder is left alone, so logCount("1,234
        // {0}") gives "1,234 {0} records".
        const std::vector<Case> cases = {
            {s.cloudDriveAuthorize("OneDrive"), "Authorize OneDrive"},
            {s.cloudDriveBrowserHint("Dropbox"),
             "Complete authorization for Dropbox in your browser. The app will try to reopen automatically. "
             "If it does not, select \u201CReturn to app\u201D in the browser."},
            {s.databaseRepairIssueCount(1), "Repaired 1 issues"},
            {s.deleteSelectedTagsHint(2), "Delete 2 selected tags? Books will remain in the library."},
            {s.invalidPageNumber(250), "Enter a page number from 1 to 250"},
            {s.logCount("1,234 {0}"), "1,234 {0} records"},
            {s.notesCount(1), "1 notes"},
            {s.notesCount(12345), "12345 notes"},
            {s.notesCount(-3), "-3 notes"},
            {s.pageJumpRange(250), "Page range: 1\u2013250"},
            {s.searchResultCount(0), "0 results found"},
            {s.seriesReadingTimeHours(1, 2, 3), "1 h 2 min 3 s"},
            {s.seriesReadingTimeMinutes(59, 7), "59 min 7 s"},
            {s.seriesReadingTimeSeconds(9), "9 s"},
            {s.streamCacheSizeMB(1024), "1024 MB"},
            {s.ttsPauseAfterMinutes(30), "Pause after 30 min"},
            {s.ttsPauseTimerRemaining(5), "5 min remaining"},
            {s.cloudDriveAuthorize("{0}"), "Authorize {0}"},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.actual, c.expected);
        }
    };
    // The same whether the English table or the accessors' own English answers.
    S::load(locale("en", std::nullopt, "US"));
    // Without this check and the one after the second load, both runs could draw on the same
    // source unnoticed.
    ASSERT_EQ(answeringTable(), &messages_en::messages());
    check();
    S::load(locale("fr"));
    ASSERT_EQ(answeringTable(), nullptr);
    check();
}

TEST_F(TextLookup, TheDelegateSupportsEveryLocaleOfATableLanguage)
{
    const AppLocalizationDelegate& delegate = S::delegate;
    // Support goes by language: en_GB, zh_HK and zh_Hant_TW count though no table has these names,
    // while fr and ko do not.
    const std::vector<std::pair<LocaleCode, bool>> cases = {
        {locale("en", std::nullopt, "GB"), true},
        {locale("ja"), true},
        {locale("zh", std::nullopt, "HK"), true},
        {locale("zh", "Hant", "TW"), true},
        {locale("fr"), false},
        {locale("ko", std::nullopt, "KR"), false},
    };
    for (const auto& [code, supported] : cases) {
        EXPECT_EQ(delegate.isSupported(code), supported) << code.toString().toStdString();
    }
    QStringList names;
    for (const LocaleCode& code : AppLocalizationDelegate::supportedLocales()) {
        EXPECT_EQ(code.scriptCode(), std::nullopt);
        names << code.toString();
    }
    EXPECT_EQ(names, QStringList({"en", "ja", "zh", "zh_TW"}));

    EXPECT_FALSE(delegate.shouldReload(delegate));
    const AppLocalizationDelegate other;
    EXPECT_FALSE(delegate.shouldReload(other));

    const auto loaded = delegate.load(locale("zh", std::nullopt, "TW"));
    ASSERT_TRUE(loaded.isDone());
    EXPECT_EQ(loaded.await_resume().get(), &S::current());
    EXPECT_EQ(MessageLocalization::global().defaultLocale(), "zh_TW");
}

TEST_F(TextLookup, ScopesHoldTheInstanceTheDelegateLoadedForThem)
{
    QWidget window;
    auto* page = new QWidget(&window);
    auto* scope = new LocalizationsScope(&window, locale("ja"), {&S::delegate});
    const S* scoped = S::maybeOf(page);
    ASSERT_NE(scoped, nullptr);
    EXPECT_EQ(scoped, &S::of(page));
    EXPECT_EQ(scoped, &S::current());
    EXPECT_EQ(MessageLocalization::global().defaultLocale(), "ja");

    // A load elsewhere decides the language of the scope's instance too.
    S::load(locale("fr"));
    EXPECT_NE(scoped, &S::current());
    // The scope keeps its own instance, but the accessors follow the process-wide locale, so after
    // the fr load it answers in English like the new one.
    EXPECT_EQ(scoped->bookRoomPage(), S::current().bookRoomPage());

    scope->setLocale(locale("ko"));
    // The delegate does not support ko, so the scope has no instance to give, not even the earlier
    // ja one.
    EXPECT_EQ(S::maybeOf(page), nullptr);
    EXPECT_THROW(S::of(page), StateError);
}
