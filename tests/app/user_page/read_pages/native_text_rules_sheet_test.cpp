/*
 * Tests the sheet that lists the text rules, the editor opened over it and the preview inside the
 * editor. When the active rules change, the sheet calls takeUp(), which runs them over one line
 * through a real worker; takeUps_ counts these calls and shown_ holds the result. A rule that
 * times out there has to be put back, so the tests compare the store with the sheet. Saving and
 * applying are asynchronous, so the checks wait with processEventsUntil() until the sheet or
 * editor is idle.
 */
#include "app/user_page/read_pages/native_text_rules_sheet.h"

#include "app/generated/l10n.h"
#include "app/user_page/read_pages/native_text_rule_editor.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/settings/select_menu.h"
#include "app/user_widget/settings/settings_items.h"
#include "platform/animation_clock.h"
#include "reader_core/src/layout/reader_text_rule/reader_text_rule_worker.h"
#include "app/model/book.h"
#include "tests/support/comic_test_library.h"
#include "tests/support/text_literal.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

namespace {

// Makes a rule whose id is its name and pattern too, so rule "g1" matches the text "g1".
// std::nullopt as the replacement means the text is not replaced, which differs from an empty
// replacement that removes the match.
ReaderTextRule rule(const char* id, bool bookOnly, std::optional<QString> replacement = lit("x"))
{
    ReaderTextRule made;
    made.id = lit(id);
    made.name = lit(id);
    made.pattern = lit(id);
    made.bookOnly = bookOnly;
    made.replacement = std::move(replacement);
    return made;
}

// The style list holds one entry per UTF-16 unit of the text, and the entries share a single
// default style.
std::shared_ptr<const ReaderRuleText> plain(const QString& text)
{
    const auto style = std::make_shared<const TextStyle>();
    return std::make_shared<const ReaderRuleText>(text, QList<ReaderRuleText::Style>(text.size(), style));
}

// A long line of "a" that `(a+)+$` backtracks over without end.
const QString runawayLine = QString(40, u'a') + u'!';

} // namespace

