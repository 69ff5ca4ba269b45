#include "app/service/native_text_rules_service.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/settings_table_operations.h"
#include "app/service/main_controller.h"
#include "app/service/native_text_rule_store.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/paragraph/font_registry.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"
#include "tests/support/text_literal.h"
#include "tests/support/removed_library_database.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using Ops = DatabaseControllerLocalLibraryOperations;

namespace {

ReaderTextRule rule(const char* id, bool bookOnly = false, std::optional<QString> font = std::nullopt)
{
    ReaderTextRule made;
    made.id = lit(id);
    made.name = lit(id);
    made.pattern = lit(id);
    made.replacement = lit("x");
    made.bookOnly = bookOnly;
    made.fontFile = std::move(font);
    return made;
}

template <typename T>
QString stateErrorOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const StateError& error) {
        return error.message();
    }
    return {};
}

QStringList idsOf(const QList<ReaderTextRule>& rules)
{
    QStringList ids;
    for (const ReaderTextRule& r : rules) {
        ids.append(r.id);
    }
    return ids;
}

class NativeTextRulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeLibraryDatabase();
        prefs = runTask(PreferencesStore::open(dir.filePath(lit("p.ini"))));
        MainController::setCachedPrefs(prefs);
        main = std::make_unique<MainController>();
        QDir().mkpath(dir.filePath(lit("font")));
    }
    void TearDown() override
    {
        main.reset();
        MainController::setCachedPrefs(nullptr);
        runTask(DatabaseController::instance().closeDatabase());
    }
    qint64 addBook()
    {
        return runTask(Ops::insertData(lit("B"), lit("A"), lit("2024-1-1"), QString(), lit("0xFF888888"), lit("txt"), lit("m")));
    }
    QVariant bookColumn(qint64 id) { return runTask(Ops::queryData(id)).front().value(lit("bookTextRules")); }
    void openBook(qint64 id) { main->activateReaderStyle(id, false, nullptr, this, nullptr); }
    QString global(const char* key) { return runTask(main->getGlobalData(lit(key), QString())); }
    NativeTextRulesService service() { return NativeTextRulesService(*main, NativeTextRuleFonts(dir.path())); }
    // A font file in the documents folder with its `Fonts` row.
    void addFont(const QString& fileId, const QByteArray& bytes)
    {
        QFile file(dir.filePath(lit("font/") + fileId));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        runTask(Ops::insertFont(fileId + lit(" name"), fileId));
    }

    QTemporaryDir dir;
    std::shared_ptr<PreferencesStore> prefs;
    std::unique_ptr<MainController> main;
};

} // namespace

TEST_F(NativeTextRulesTest, LegacyPreferenceRulesMoveIntoTheTableOnceAndNeverTwice)
{
    const QString rules = ReaderTextRule::encode({rule("a")});
    runTask(prefs->setString(lit("nativeTextRules"), rules));
    runTask(prefs->setString(lit("nativeEnabledTextRules"), lit("[\"a\"]")));

    const NativeTextRuleSettings moved = runTask(NativeTextRuleStore::read(*prefs));
    EXPECT_EQ(moved.rules(), rules);
    EXPECT_EQ(moved.enabled(), lit("[\"a\"]"));
    EXPECT_FALSE(prefs->containsKey(lit("nativeTextRules")));
    EXPECT_FALSE(prefs->containsKey(lit("nativeEnabledTextRules")));

    // A key that comes back (an old copy of the settings) is dropped, not moved again.
    runTask(prefs->setString(lit("nativeTextRules"), lit("[]")));
    const NativeTextRuleSettings again = runTask(NativeTextRuleStore::read(*prefs));
    EXPECT_EQ(again.rules(), rules);
    EXPECT_FALSE(prefs->containsKey(lit("nativeTextRules")));

    // Writes reach the row.
    runTask(main->putGlobalData(lit("nativeEnabledTextRules"), lit("[]")));
    EXPECT_EQ(runTask(SettingsTableOperations::queryNativeTextRuleSettings())->enabled(), lit("[]"));
    EXPECT_THROW(runTask(main->putGlobalData(lit("nativeEnabledTextRules"), lit("[1]"))), std::exception);
    EXPECT_EQ(global("nativeEnabledTextRules"), lit("[]"));
}

TEST_F(NativeTextRulesTest, ABadLegacyValueFailsTheReadAndStaysWhereItWas)
{
    const QString twice = ReaderTextRule::encode({rule("a"), rule("a")});
    runTask(prefs->setString(lit("nativeTextRules"), twice));
    try {
        runTask(NativeTextRuleStore::read(*prefs));
        ADD_FAILURE() << "read a rule list with a repeated id";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), lit("Text rule IDs must be unique and nonempty"));
    }
    EXPECT_EQ(prefs->getString(lit("nativeTextRules")), twice);
    EXPECT_EQ(runTask(SettingsTableOperations::queryNativeTextRuleSettings()), std::nullopt);
}

