/*
 * Drives the page of recognition rules against a real library database on disk. The tests put rows
 * in and read results back with the sqlite3 shell, so what they check comes from the file and not
 * from the page's own copy of the rules. Adding, editing, moving and deleting are coroutines: a
 * test starts one, works the sheet or dialog it opens, and then runs the task to its end. The
 * fixture gives each test a database without rules and removes it afterwards.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/user_page/setting_pages/regex_settings.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/settings/settings_items.h"
#include "platform/locale_code.h"
#include "tests/support/async_test.h"
#include "tests/support/removed_library_database.h"
#include "tests/support/sqlite_cli.h"
#include "tests/support/toast_recorder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// What the sqlite3 shell prints for a query, one row a line, columns split by "|".
QStringList sqliteRows(const QString& path, const QString& sql)
{
    // The sqlite3 program must be on the search path. The call blocks until the shell ends, for at
    // most 60 seconds. Skipping empty parts drops the piece after the last newline, and a query
    // without rows gives an empty list.
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {path, sql});
    EXPECT_TRUE(shell.waitForFinished(60000));
    return QString::fromUtf8(shell.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class RegexSettingsTest : public ::testing::Test {
protected:
    // English is loaded first because the tests compare shown texts. The old database file goes
    // before database() opens a new one, and the rules can be deleted only after that, once their
    // table exists.
    void SetUp() override
    {
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        removeLibraryDatabase();
        runTask(DatabaseController::instance().database());
        // The library starts with built-in rules; these tests begin without any.
        sqliteCli(path(), QStringLiteral("DELETE FROM RecognitionRegexRules;"));
    }
    // The page goes first because it works with the database. Pending events are run before the
    // connection is closed, and the file is removed only once nothing holds it open.
    void TearDown() override
    {
        page.reset();
        drainEvents();
        runTask(DatabaseController::instance().closeDatabase());
        QFile::remove(path());
    }
    static QString path() { return DatabaseController::databasePath(); }

    RegexSettings& open()
    {
        // The page loads its rules asynchronously. Without the wait for isLoading() to turn false,
        // rules() could still be empty when a test reads it.
        page = std::make_unique<RegexSettings>();
        page->resize(900, 800);
        page->show();
        EXPECT_TRUE(processEventsUntil([this]() { return !page->isLoading(); }));
        drainEvents();
        return *page;
    }
    void reload()
    {
        runTask(RegexSettings::loadRules(page.get()));
        drainEvents();
    }
    // Adds an enabled rule that ignores case, with capture group 1 and a pattern made from its id:
    // "c" gives ^c$. The values are placed in the SQL text as they are, so they must not contain
    // quotes. Call it before open(), whose load then picks the row up.
    void insert(const QString& id, const QString& target, const QString& source, int order, const QString& created)
    {
        sqliteCli(path(), QStringLiteral("INSERT INTO RecognitionRegexRules (rule_id, target, source, pattern, groupIndex, "
                                         "enabled, caseSensitive, sortOrder, createTime) VALUES ('%1', '%2', '%3', "
                                         "'^%1$', 1, 1, 0, %4, '%5');")
                              .arg(id, target, source)
                              .arg(order)
                              .arg(created));
    }
    // Opens the sheet of a group's add row (or of a rule through its menu) and returns it.
    RegexRuleEditSheet* sheet()
    {
        // A sheet requested just before appears only once events have run. The result is nullptr
        // when no sheet is open over the page, which tells a closed sheet from an open one.
        drainEvents();
        DefaultModalBottomSheet* open = DefaultModalBottomSheet::openOver(page.get());
        return open ? open->findChild<RegexRuleEditSheet*>() : nullptr;
    }
    static QStringList menuTitles(const QWidget* row)
    {
        QStringList titles;
        // Reads the entries straight from the menu object, so the menu need not be opened. The row
        // must contain one.
        for (const SelectMenuEntry& entry : row->findChild<SelectMenuCore*>()->entries()) {
            titles.append(entry.title);
        }
        return titles;
    }

    // Held by the fixture and not by the test, so that TearDown can destroy it before the database
    // closes.
    std::unique_ptr<RegexSettings> page;
};

TEST(RegexRuleCheck, PatternsCompileAsTheTxtReaderRunsThem)
{
    // Pattern and group are trimmed before they are checked. The group must be a whole number from
    // 0 up, but it is not compared with the pattern: group 2 is accepted for a pattern with one
    // capture. Blank patterns and bad groups get a message of their own, apart from patterns that
    // do not compile.
    const struct {
        const char* pattern;
        const char* group;
        bool caseSensitive;
        const char* expected; // empty when accepted
    } cases[] = {
        {"^第[0-9一二三四五六七八九十百千]+章\\s*(.*)$", "1", false, ""},
        {"  ^Chapter (\\d+)$  ", " 2 ", true, ""},
        {"\\p{L}", "0", false, ""}, // without the "u" flag an unknown escape stands for itself
        {"(?<title>.+)", "1", false, ""},
        {"(", "1", false, "Invalid regular expression"},
        {"[a-", "1", true, "Invalid regular expression"},
        {"a{2,1}", "0", false, "Invalid regular expression"},
        {"(?i)abc", "0", false, "Invalid regular expression"},
        {"   ", "1", false, "Enter a valid regex and capture group"},
        {"abc", "-1", false, "Enter a valid regex and capture group"},
        {"abc", "two", false, "Enter a valid regex and capture group"},
        {"abc", "", false, "Enter a valid regex and capture group"},
    };
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    for (const auto& entry : cases) {
        // An accepted rule gives an empty optional, which value_or() turns into the empty text
        // used in the table.
        const std::optional<QString> problem = RegexRuleEditSheet::validate(
            QString::fromUtf8(entry.pattern), QString::fromUtf8(entry.group), entry.caseSensitive);
        EXPECT_EQ(problem.value_or(QString()), QString::fromUtf8(entry.expected)) << entry.pattern;
    }
}

TEST_F(RegexSettingsTest, AddingARuleStoresItTrimmedAtTheEndOfItsGroup)
{
    ToastRecorder toasts;
    open();
    for (const QString& target : RegexSettings::targets()) {
        EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("regexGroup-") + target)->findChild<QLabel*>(QStringLiteral("regexNoRules")),
                  nullptr);
    }
    // The task runs until the sheet is open and ends when the sheet closes, so it has to be kept
    // alive in a variable while the test fills in the fields. std::nullopt asks for a new rule
    // instead of an edit.
    QCoro::Task<> shown = RegexSettings::showEditSheet(page.get(), QStringLiteral("title"), std::nullopt);
    RegexRuleEditSheet* edit = sheet();
    ASSERT_NE(edit, nullptr);
    // A title rule can read from the file name or the content, so the sheet offers a source item.
    // Chapter rules have none.
    EXPECT_NE(edit->sourceItem(), nullptr);
    EXPECT_EQ(edit->groupField()->lineEdit()->text(), QStringLiteral("1"));

    // Refused input keeps the sheet open and stores nothing.
    edit->patternField()->setPlainText(QStringLiteral("("));
    edit->saveButton()->click();
    drainEvents();
    EXPECT_TRUE(toasts.saw(QStringLiteral("Invalid regular expression")));
    EXPECT_NE(sheet(), nullptr);
    EXPECT_TRUE(sqliteRows(path(), QStringLiteral("SELECT rule_id FROM RecognitionRegexRules")).isEmpty());

    edit->patternField()->setPlainText(QStringLiteral("  《(.+)》  "));
    edit->groupField()->lineEdit()->setText(QStringLiteral(" 2 "));
    edit->setSource(QStringLiteral("fileName"));
    edit->saveButton()->click();
    // The task can only be moved, not copied. Running it to its end waits for the save and for the
    // sheet to close.
    runTask(std::move(shown));
    drainEvents();
    // The creation time differs on every run, so the query asks only whether it is filled in,
    // which prints as 1.
    const QStringList stored = sqliteRows(
        path(), QStringLiteral("SELECT target, source, pattern, groupIndex, enabled, caseSensitive, sortOrder, "
                               "length(createTime) > 0 FROM RecognitionRegexRules"));
    // Spaces around the pattern and the group are gone. After the group 2 come enabled 1, case
    // sensitive 0, position 0 as the first rule of its group, and 1 for the filled creation time.
    EXPECT_EQ(stored, QStringList{QStringLiteral("title|fileName|《(.+)》|2|1|0|0|1")});

    ASSERT_EQ(page->rules(QStringLiteral("title")).size(), 1);
    const QString id = page->rules(QStringLiteral("title")).front().rule.ruleId;
    EXPECT_EQ(id.size(), 36);
    QWidget* row = page->findChild<QWidget*>(QStringLiteral("regexRule-") + id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("regexRuleDetail"))->text(), QStringLiteral("File Name · Capture Group 2"));
    // A lone rule has no neighbour to change places with, so its menu has no entries for moving.
    EXPECT_EQ(menuTitles(row), QStringList({QStringLiteral("Edit Regex"), QStringLiteral("Delete Regex")}));
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("regexGroup-title"))->findChild<QLabel*>(QStringLiteral("regexNoRules")),
              nullptr);
}

TEST_F(RegexSettingsTest, EditingKeepsStateAndChapterRulesReadTheContent)
{
    insert(QStringLiteral("c1"), QStringLiteral("chapter"), QStringLiteral("fileName"), 4, QStringLiteral("2026-01-02T10:00:00"));
    // insert() writes every rule as enabled, so the state that editing has to keep is set
    // separately.
    sqliteCli(path(), QStringLiteral("UPDATE RecognitionRegexRules SET enabled = 0 WHERE rule_id = 'c1';"));
    open();
    ASSERT_EQ(page->rules(QStringLiteral("chapter")).size(), 1);
    QCoro::Task<> shown =
        RegexSettings::showEditSheet(page.get(), QStringLiteral("chapter"), page->rules(QStringLiteral("chapter")).front());
    RegexRuleEditSheet* edit = sheet();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->sourceItem(), nullptr);
    // The stored source is fileName, yet the sheet opens with content, because a chapter rule
    // reads nothing else. Saving writes that back, as the query below shows.
    EXPECT_EQ(edit->source(), QStringLiteral("content"));
    edit->patternField()->setPlainText(QStringLiteral("^Part \\d+$"));
    edit->caseSwitch()->click();
    edit->saveButton()->click();
    runTask(std::move(shown));
    // Only the source, the pattern and the case flag change. The rule stays disabled, at position
    // 4 and with its first creation time.
    EXPECT_EQ(sqliteRows(path(), QStringLiteral("SELECT source, pattern, enabled, caseSensitive, sortOrder, createTime "
                                                "FROM RecognitionRegexRules")),
              QStringList{QStringLiteral("content|^Part \\d+$|0|1|4|2026-01-02T10:00:00")});
}

TEST_F(RegexSettingsTest, MovingRewritesEveryPositionAndTogglingOnlyEnabled)
{
    // Rules are ordered by position and then by creation time. a and b share 7 and a is older, so
    // a comes first; c is the oldest of the three but stays last because of its 9.
    insert(QStringLiteral("a"), QStringLiteral("author"), QStringLiteral("content"), 7, QStringLiteral("2026-01-01T00:00:01"));
    insert(QStringLiteral("b"), QStringLiteral("author"), QStringLiteral("content"), 7, QStringLiteral("2026-01-01T00:00:02"));
    insert(QStringLiteral("c"), QStringLiteral("author"), QStringLiteral("content"), 9, QStringLiteral("2026-01-01T00:00:00"));
    open();
    QStringList order;
    for (const RegexRuleEntry& entry : page->rules(QStringLiteral("author"))) {
        order.append(entry.rule.ruleId);
    }
    EXPECT_EQ(order, QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(menuTitles(page->findChild<QWidget*>(QStringLiteral("regexRule-b"))),
              QStringList({QStringLiteral("Move Up"), QStringLiteral("Move Down"), QStringLiteral("Edit Regex"),
                           QStringLiteral("Delete Regex")}));

    // The arguments are the index within the group and the step, so this moves b one place down.
    // The whole group is then numbered from 0: 7, 7, 9 becomes a 0, c 1, b 2, which also removes
    // the tie between a and b.
    runTask(RegexSettings::moveRule(page.get(), QStringLiteral("author"), 1, 1));
    EXPECT_EQ(sqliteRows(path(), QStringLiteral("SELECT rule_id, sortOrder FROM RecognitionRegexRules ORDER BY sortOrder")),
              QStringList({QStringLiteral("a|0"), QStringLiteral("c|1"), QStringLiteral("b|2")}));
    // Past either end nothing moves.
    runTask(RegexSettings::moveRule(page.get(), QStringLiteral("author"), 0, -1));
    EXPECT_EQ(page->rules(QStringLiteral("author")).front().rule.ruleId, QStringLiteral("a"));

    page->findChild<QWidget*>(QStringLiteral("regexRule-c"))->findChild<SettingsSwitch*>()->click();
    // The click only starts the write, so the test waits until the page holds the new state. After
    // the move c is at index 1.
    ASSERT_TRUE(processEventsUntil([this]() { return !page->rules(QStringLiteral("author")).at(1).rule.enabled; }));
    EXPECT_EQ(sqliteRows(path(), QStringLiteral("SELECT target, source, pattern, groupIndex, enabled, caseSensitive, "
                                                "sortOrder, createTime FROM RecognitionRegexRules WHERE rule_id = 'c'")),
              QStringList{QStringLiteral("author|content|^c$|1|0|0|1|2026-01-01T00:00:00")});

    // Cancelling the delete keeps the rule.
    QCoro::Task<> deleting = RegexSettings::deleteRule(page.get(), page->rules(QStringLiteral("author")).front());
    // deleteRule() has its question on screen by the time it returns control, so no events need to
    // run first. Its first action is the one that cancels.
    DesktopDialog* question = DesktopDialog::topmostOver(page.get());
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->title(), QStringLiteral("Delete Regex"));
    question->actions().front()->click();
    runTask(std::move(deleting));
    EXPECT_EQ(sqliteRows(path(), QStringLiteral("SELECT count(*) FROM RecognitionRegexRules")), QStringList{QStringLiteral("3")});
}

TEST_F(RegexSettingsTest, ARefusedWriteLeavesTheSheetUsable)
{
    ToastRecorder toasts;
    open();
    // The database refuses every new rule, as a read-only copy would.
    sqliteCli(path(), QStringLiteral("CREATE TRIGGER refuse_rules BEFORE INSERT ON RecognitionRegexRules "
                                     "BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END;"));
    QCoro::Task<> shown = RegexSettings::showEditSheet(page.get(), QStringLiteral("author"), std::nullopt);
    RegexRuleEditSheet* edit = sheet();
    ASSERT_NE(edit, nullptr);
    edit->patternField()->setPlainText(QStringLiteral("作者[:：](.+)"));
    edit->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([&toasts]() {
        return std::any_of(toasts.lines.begin(), toasts.lines.end(),
                           [](const QString& line) { return line.contains(QStringLiteral("readonly database")); });
    }));
    drainEvents();
    // It must be the same sheet object, so that what the user typed is still in its fields. The
    // checks after it make sure that the saving state, the disabled buttons and the hold on the
    // sheet are all released.
    ASSERT_EQ(sheet(), edit);
    EXPECT_FALSE(edit->isSaving());
    EXPECT_TRUE(edit->saveButton()->isEnabled());
    EXPECT_TRUE(edit->cancelButton()->isEnabled());
    EXPECT_FALSE(DefaultModalBottomSheet::openOver(page.get())->isHeld());

    sqliteCli(path(), QStringLiteral("DROP TRIGGER refuse_rules;"));
    edit->saveButton()->click();
    // The failed attempt did not end the coroutine: the task started before it finishes here,
    // after the second save succeeds.
    runTask(std::move(shown));
    EXPECT_EQ(page->rules(QStringLiteral("author")).size(), 1);
}

} // namespace