// The rules sheet over a real library, its "reader" a real rule worker that applies the
// switched-on rules to one line. The worker runs out of time only when the test says so.
class NativeTextRulesSheetTest : public ComicLibraryTest {
protected:
    void SetUp() override
    {
        ComicLibraryTest::SetUp();
        // The default clock now points to a member of this fixture, so TearDown has to clear it
        // before the fixture is destroyed.
        AnimationClock::setDefaultClock(&clock_);
        worker_ = std::make_shared<ReaderTextRuleWorker>(
            std::chrono::seconds(5), ReaderTextRuleWorker::runTextRules,
            [this](std::chrono::milliseconds, QObject* context, std::function<void()> expire) {
                // Called when the worker asks for a time limit. Without the flag no timer is
                // started, so a slow machine cannot time out a test. The flag is cleared first, so
                // one request expires, and the zero timer runs expire from the event loop instead
                // of inside this call.
                if (expireNext_) {
                    expireNext_ = false;
                    QTimer::singleShot(0, context, std::move(expire));
                }
            });
        host_ = std::make_unique<QWidget>();
        host_->resize(700, 900);
        host_->show();
        auto db = runTask(DatabaseController::instance().database());
        // Rules owned by a book need one to belong to, so a row is inserted and its id is
        // activated for the reader below. TearDown ends the activation.
        bookId_ = runTask(db->insert(lit("Books"), SqlValues{{lit("name"), lit("B")},
                                                             {lit("author"), lit("A")},
                                                             {lit("joinTime"), lit("2024-1-1")},
                                                             {lit("type"), lit("epub")},
                                                             {lit("themeColor"), lit("0xFF888888")},
                                                             {lit("readStatus"), lit("unread")}}));
        main().activateReaderStyle(bookId_, false, nullptr, this, nullptr);
    }
    void TearDown() override
    {
        // Closing one sheet or dialog can leave another beneath it, so each round closes the
        // topmost of both kinds and then lets the events run.
        for (int i = 0; i < 5; ++i) {
            if (DesktopDialog* dialog = DesktopDialog::topmostOver(host_.get())) {
                dialog->close();
            }
            if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(host_.get())) {
                sheet->setHeld(false);
                sheet->close();
            }
            drainEvents();
        }
        // The widgets go before the worker they reach through takeUp(). Events are drained after
        // both, while the clock and the library are still in place.
        host_.reset();
        worker_->dispose();
        drainEvents();
        main().deactivateBookStyle();
        AnimationClock::setDefaultClock(nullptr);
        ComicLibraryTest::TearDown();
    }

    // A new service for each call, so what it loads comes from the store and can be compared with
    // the sheet's own lists.
    NativeTextRulesService service() { return NativeTextRulesService(main(), NativeTextRuleFonts()); }
    void seed(const QList<ReaderTextRule>& rules, const QStringList& on)
    {
        runTask(service().save(rules));
        runTask(service().select(on));
    }
    // Static, with the fixture as a parameter, because a parameter lives in the coroutine's frame
    // across co_await, while a coroutine lambda's captures live in the lambda object. The count
    // comes before the first wait, so it includes a take-up that fails later; shown_ then keeps
    // its old text.
    static QCoro::Task<> takeUp(NativeTextRulesSheetTest* test)
    {
        ++test->takeUps_;
        const QList<ReaderTextRule> active = co_await test->service().active();
        const auto shown = co_await test->worker_->apply(plain(test->line_), active, false);
        test->shown_ = shown->text();
    }
    // Returns a loaded sheet that host_ owns and deletes. The wait uses EXPECT, since ASSERT
    // cannot return from a function that has a result.
    NativeTextRulesSheet* open()
    {
        auto* sheet = new NativeTextRulesSheet([this]() -> QCoro::Task<> { return takeUp(this); }, host_.get());
        sheet->resize(host_->size());
        sheet->show();
        EXPECT_TRUE(processEventsUntil([sheet] { return sheet->isLoaded(); }));
        return sheet;
    }
    static bool settled(NativeTextRulesSheet* sheet) { return !sheet->isBusy(); }
    // Polls until the sheet on top holds an editor; the cast skips another sheet, such as the add
    // menu. The result is null when the wait runs out, so callers assert on it.
    NativeTextRuleEditor* editorOver()
    {
        NativeTextRuleEditor* editor = nullptr;
        processEventsUntil([&] {
            DefaultModalBottomSheet* top = DefaultModalBottomSheet::openOver(host_.get());
            editor = top ? qobject_cast<NativeTextRuleEditor*>(top->content()) : nullptr;
            return editor != nullptr;
        });
        return editor;
    }
    QStringList storedIds() { return idsOf(runTask(service().load())); }
    static QStringList idsOf(const QList<ReaderTextRule>& rules)
    {
        QStringList ids;
        for (const ReaderTextRule& r : rules) {
            ids << r.id;
        }
        return ids;
    }
    static QStringList menuOf(NativeTextRulesSheet* sheet, const char* id)
    {
        auto* menu = sheet->findChild<SelectMenuCore*>(lit("text-rule-actions-") + lit(id));
        QStringList values;
        for (const SelectMenuEntry& entry : menu ? menu->entries() : QList<SelectMenuEntry>()) {
            values << entry.value.toString();
        }
        return values;
    }
    static void pick(NativeTextRulesSheet* sheet, const char* id, const char* choice)
    {
        emit sheet->findChild<SelectMenuCore*>(lit("text-rule-actions-") + lit(id))->picked(QVariant(lit(choice)));
    }
    // The first action of the dialog is Cancel. A failed ASSERT leaves this helper but not the
    // test that called it.
    void answerDelete(bool yes)
    {
        DesktopDialog* dialog = nullptr;
        ASSERT_TRUE(processEventsUntil([&] { return (dialog = DesktopDialog::topmostOver(host_.get())) != nullptr; }));
        if (yes) {
            dialog->findChild<QPushButton*>(lit("confirmation-yes"))->click();
        } else {
            dialog->actions().front()->click();
        }
        drainEvents();
    }

    ManualAnimationClock clock_;
    std::shared_ptr<ReaderTextRuleWorker> worker_;
    std::unique_ptr<QWidget> host_;
    qint64 bookId_ = 0;
    bool expireNext_ = false;
    int takeUps_ = 0;
    // Holds "g1" and "b1" but not "b2" or "q", so of the rules made by rule(), those with the
    // first two ids change it.
    QString line_ = lit("the g1 and b1 words");
    QString shown_;
};

