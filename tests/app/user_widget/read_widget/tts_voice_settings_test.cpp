/*
 * Drives the speech settings page, the grouped voice list, the voice sheet and the two cloud
 * configuration dialogs through a real TtsServiceController. Voices start in the fake engines,
 * pass through the controller into the widgets, and a choice travels back through the controller
 * into the store. Tests therefore change a fake first, act on a widget, and then check both the
 * widget and the store. Loading and storing are asynchronous, so most results are awaited with
 * processEventsUntil; drainEvents is used where a step is held back or is expected to change
 * nothing.
 */
#include "app/generated/l10n.h"
#include "app/page_controller/tts_service_controller.h"
#include "app/service/composite_reader_tts_engine.h"
#include "app/ui/library/empty_list_state.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/read_widget/tts_settings.h"
#include "app/user_widget/read_widget/tts_voice_group_list.h"
#include "app/user_widget/read_widget/tts_voice_selection_sheet.h"
#include "app/user_widget/settings/settings_items.h"
#include "platform/background_task.h"
#include "platform/locale_code.h"
#include "tests/app/service/speech/fake_reader_tts_engine.h"
#include "tests/app/service/speech/speech_test_support.h"
#include "tests/support/keep_screenshot.h"
#include "tests/support/toast_recorder.h"
#include "tests/support/tts_voice_list_driver.h"
#include "tests/support/text_literal.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

namespace {

// The id fills the first two fields, so an expectation that names a voice needs one string.
ReaderTtsVoice voice(const char* id, const char* locale)
{
    return ReaderTtsVoice{lit(id), lit(id), lit(locale), {}};
}

// A store whose voice writes can be held or refused, to watch a choice while it is stored.
class VoiceStore : public MemoryTtsStore {
public:
    // While this holds a completer, a write of the voice id stays suspended until the test
    // completes it. Writes of other keys go straight through.
    std::optional<Completer<void>> hold;
    // Read after the wait, so a held write can still be refused if this is set before the
    // completer finishes.
    bool refuse = false;
    // Key and value are taken by value: the coroutine frame owns them, and they stay valid while
    // the write is suspended.
    QCoro::Task<> putData(QString key, QString value) override
    {
        if (key == QLatin1String("ttsVoiceId")) {
            if (hold) {
                // The future is copied into the coroutine frame, so the suspended write does not
                // reach back into the optional.
                const SharedFuture<void> wait = hold->future();
                co_await wait;
            }
            if (refuse) {
                throw StateError(QStringLiteral("disk full"));
            }
        }
        // Reached only when the write was neither held nor refused, or after the hold ended. A
        // refused voice id leaves the stored one as it was.
        co_await MemoryTtsStore::putData(key, value);
    }
};

QStringList texts(const QWidget* widget)
{
    QStringList shown;
    for (const QLabel* label : widget->findChildren<QLabel*>()) {
        // Visibility is judged relative to the given widget, so a label counts even when the
        // widget itself sits in something hidden.
        if (label->isVisibleTo(widget) && !label->text().isEmpty()) {
            shown.append(label->text());
        }
    }
    return shown;
}

} // namespace

// The speech settings, voice list and voice sheet over the speech service with fake
// engines and a store in memory.
class TtsVoiceSettingsTest : public ::testing::Test {
protected:
    // The order matters: the strings come first because expectations compare English texts, and
    // the engine id is stored before the controller exists, so the controller finds "system" as
    // the chosen engine. The voices can follow later, since no test has asked for them yet.
    void SetUp() override
    {
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        store->preferences.insert(lit("ttsEngineId"), lit("system"));
        // The composite engine takes ownership of the three fakes here. The raw pointers in the
        // fixture only observe them from now on and dangle once the controller is gone.
        tts = std::make_unique<TtsServiceController>(
            std::make_unique<CompositeReaderTtsEngine>(std::unique_ptr<ReaderTtsEngine>(system),
                                                       std::unique_ptr<ReaderTtsEngine>(aliyun),
                                                       std::unique_ptr<ReaderTtsEngine>(azure)),
            store);
        // Two English voices with a Chinese one between them: grouping has to bring A and C
        // together, and a list in group order reads A, C, B.
        system->voices = {voice("A", "en-US"), voice("B", "zh-CN"), voice("C", "en-GB")};
        host.resize(900, 700);
        host.show();
    }
    // Widgets hold a reference to the controller, so they are deleted first, then the events they
    // left behind run, and only then is the controller destroyed. Resetting it earlier would leave
    // pages and sheets pointing at a dead object.
    void TearDown() override
    {
        // The child is looked up afresh in each round, so a deletion that takes a sibling with it
        // leaves no stale pointer behind.
        while (QWidget* child = host.findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            delete child;
        }
        drainEvents();
        tts.reset();
    }
    // The page belongs to host and lives until TearDown, so the returned reference holds for the
    // whole test body.
    TtsSettings& settingsPage(bool embedded = false)
    {
        auto* page = new TtsSettings(*tts, embedded, &host);
        page->resize(host.size());
        page->show();
        return *page;
    }