TEST_F(NativeTextRulesTest, TheBookColumnIsWrittenByteForByteAndFollowsItsBook)
{
    const qint64 id = addBook();
    EXPECT_EQ(runTask(NativeTextRuleStore::readBook(id, false)).rules(), lit("[]"));
    runTask(NativeTextRuleStore::writeBook(id, false, NativeTextRuleSettings(lit("[]"), lit("[]"))));
    EXPECT_EQ(bookColumn(id).toString(), lit(R"({"settings_id":1,"rules":"[]","enabled":"[]"})"));

    const NativeTextRuleSettings quoted(ReaderTextRule::encode({rule("é\"")}), lit("[\"é\\\"\"]"));
    runTask(NativeTextRuleStore::writeBook(id, false, quoted));
    const NativeTextRuleSettings back = runTask(NativeTextRuleStore::readBook(id, false));
    EXPECT_EQ(back.rules(), quoted.rules());
    EXPECT_EQ(back.enabled(), quoted.enabled());
    EXPECT_TRUE(bookColumn(id).toString().startsWith(lit(R"({"settings_id":1,"rules":"[{)")));

    runTask(Ops::deleteBook(id));
    EXPECT_EQ(stateErrorOf(NativeTextRuleStore::readBook(id, false)), lit("Text rule book no longer exists"));
    EXPECT_EQ(stateErrorOf(NativeTextRuleStore::writeBook(id, false, quoted)), lit("Text rule book no longer exists"));
}

TEST_F(NativeTextRulesTest, GlobalAndBookRulesCombineInRuleOrderAndWriteOnlyWhatChanged)
{
    const qint64 id = addBook();
    runTask(main->putGlobalData(lit("nativeTextRules"), ReaderTextRule::encode({rule("g1"), rule("g2"), rule("g3")})));
    runTask(main->putGlobalData(lit("nativeEnabledTextRules"), lit(R"(["g3","g1"])")));

    // Without a book only the global part exists.
    EXPECT_EQ(idsOf(runTask(service().active())), (QStringList{lit("g1"), lit("g3")}));
    try {
        runTask(service().save({rule("g4"), rule("b1", true)}));
        ADD_FAILURE() << "saved a book rule without a book";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), lit("Book rules require an active book"));
    }
    EXPECT_EQ(idsOf(runTask(service().load())).size(), 3) << "nothing written before the refusal";

    openBook(id);
    runTask(service().save({rule("g1"), rule("b1", true), rule("g2"), rule("b2", true), rule("g3")}));
    EXPECT_EQ(idsOf(runTask(service().load())), (QStringList{lit("g1"), lit("g2"), lit("g3"), lit("b1"), lit("b2")}));
    // Book ids go to the book, the rest stay global; the global part sees no change of set.
    runTask(service().select({lit("b2"), lit("g3"), lit("g1"), lit("b1")}));
    EXPECT_EQ(global("nativeEnabledTextRules"), lit(R"(["g3","g1"])")) << "an order change alone writes nothing";
    EXPECT_EQ(runTask(NativeTextRuleStore::readBook(id, false)).enabled(), lit(R"(["b2","b1"])"));
    EXPECT_EQ(idsOf(runTask(service().active())), (QStringList{lit("g1"), lit("g3"), lit("b1"), lit("b2")}));

    // Removing a book rule takes its switch along; the global part keeps removed ids.
    runTask(service().save({rule("g1"), rule("b2", true)}));
    EXPECT_EQ(runTask(NativeTextRuleStore::readBook(id, false)).enabled(), lit(R"(["b2"])"));
    EXPECT_EQ(global("nativeEnabledTextRules"), lit(R"(["g3","g1"])"));

    try {
        runTask(service().save({rule("g1", true), rule("b2", true)}));
        ADD_FAILURE() << "a global rule became a book rule";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), lit("Text rule ownership cannot be changed"));
    }
    EXPECT_EQ(global("nativeTextRules"), ReaderTextRule::encode({rule("g1")}));
}

TEST_F(NativeTextRulesTest, RulesKeepOnlyTheFontsThatLoadAndEachFontLoadsOnce)
{
    QFile hand(fixturePath(lit("reader_assets/hand.ttf")));
    ASSERT_TRUE(hand.open(QIODevice::ReadOnly));
    const QByteArray ttf = hand.readAll();
    const QString good = lit("good-") + QString::number(QDateTime::currentMSecsSinceEpoch()) + lit(".ttf");
    addFont(good, ttf);
    addFont(lit("cut.ttf"), ttf.left(40));
    runTask(Ops::insertFont(lit("gone name"), lit("gone.ttf")));
    runTask(Ops::insertFont(lit("outside"), lit("../p.ini")));

    const QList<ReaderTextRule> rules{rule("good1", false, good),   rule("cut", false, lit("cut.ttf")),
                                      rule("gone", false, lit("gone.ttf")), rule("good2", false, good),
                                      rule("outside", false, lit("../p.ini")), rule("plain")};
    runTask(main->putGlobalData(lit("nativeTextRules"), ReaderTextRule::encode(rules)));
    runTask(main->putGlobalData(lit("nativeEnabledTextRules"), lit(R"(["plain","outside","good2","gone","cut","good1"])")));

    const int before = FontRegistry::instance().generation();
    const QList<ReaderTextRule> active = runTask(service().active());
    EXPECT_EQ(FontRegistry::instance().generation(), before + 1) << "two rules, one registration";
    EXPECT_EQ(runTask(service().active()).size(), 6);
    EXPECT_EQ(FontRegistry::instance().generation(), before + 1) << "registered once per process";
    EXPECT_TRUE(FontRegistry::instance().hasFamily(lit("tarvo_user_") + good));

    ASSERT_EQ(idsOf(active), (QStringList{lit("good1"), lit("cut"), lit("gone"), lit("good2"), lit("outside"), lit("plain")}));
    const std::optional<QString> fonts[] = {good, std::nullopt, std::nullopt, good, std::nullopt, std::nullopt};
    for (qsizetype i = 0; i < active.size(); ++i) {
        EXPECT_EQ(active[i].fontFile, fonts[i]) << active[i].id.toStdString();
    }
    const QList<NativeTextRuleFont> available = runTask(NativeTextRuleFonts(dir.path()).available());
    EXPECT_EQ(available.size(), 2) << "rows without a file, or naming a path, are left out";
}