TEST_F(NativeTextRulesSheetTest, ARuleAddedInTheEditorIsStoredSwitchedOnAndTakenUp)
{
    NativeTextRulesSheet* sheet = open();
    EXPECT_NE(sheet->findChild<QWidget*>(lit("text-rules-empty")), nullptr);

    // Both add buttons pressed at once: the first choice opens the one editor.
    sheet->addButton()->click();
    DefaultModalBottomSheet* menu = nullptr;
    ASSERT_TRUE(processEventsUntil([&] { return (menu = DefaultModalBottomSheet::openOver(host_.get())) != nullptr; }));
    QWidget* book = menu->findChild<QWidget*>(lit("text-rule-add-book"));
    QWidget* global = menu->findChild<QWidget*>(lit("text-rule-add-global"));
    ASSERT_TRUE(book && global);
    QTest::mouseClick(book, Qt::LeftButton);
    QTest::mouseClick(global, Qt::LeftButton);
    NativeTextRuleEditor* editor = editorOver();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->findChild<QLabel*>(lit("text-rule-ownership"))->text(), S::texts().textRuleBook());

    editor->nameField()->setText(lit("Names"));
    editor->patternField()->setPlainText(lit("b1"));
    editor->toggle(lit("replace"))->click();
    editor->replacementField()->setPlainText(lit("B-one"));
    editor->save();
    ASSERT_TRUE(processEventsUntil([&] { return sheet->rules().size() == 1 && settled(sheet); }));
    EXPECT_TRUE(sheet->rules().front().bookOnly);
    // A rule added in the editor is switched on without a further step and taken up once, which
    // turns "b1" in the line into "B-one".
    EXPECT_EQ(sheet->enabledIds(), QStringList{sheet->rules().front().id});
    EXPECT_EQ(takeUps_, 1);
    EXPECT_EQ(shown_, lit("the g1 and B-one words"));
    auto* row = sheet->findChild<QWidget*>(lit("text-rule-row-") + sheet->rules().front().id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel*>(lit("text-rule-replacement"))->text(), lit("→ B-one"));
    // The wait for the add menu below accepts whichever sheet is open, so the editor has to be
    // gone by then.
    EXPECT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(host_.get()) == nullptr; }))
        << "a saved editor closes";

    // Without a book only global rules can be added.
    main().deactivateBookStyle();
    sheet->addButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return (menu = DefaultModalBottomSheet::openOver(host_.get())) != nullptr; }));
    EXPECT_EQ(menu->findChild<QWidget*>(lit("text-rule-add-book")), nullptr);
    EXPECT_NE(menu->findChild<QWidget*>(lit("text-rule-add-global")), nullptr);
}