    FakeReaderTtsEngine* system = new FakeReaderTtsEngine(lit("system"), true);
    FakeReaderTtsEngine* aliyun = new FakeReaderTtsEngine(lit("aliyun_nls_tts"));
    FakeReaderTtsEngine* azure = new FakeReaderTtsEngine(lit("azure_tts"));
    // Shared with the controller, so a test can read what was written or switch on a refusal while
    // the service runs.
    std::shared_ptr<VoiceStore> store = std::make_shared<VoiceStore>();
    std::unique_ptr<TtsServiceController> tts;
    QWidget host;
};

TEST_F(TtsVoiceSettingsTest, LocalesFallIntoTheirLanguageGroupsInCodeUnitOrder)
{
    struct Case {
        const char* locale;
        const char* group;
    };
    // Only the language part decides: spaces are trimmed, case is ignored, and "-" and "_" both
    // end it. " de_DE " becomes "de" and "zh-TW" lands beside "zh-CN". A language without a
    // display name keeps its lower-case code, and an empty language part, as in "-x", gives
    // "Unknown".
    for (const Case& c : {Case{"zh-CN", "简体中文"}, Case{"zh-TW", "简体中文"}, Case{"zh_TW", "简体中文"},
                          Case{"en-US", "English"}, Case{"EN", "English"}, Case{"ja-JP", "日本語"},
                          Case{"FR-ca", "fr"}, Case{" de_DE ", "de"}, Case{"", "Unknown"}, Case{"-x", "Unknown"}}) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(TtsVoiceGroupList::languageGroupName(lit(c.locale)), lit(c.group));
    }
    const auto groups = TtsVoiceGroupList::groupVoices(
        {voice("A", "en-US"), voice("B", "zh-CN"), voice("C", "en-GB"), voice("D", "fr"), voice("E", ""),
         voice("F", "ja"), voice("G", "de")});
    QStringList order;
    for (const auto& [name, members] : groups) {
        order.append(name);
    }
    // Code units put capitals before small letters, so "Unknown" (U is 0x55) precedes "de" (d is
    // 0x64). Among the others, 日 is U+65E5 and comes before 简 at U+7B80.
    EXPECT_EQ(order, (QStringList{lit("English"), lit("Unknown"), lit("de"), lit("fr"), lit("日本語"), lit("简体中文")}));
    ASSERT_EQ(groups.first().second.size(), 2);
    EXPECT_EQ(groups.first().second[0].id, lit("A"));
    EXPECT_EQ(groups.first().second[1].id, lit("C")) << "inside a group the engine's order stays";
}

// One sheet goes through a refused write, a held write and a completed write, in that order. It
// must survive the first two and close after the third.
TEST_F(TtsVoiceSettingsTest, TheSheetHoldsEveryRowWhileAChoiceIsStoredAndClosesOnceItIs)
{
    ToastRecorder toasts;
    runTask(tts->initData());
    // The voices are loaded before the sheet opens, so the test can concentrate on choosing.
    runTask(tts->loadVoicesIfNeeded());
    DefaultModalBottomSheet::Options options;
    options.context = &host;
    options.title = S::current().ttsVoice();
    options.heightFactor = 0.7;
    options.builder = [this]() { return new TtsVoiceSelectionSheet(*tts); };
    // The task is launched without waiting for it, because the test has to act while the sheet is
    // open.
    launchDetached(DefaultModalBottomSheet::show(options), QStringLiteral("voice sheet"));
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(&host) != nullptr; }));
    DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(&host);
    // The sheet's content may be the chooser itself or a widget that wraps it; the search below
    // covers the second case.
    auto* chooser = qobject_cast<TtsVoiceSelectionSheet*>(sheet->content());
    if (!chooser) {
        chooser = sheet->content()->findChild<TtsVoiceSelectionSheet*>();
    }
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return chooser->state() == lit("voices"); }));
    TtsVoiceGroupList* list = chooser->list();
    ASSERT_EQ(list->groups().size(), 2);
    EXPECT_EQ(list->groups()[0]->title(), lit("Voice · English (2)"));
    EXPECT_EQ(list->groups()[1]->title(), lit("Voice · 简体中文 (1)"));
    EXPECT_FALSE(list->groups()[0]->isExpanded()) << "every group starts closed";
    list->groups()[0]->header()->click();
    EXPECT_TRUE(list->groups()[0]->isExpanded());

    // A failed choice reopens the rows and says why; the sheet stays.
    store->refuse = true;
    chooseVoiceRow(*list, lit("C"));
    ASSERT_TRUE(processEventsUntil([&] { return toasts.saw(lit("disk full")); }));
    // The two filters leave lines that contain both words, so a toast must carry the plain reason
    // without the prefix of the StateError.
    EXPECT_TRUE(toasts.lines.filter(lit("toast")).filter(lit("Bad state")).isEmpty()) << toasts.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(chooser->pendingVoiceId());
    EXPECT_TRUE(voiceRowStates(*list)[0].enabled);
    EXPECT_FALSE(sheet->isClosed());
    EXPECT_TRUE(list->groups()[0]->isExpanded()) << "the open group stays open through the notifications";

    store->refuse = false;
    // Set before the tap, so the write stops at the completer and the pending state stays put
    // while it is examined.
    store->hold.emplace();
    chooseVoiceRow(*list, lit("C"));
    drainEvents();
    ASSERT_EQ(chooser->pendingVoiceId(), lit("C"));
    // Row states follow the group order and include closed groups: A and C from English, then B.
    // That makes C index 1, although the engine lists it third.
    const QList<TtsVoiceRowState> rows = voiceRowStates(*list);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].id, lit("C"));
    EXPECT_TRUE(rows[1].pending);
    for (const TtsVoiceRowState& row : rows) {
        EXPECT_FALSE(row.enabled) << row.id.toStdString();
    }
    chooseVoiceRow(*list, lit("A"));
    drainEvents();
    EXPECT_EQ(chooser->pendingVoiceId(), lit("C")) << "a held row takes no tap";
    store->hold->complete();
    // The pointer turns null if closing also deletes the sheet, so the wait accepts either outcome
    // without touching a dead object.
    QPointer<DefaultModalBottomSheet> open(sheet);
    ASSERT_TRUE(processEventsUntil([&] { return !open || open->isClosed(); }));
    EXPECT_EQ(tts->selectedVoice()->id, lit("C"));
    EXPECT_EQ(store->preferences.value(lit("ttsVoiceId")), lit("C"));
    EXPECT_FALSE(system->calls.contains(lit("speak:This is a text-to-speech preview.")))
        << "choosing in the sheet does not preview";
}