TEST_F(NativeTextRulesSheetTest, MovesStayWithinTheirOwnershipAndOnlyAChangedEffectIsTakenUp)
{
    ReaderTextRule quiet = rule("q", false, std::nullopt); // no replacement, no style
    // Two global rules are followed by two book rules, and "q" is the one left off. A rule moves
    // within its own group, so the first of a group has no "up" and the last no "down".
    seed({rule("g1", false), quiet, rule("b1", true), rule("b2", true)}, {lit("g1"), lit("b1"), lit("b2")});
    NativeTextRulesSheet* sheet = open();

    struct Menu {
        const char* id;
        QStringList values;
    };
    const Menu menus[] = {
        {"g1", {lit("edit"), lit("down"), lit("delete")}},
        {"q", {lit("edit"), lit("up"), lit("delete")}},   // no "down" into the book rules
        {"b1", {lit("edit"), lit("down"), lit("delete")}}, // no "up" into the global rules
        {"b2", {lit("edit"), lit("up"), lit("delete")}},
    };
    for (const Menu& m : menus) {
        EXPECT_EQ(menuOf(sheet, m.id), m.values) << m.id;
    }

    struct Step {
        const char* name;
        std::function<void()> act;
        QStringList order;
        int takeUps;
    };
    // Each step starts from what the one before left, and takeUps is a running total. Moving "q"
    // while it is off, or switching it on, leaves g1, b1, b2 as the rules with an effect, so the
    // total stays 0. Putting b2 before b1 changes the order in which they apply and makes it 1;
    // switching g1 off makes it 2.
    const std::vector<Step> steps = {
        {"switched-off rule moved", [&] { pick(sheet, "q", "up"); }, {lit("q"), lit("g1"), lit("b1"), lit("b2")}, 0},
        {"a rule with no effect switched on", [&] { sheet->setRuleEnabled(lit("q"), true); },
         {lit("q"), lit("g1"), lit("b1"), lit("b2")}, 0},
        {"two enabled book rules swapped", [&] { pick(sheet, "b2", "up"); }, {lit("q"), lit("g1"), lit("b2"), lit("b1")}, 1},
        {"an enabled rule switched off", [&] { sheet->setRuleEnabled(lit("g1"), false); },
         {lit("q"), lit("g1"), lit("b2"), lit("b1")}, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        ASSERT_TRUE(processEventsUntil([&] { return settled(sheet) && idsOf(sheet->rules()) == step.order; }));
        EXPECT_EQ(storedIds(), step.order);
        EXPECT_EQ(takeUps_, step.takeUps);
    }
    EXPECT_FALSE(runTask(service().enabled()).contains(lit("g1")));

    // A rename of an enabled rule is not taken up; a new pattern is.
    pick(sheet, "b1", "edit");
    NativeTextRuleEditor* editor = editorOver();
    ASSERT_NE(editor, nullptr);
    editor->nameField()->setText(lit("renamed"));
    editor->save();
    // The swap above left "b1" last, so back() is the rule being edited.
    ASSERT_TRUE(processEventsUntil([&] { return settled(sheet) && sheet->rules().back().name == lit("renamed"); }));
    EXPECT_EQ(takeUps_, 2);
    pick(sheet, "b1", "edit");
    editor = editorOver();
    ASSERT_NE(editor, nullptr);
    editor->patternField()->setPlainText(lit("words"));
    editor->save();
    ASSERT_TRUE(processEventsUntil([&] { return settled(sheet) && sheet->rules().back().pattern == lit("words"); }));
    EXPECT_EQ(takeUps_, 3);

    // Deleting asks first; "Cancel" keeps the rule.
    pick(sheet, "b2", "delete");
    answerDelete(false);
    EXPECT_EQ(storedIds().size(), 4);
    pick(sheet, "b2", "delete");
    answerDelete(true);
    ASSERT_TRUE(processEventsUntil([&] { return settled(sheet) && sheet->rules().size() == 3; }));
    EXPECT_EQ(storedIds(), (QStringList{lit("q"), lit("g1"), lit("b1")}));
    // The deleted rule was switched on, so its removal counts as the fourth take-up, although "b2"
    // does not occur in the line. What counts is the set of active rules, not the resulting text.
    EXPECT_EQ(takeUps_, 4);
}

TEST_F(NativeTextRulesSheetTest, ARuleTheReaderCannotTakeUpInTimeIsPutBack)
{
    ReaderTextRule runaway = rule("runaway", false, lit("x"));
    runaway.pattern = lit("(a+)+$");
    runaway.regex = true;
    // The runaway rule is stored but off, so the first take-up that includes it is the one started
    // below.
    seed({rule("g1", false), runaway}, {lit("g1")});
    // The final "!" keeps "$" from matching after the forty a's, and that run can be split among
    // the repeats in 2^39 ways, so the match does not end by itself in useful time.
    line_ = runawayLine;
    NativeTextRulesSheet* sheet = open();

    // Switched on from its row: the sheet shows the timeout and the switch goes back off.
    expireNext_ = true;
    // With the flag set, the timeout comes at once and not after the five seconds the worker was
    // built with.
    sheet->setRuleEnabled(lit("runaway"), true);
    ASSERT_TRUE(processEventsUntil([&] { return settled(sheet) && sheet->error().has_value(); }));
    EXPECT_EQ(*sheet->error(), S::texts().textRuleTimeout());
    EXPECT_EQ(sheet->errorLabel()->text(), S::texts().textRuleTimeout());
    EXPECT_EQ(runTask(service().enabled()), QStringList{lit("g1")});
    EXPECT_EQ(sheet->enabledIds(), QStringList{lit("g1")});
    EXPECT_FALSE(main().isLoading()) << "the overlay is gone";

    // Written in the editor: the editor keeps the message and the form, the list is as before.
    sheet->editRule(std::nullopt, false);
    NativeTextRuleEditor* editor = editorOver();
    ASSERT_NE(editor, nullptr);
    editor->nameField()->setText(lit("Again"));
    editor->patternField()->setPlainText(lit("(a+)+$"));
    editor->toggle(lit("regex"))->click();
    editor->toggle(lit("replace"))->click();
    expireNext_ = true;
    editor->save();
    ASSERT_TRUE(processEventsUntil([&] { return !editor->isSaving() && editor->error().has_value(); }));
    EXPECT_EQ(*editor->error(), S::texts().textRuleTimeout());
    EXPECT_EQ(editorOver(), editor) << "the editor stays open";
    EXPECT_EQ(editor->nameField()->text(), lit("Again"));
    // The new rule is not in the list: a save that times out is taken back from the store.
    EXPECT_EQ(storedIds(), (QStringList{lit("g1"), lit("runaway")}));
    EXPECT_TRUE(processEventsUntil([&] { return settled(sheet); }));
}

// ---- the editor and its preview -------------------------------------------------------------

class NativeTextRuleEditorTest : public NativeTextRulesSheetTest {
protected:
    // Makes an editor without a sheet, so what it saves lands in saved_ and savedOn_. Without an
    // argument it starts a new rule. host_ owns the editor.
    NativeTextRuleEditor* make(std::optional<ReaderTextRule> given = std::nullopt)
    {
        auto* editor = new NativeTextRuleEditor(
            std::move(given), false, true,
            [this](ReaderTextRule saved, bool on) -> QCoro::Task<> {
                saved_ = saved;
                savedOn_ = on;
                // The values above are kept during the call itself. The returned task comes from a
                // lambda without captures, so its frame does not depend on the callback still
                // being there.
                return []() -> QCoro::Task<> { co_return; }();
            },
            {}, host_.get());
        editor->resize(host_->size());
        editor->show();
        return editor;
    }
    std::optional<ReaderTextRule> saved_;
    bool savedOn_ = false;
};

TEST_F(NativeTextRuleEditorTest, ANewRuleStartsFromTheDefaultsAndEmptyFieldsStopTheSave)
{
    NativeTextRuleEditor* editor = make();
    const ReaderTextRule draft = editor->draft();
    EXPECT_FALSE(draft.regex);
    EXPECT_TRUE(draft.caseSensitive);
    EXPECT_EQ(draft.scope, lit("all"));
    EXPECT_EQ(draft.underline, lit("none"));
    EXPECT_FALSE(draft.replacement || draft.textColor || draft.highlightColor || draft.fontFile);
    EXPECT_TRUE(editor->ruleEnabled());
    EXPECT_FALSE(draft.id.isEmpty());
    EXPECT_EQ(editor->sampleField()->toPlainText(), S::texts().textRuleSample());

    editor->save();
    drainEvents();
    EXPECT_FALSE(saved_);
    EXPECT_TRUE(editor->nameMessage()->isVisibleTo(editor));
    EXPECT_EQ(editor->patternMessageLabel()->text(), S::texts().textRuleRequired());

    // "Replace text" with nothing to put in removes the matches; off again, it replaces nothing.
    editor->nameField()->setText(lit("  Drop  "));
    editor->patternField()->setPlainText(lit("sky"));
    editor->toggle(lit("replace"))->click();
    editor->save();
    ASSERT_TRUE(processEventsUntil([&] { return saved_.has_value(); }));
    EXPECT_EQ(saved_->name, lit("Drop"));
    // The optional is set and holds an empty string; an unset one would fail this comparison. The
    // spaces around the name were trimmed on the way.
    EXPECT_EQ(saved_->replacement, QString());
    EXPECT_TRUE(savedOn_);
    ASSERT_TRUE(processEventsUntil([&] { return !editor->isSaving(); }));
    editor->toggle(lit("replace"))->click();
    EXPECT_FALSE(editor->draft().replacement);
}

// The message is read right after the text is set, with no events in between, so it has to be
// updated at once. "a*" is refused as an expression because it can match nothing; as plain text it
// stands for its two characters.
TEST_F(NativeTextRuleEditorTest, ThePatternMessageFollowsTyping)
{
    struct Case {
        const char* pattern;
        bool regex;
        QString message;
    };
    const S& t = S::texts();
    const Case cases[] = {
        {"(", true, t.textRuleInvalidRegex()},
        {"a*", true, t.textRuleEmptyMatch()},
        {"a*", false, QString()}, // matched as written
        {"sky", true, QString()},
    };
    NativeTextRuleEditor* editor = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // A click flips the switch and the editor is shared by the cases, so it is clicked when
        // its state differs.
        if (editor->toggle(lit("regex"))->isChecked() != c.regex) {
            editor->toggle(lit("regex"))->click();
        }
        editor->patternField()->setPlainText(lit(c.pattern));
        EXPECT_EQ(editor->patternMessage(), c.message);
        EXPECT_EQ(editor->patternMessageLabel()->isVisibleTo(editor), !c.message.isEmpty());
    }
}

TEST_F(NativeTextRuleEditorTest, ColoursAreStoredAsArgbAndACancelledPickLeavesThemOff)
{
    NativeTextRuleEditor* editor = make();
    std::function<void(QColor)> answer;
    // Takes the place of the colour dialog and keeps the callback, so the test can answer later or
    // not at all.
    editor->pickColor = [&](const QString&, QColor, std::function<void(QColor)> picked) { answer = std::move(picked); };
    editor->toggle(lit("textColor"))->click();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(editor->toggle(lit("textColor"))->isChecked()) << "on only once a colour is confirmed";
    answer(QColor(0x12, 0x34, 0x56));
    // The parts 12, 34 and 56 are stored behind an alpha of FF, as the colour was given without
    // one.
    EXPECT_EQ(editor->draft().textColor, 0xFF123456u);
    EXPECT_TRUE(editor->toggle(lit("textColor"))->isChecked());
    answer = {};
    // The callback kept by this click is not called, which is how a cancelled dialog looks to the
    // editor.
    editor->toggle(lit("highlight"))->click(); // the dialog is closed without a colour
    EXPECT_FALSE(editor->draft().highlightColor);
    EXPECT_FALSE(editor->toggle(lit("highlight"))->isChecked());
    editor->toggle(lit("textColor"))->click();
    EXPECT_FALSE(editor->draft().textColor);
}