// The widget count must depend on the number of groups, not of voices. Counts are taken with the
// list closed and with its largest group open, before one row is reached by scrolling and a real
// click.
TEST_F(TtsVoiceSettingsTest, TenThousandVoicesBuildNoWidgetPerVoiceAndTheLastRowIsStillChosenByAClick)
{
    // About what a stock system engine offers: thousands of variants, a quarter of them English.
    system->voices.clear();
    for (int i = 0; i < 10000; ++i) {
        const QString id = QStringLiteral("v%1").arg(i);
        // Every fourth index is English: 0, 4, up to 9996, which makes 2500 voices. The rest
        // spread over the 119 codes l0 to l118, so there are 120 groups in all, and "English"
        // sorts first because E precedes l.
        const QString locale = i % 4 == 0 ? QStringLiteral("en-GB") : QStringLiteral("l%1-XX").arg(i % 119);
        system->voices.append(ReaderTtsVoice{id, id, locale, {}});
    }
    // A sheet on the stack is destroyed when the test body ends. That removes it from host before
    // TearDown deletes the remaining children.
    TtsVoiceSelectionSheet sheet(*tts, &host);
    sheet.resize(600, 700);
    sheet.show();
    ASSERT_TRUE(processEventsUntil([&] { return sheet.state() == lit("voices"); }));
    TtsVoiceGroupList* list = sheet.list();
    ASSERT_EQ(list->groups().size(), 120);
    EXPECT_EQ(voiceRowStates(*list).size(), 10000);
    const qsizetype closed = sheet.findChildren<QWidget*>().size();
    // Ten widgets for each of 120 groups allows 1200, far below the 10000 that a widget per voice
    // would need.
    EXPECT_LT(closed, 10 * 120) << "a header per group, nothing per voice";

    detail::TtsVoiceGroup* english = list->groups().first();
    EXPECT_EQ(english->title(), lit("Voice · English (2500)"));
    english->header()->click();
    EXPECT_LT(sheet.findChildren<QWidget*>().size() - closed, 10) << "an open group adds one view, not a row each";
    // Repeated change notifications must not rebuild the list in a way that closes the open group.
    for (int round = 0; round < 3; ++round) {
        emit tts->changed();
    }
    EXPECT_TRUE(english->isExpanded());

    // The last English row, scrolled to and clicked, is chosen.
    auto* scroll = sheet.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    detail::TtsVoiceRowsView* view = english->rowsView();
    ASSERT_NE(view, nullptr);
    QRect last;
    // Runs again on each round of the wait, because layout and scrolling can still move the row.
    // It refreshes the rectangle, scrolls the outer area to it, and succeeds once the row's centre
    // is exposed. The click below uses the rectangle from the last round.
    const auto lastRowShows = [&] {
        last = view->visualRect(english->rows().index(2499));
        const QPoint inList = view->viewport()->mapTo(scroll->widget(), last.center());
        scroll->ensureVisible(inList.x(), inList.y(), 0, last.height());
        return view->viewport()->visibleRegion().contains(last.center());
    };
    ASSERT_TRUE(processEventsUntil(lastRowShows));
    keepScreenshot(sheet, lit("voice-sheet-english-end"));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, last.center());
    // Index 2499 among the English rows is voice 2499 * 4 = 9996. Nothing is selected at first, so
    // the selection is tested before its id is read.
    ASSERT_TRUE(processEventsUntil([&] { return tts->selectedVoice() && tts->selectedVoice()->id == lit("v9996"); }));
}

TEST_F(TtsVoiceSettingsTest, WithoutVoicesTheSheetOffersRetryUnderTheErrorOrThePlaceholder)
{
    system->voices = {};
    TtsVoiceSelectionSheet sheet(*tts, &host);
    sheet.show();
    ASSERT_TRUE(processEventsUntil([&] { return sheet.state() == lit("empty"); }));
    EXPECT_TRUE(sheet.retryButton()->isVisibleTo(&sheet));
    auto* placeholder = sheet.findChild<EmptyListState*>();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->isVisibleTo(&sheet));
    EXPECT_EQ(placeholder->message(), lit("No voices available"));
    EXPECT_FALSE(sheet.message()->isVisibleTo(&sheet)) << "no error: the placeholder only";

    // A failed load shows its reason instead, still with Retry.
    system->failVoices = true;
    sheet.retryButton()->click();
    // The state is already "empty" before this retry, so waiting for the state alone would succeed
    // at once. The error text shows that the failed load has come back.
    ASSERT_TRUE(processEventsUntil([&] { return sheet.state() == lit("empty") && !tts->lastError().isEmpty(); }));
    EXPECT_TRUE(sheet.message()->isVisibleTo(&sheet));
    EXPECT_EQ(sheet.message()->text(), lit("voice list unreachable")) << "the user's words, not \"Bad state: ...\"";
    EXPECT_FALSE(placeholder->isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.retryButton()->isVisibleTo(&sheet));
    system->failVoices = false;

    // Earlier loads are already in the call log. Comparing with this count proves that one retry
    // asks the engine exactly once.
    const int asked = system->calls.count(lit("voices"));
    system->voices = {voice("A", "en-US")};
    sheet.retryButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return sheet.state() == lit("voices"); }));
    EXPECT_EQ(system->calls.count(lit("voices")), asked + 1);
}