TEST_F(NativeTextRuleEditorTest, ThePreviewWaitsForTypingToPauseAndDropsAStuckRequest)
{
    NativeTextRuleEditor* editor = make();
    editor->nameField()->setText(lit("Sky"));
    editor->patternField()->setPlainText(lit("sky"));
    editor->toggle(lit("replace"))->click();
    editor->replacementField()->setPlainText(lit("SEA"));
    // The loop lets no events run, so the pause the preview waits for cannot end in between. The
    // last text wins, and "red sky" becomes "red SEA".
    for (const char* sample : {"one sky", "two sky", "red sky"}) {
        editor->sampleField()->setPlainText(lit(sample));
    }
    detail::NativeTextRulePreview* preview = editor->preview();
    EXPECT_TRUE(preview->isLoading());
    ASSERT_TRUE(processEventsUntil([&] { return preview->result() != nullptr; }));
    EXPECT_EQ(preview->requests(), 1) << "one request for the changes made without a pause";
    EXPECT_EQ(preview->result()->text(), lit("red SEA"));
    // Only the name changed: nothing to ask again.
    editor->nameField()->setText(lit("Sea"));
    EXPECT_FALSE(preview->isLoading());

    // A request that runs away is given up with its worker once the rule changes again.
    editor->toggle(lit("regex"))->click();
    editor->sampleField()->setPlainText(runawayLine);
    editor->patternField()->setPlainText(lit("(a+)+$"));
    ASSERT_TRUE(processEventsUntil([&] { return preview->requests() == 2; }));
    // The count is read before the change and compared right after it, without events in between,
    // so the stuck worker has to be replaced when the pattern changes and not when its request
    // ends.
    const int workers = preview->workersMade();
    editor->patternField()->setPlainText(lit("!"));
    EXPECT_EQ(preview->workersMade(), workers + 1);
    ASSERT_TRUE(processEventsUntil([&] { return preview->result() != nullptr; }));
    // The expression "!" matches the last character, so the forty a's are kept and "SEA" follows
    // them.
    EXPECT_EQ(preview->result()->text(), QString(40, u'a') + lit("SEA"));
}

TEST_F(NativeTextRuleEditorTest, APreviewThatRunsOutOfTimeSaysSo)
{
    // Expires each time limit on the next turn of the event loop, unlike the fixture's timer,
    // which does so once when told.
    auto expireAtOnce = [](std::chrono::milliseconds, QObject* context, std::function<void()> expire) {
        QTimer::singleShot(0, context, std::move(expire));
    };
    detail::NativeTextRulePreview preview([expireAtOnce] {
        return std::make_shared<ReaderTextRuleWorker>(std::chrono::seconds(5), ReaderTextRuleWorker::runTextRules,
                                                      expireAtOnce);
    });
    ReaderTextRule runaway = rule("r", false, lit("x"));
    runaway.pattern = lit("(a+)+$");
    runaway.regex = true;
    preview.setInputs(runaway, runawayLine, TextStyle());
    ASSERT_TRUE(processEventsUntil([&] { return preview.error().has_value(); }));
    EXPECT_EQ(*preview.error(), S::texts().textRuleTimeout());
    EXPECT_FALSE(preview.isLoading());

    // Saved shots for a look at the editor, when asked for.
    if (const QByteArray folder = qgetenv("TARVO_EDITOR_SHOT"); !folder.isEmpty()) {
        // This editor has a preview of its own, so it does not use the one above that times out at
        // once.
        NativeTextRuleEditor* editor = make();
        host_->resize(720, 1400);
        editor->resize(720, 1400);
        editor->nameField()->setText(lit("Sky"));
        editor->patternField()->setPlainText(lit("sky"));
        editor->toggle(lit("replace"))->click();
        editor->replacementField()->setPlainText(lit("heavens"));
        editor->toggle(lit("bold"))->click();
        editor->pickColor = [](const QString&, QColor, std::function<void(QColor)> picked) { picked(QColor(0xC6, 0x28, 0x28)); };
        editor->toggle(lit("highlight"))->click();
        ASSERT_TRUE(processEventsUntil([&] { return editor->preview()->result() != nullptr; }));
        drainEvents();
        // The whole scrolling form, the preview at its end.
        QWidget* form = editor->findChild<QScrollArea*>()->widget();
        // Grabbing the scroll area's inner widget takes in the parts outside the viewport too.
        form->grab().save(QString::fromUtf8(folder) + lit("/text-rule-editor.png"));
    }
}