// Follows one page from its first moment to a change of engine. Steps build on each other: the
// preview field must be empty again before a voice is tapped, and the system engine must be in use
// until the Alibaba Cloud part.
TEST_F(TtsVoiceSettingsTest, ThePageShowsTheEngineSpeedPreviewAndVoicesAndATapPreviewsTheVoice)
{
    TtsSettings& page = settingsPage();
    // Before the engine list: the stored engine as the one "System" option.
    const QList<SelectMenuItem<QString>> before = TtsSettings::engineOptions(*tts);
    ASSERT_EQ(before.size(), 1);
    EXPECT_EQ(before.first().title, lit("System"));
    EXPECT_EQ(before.first().value, lit("system"));

    ASSERT_TRUE(processEventsUntil([&] { return page.voiceState() == lit("voices"); }));
    EXPECT_EQ(TtsSettings::engineOptions(*tts).size(), 3);
    const QList<SelectMenuItem<QString>> speeds = TtsSettings::speedOptions();
    // Thirty steps of 0.1, from 0.1x up to and including 3.0x.
    ASSERT_EQ(speeds.size(), 30);
    EXPECT_EQ(speeds.first().title, lit("0.1x"));
    EXPECT_EQ(speeds.last().title, lit("3.0x"));
    EXPECT_EQ(page.speedItem()->shownTitle(), lit("0.5x"));
    EXPECT_EQ(page.aliyunItem(), nullptr);
    EXPECT_EQ(page.azureItem(), nullptr);

    // Preview text is stored on each edit; an empty field speaks the default text.
    ToastRecorder toasts;
    // No voice is chosen yet, so the button answers with a hint instead of speaking.
    page.previewButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return toasts.saw(lit("Choose a voice in Text-to-Speech settings first")); }));
    page.previewField()->setPlainText(lit("Hello there"));
    drainEvents();
    EXPECT_EQ(store->preferences.value(lit("ttsPreviewCustomText")), lit("Hello there"));
    // Without this the tap below would speak "Hello there" and the wait for the default text would
    // fail.
    page.previewField()->clear();
    drainEvents();

    // A voice tapped on the page is chosen and speaks the preview at once.
    TtsVoiceGroupList* list = page.voiceList();
    chooseVoiceRow(*list, lit("B"));
    ASSERT_TRUE(processEventsUntil([&] { return system->calls.contains(lit("speak:This is a text-to-speech preview.")); }));
    EXPECT_EQ(tts->selectedVoice()->id, lit("B"));

    // Alibaba Cloud: its item comes between the engine and the speed, the voices reload.
    aliyun->holdVoices.emplace();
    emit page.engineItem()->menu()->picked(lit("aliyun_nls_tts"));
    ASSERT_TRUE(processEventsUntil([&] { return page.aliyunItem() != nullptr; }));
    EXPECT_EQ(page.voiceState(), lit("loading"));
    // Positions are mapped into the page, so rows with different parents can be compared.
    const auto top = [&page](QWidget* row) { return row->mapTo(&page, QPoint()).y(); };
    // A new row has no meaningful position until the layout has run, so its place is awaited
    // before the order is checked.
    ASSERT_TRUE(processEventsUntil([&] { return top(page.aliyunItem()) > top(page.engineItem()); }));
    EXPECT_LT(top(page.aliyunItem()), top(page.speedItem()));
    EXPECT_TRUE(texts(page.aliyunItem()).contains(lit("No Config")));
    aliyun->holdVoices->complete();
    ASSERT_TRUE(processEventsUntil([&] { return page.voiceState() == lit("empty"); }));
}

// Each case fills a new dialog and presses its first action. The app key is checked before the
// credentials, blanks count as empty, and half of an access key pair is refused just like no
// credentials at all.
TEST_F(TtsVoiceSettingsTest, TheAlibabaCloudDialogWantsAnAppKeyAndATokenOrBothAccessKeys)
{
    ToastRecorder toasts;
    runTask(tts->initData());
    struct Case {
        const char* name;
        const char* appKey;
        const char* token;
        const char* id;
        const char* secret;
        const char* toast; // "" when it saves and closes
    };
    const std::vector<Case> cases = {
        {"no app key", "  ", "tok", "", "", "Configure the Alibaba Cloud TTS AppKey first"},
        {"only an id", "app", "", "id", "", "Enter a Token, or both AccessKey ID and AccessKey Secret"},
        {"only a secret", "app", " ", "", "sec", "Enter a Token, or both AccessKey ID and AccessKey Secret"},
        {"token", " app ", " tok ", "", "", ""},
        {"key pair", "app", "", "id", "sec", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records are emptied for each case. Two neighbouring cases expect the same toast, so
        // a line left from the first would let the second pass without a toast of its own.
        store->secure.clear();
        toasts.lines.clear();
        DesktopDialog* dialog = TtsSettings::showAliyunConfigDialog(*tts, &host);
        QPointer<DesktopDialog> open(dialog);
        auto field = [&](const char* name) { return dialog->findChild<OutlinedTextField*>(lit(name))->lineEdit(); };
        EXPECT_EQ(field("aliyun-token")->echoMode(), QLineEdit::Password);
        EXPECT_EQ(field("aliyun-access-key-secret")->echoMode(), QLineEdit::Password);
        field("aliyun-app-key")->setText(lit(c.appKey));
        field("aliyun-token")->setText(lit(c.token));
        field("aliyun-access-key-id")->setText(lit(c.id));
        field("aliyun-access-key-secret")->setText(lit(c.secret));
        dialog->actions().first()->click();
        drainEvents();
        // An empty string starts with the terminating zero, so this is false for the cases that
        // save.
        if (*c.toast) {
            EXPECT_TRUE(toasts.saw(lit(c.toast)));
            EXPECT_FALSE(dialog->isClosed());
            EXPECT_TRUE(store->secure.isEmpty()) << "nothing is saved";
            dialog->close();
        } else {
            ASSERT_TRUE(processEventsUntil([&] { return !open || open->isClosed(); }));
            // One of the two saving cases types " app " with spaces, so this also checks that the
            // value is trimmed before it is stored.
            EXPECT_EQ(store->secure.value(lit("aliyunTtsAppKey")), lit("app"));
            EXPECT_TRUE(tts->aliyunTtsConfigured());
        }
        drainEvents();
    }
}

TEST_F(TtsVoiceSettingsTest, TheAzureDialogRefusesEmptyFieldsAndARegionThatIsNoPlainName)
{
    ToastRecorder toasts;
    runTask(tts->initData());
    struct Case {
        const char* key;
        const char* region;
        const char* toast;
    };
    // The case that saves has to stay last: the secure store is not cleared between rounds, and a
    // stored region would break the check that a refused dialog saved none. That case also shows
    // the clean-up, since " JapanEast " is stored as "japaneast" and the key loses its outer
    // spaces.
    for (const Case& c : {Case{"", "eastus", "Empty Not Allowed"}, Case{"k", " ", "Empty Not Allowed"},
                          Case{"k", "evil.example/x?", "For example eastus or japaneast"},
                          Case{" secret-key ", " JapanEast ", ""}}) {
        SCOPED_TRACE(c.region);
        toasts.lines.clear();
        DesktopDialog* dialog = TtsSettings::showAzureConfigDialog(*tts, &host);
        QPointer<DesktopDialog> open(dialog);
        QLineEdit* key = dialog->findChild<OutlinedTextField*>(lit("azure-api-key"))->lineEdit();
        EXPECT_EQ(key->echoMode(), QLineEdit::Password);
        key->setText(lit(c.key));
        dialog->findChild<OutlinedTextField*>(lit("azure-region"))->lineEdit()->setText(lit(c.region));
        dialog->actions().first()->click();
        drainEvents();
        if (*c.toast) {
            EXPECT_TRUE(toasts.saw(lit(c.toast)));
            EXPECT_FALSE(store->secure.contains(lit("azureTtsRegion")));
            dialog->close();
        } else {
            ASSERT_TRUE(processEventsUntil([&] { return !open || open->isClosed(); }));
            EXPECT_EQ(store->secure.value(lit("azureTtsApiKey")), lit("secret-key"));
            EXPECT_EQ(store->secure.value(lit("azureTtsRegion")), lit("japaneast"));
        }
        drainEvents();
    }
}
