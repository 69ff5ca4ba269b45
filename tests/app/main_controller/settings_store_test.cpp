/*
 * Checks how MainController stores and resolves settings: an active book or reader style answers
 * for the book style keys, the stored preferences answer otherwise, and the typed getters read the
 * preferences alone. A test seeds preferences with store or storeOnly, builds a controller with
 * make, may activate a style map under an owner pointer, and then runs the asynchronous calls
 * through runTask. Results are read back from the stored preferences, from the database's recorded
 * writes, and from the style maps themselves. Those maps are shared pointers, so a test can tell
 * whether the controller changed the caller's map or made another one.
 */
#include "tests/app/main_controller/main_controller_test_support.h"

#include "platform/tarvo_error.h"

namespace {

// Keeps the entries in the order given, which the assertions on the JSON text rely on. The shared
// pointer lets a test hold on to the very map it hands to the controller.
std::shared_ptr<BookStyleMap> style(std::initializer_list<std::pair<QString, QString>> entries)
{
    return std::make_shared<BookStyleMap>(entries);
}

// Only the addresses of these two matter, as owner pointers, so their equal values do no harm.
// They must stay separate objects, because the ownership test needs &styleOwner and &otherOwner to
// differ.
const int styleOwner = 0;
const int otherOwner = 0;

} // namespace

TEST_F(MainControllerTest, BookStyleKeysAreTheFixedTableInOrder)
{
    const auto& table = MainController::bookStyleDefaults();
    // ASSERT rather than EXPECT: at(21) and at(35) below would be out of range in a table that is
    // too short.
    ASSERT_EQ(table.size(), 109);
    EXPECT_EQ(table.first().first, QStringLiteral("comicLargeScreenScrollOptimization"));
    EXPECT_EQ(table.at(21), (std::pair<QString, QString>{QStringLiteral("fontSize"), QStringLiteral("16")}));
    // The default here is the text null, not a null QString.
    EXPECT_EQ(table.at(35), (std::pair<QString, QString>{QStringLiteral("font"), QStringLiteral("null")}));
    EXPECT_EQ(table.last().first, QStringLiteral("pdfShowPageNumber"));
    // The sizes are no partition of the table: 53 + 29 + 28 = 110, against 109 entries. Types may
    // share keys, as tapToTurnPage shows for comic and novel.
    EXPECT_EQ(MainController::presetKeys(StylePresetReaderType::novel).size(), 53);
    EXPECT_EQ(MainController::presetKeys(StylePresetReaderType::comic).size(), 29);
    EXPECT_EQ(MainController::presetKeys(StylePresetReaderType::pdf).size(), 28);
    EXPECT_TRUE(MainController::presetKeys(StylePresetReaderType::comic).contains(QStringLiteral("tapToTurnPage")));
    EXPECT_TRUE(MainController::presetKeys(StylePresetReaderType::novel).contains(QStringLiteral("tapToTurnPage")));
    // This is also one of the keys that activation strips from a style map, see
    // ActivationDropsReaderOnlyKeysAndOnlyTheOwnerDeactivates.
    EXPECT_FALSE(MainController::isBookStyleKey(QStringLiteral("autoCloseReadMenu")));
}

TEST_F(MainControllerTest, SnapshotWithNothingStoredIsExactlyTheDefaults)
{
    MainController& main = make();
    const BookStyleMap snapshot = runTask(main.snapshotCurrentStyles());
    ASSERT_EQ(snapshot.size(), 109);
    // This loop would not notice extra keys in the snapshot; the size check above does that.
    for (const auto& [key, value] : MainController::bookStyleDefaults()) {
        EXPECT_EQ(snapshot.value(key), value) << key.toStdString();
    }
    // Lookup by key says nothing about order, so one position is compared with the table, where
    // font is also at index 35.
    EXPECT_EQ(snapshot.keys().at(35), QStringLiteral("font"));
    EXPECT_EQ(snapshot.value(QStringLiteral("font")), QStringLiteral("null"));
}

TEST_F(MainControllerTest, GetAndPutRouteByTheActiveStyles)
{
    // Which maps are active when the read and the write happen.
    enum class Active { none, book, readerOnly, both };
    struct Case {
        const char* name;
        Active active;
        QString readFontSize;          // getData("fontSize", "16") before the write
        QString globalAfterWrite;      // stored "fontSize" after putData("fontSize", "18")
        // A write lands in one place: globalAfterWrite is 18 just where this is false, and stays
        // 14 where it is true.
        bool bookRowWritten;
    };
    const std::vector<Case> cases = {
        {"no reader open", Active::none, QStringLiteral("14"), QStringLiteral("18"), false},
        {"a book style", Active::book, QStringLiteral("20"), QStringLiteral("14"), true},
        // The book takes its series' style as its own before the write, so the other
        // books keep theirs and the value reads back.
        {"only a reader style", Active::readerOnly, QStringLiteral("22"), QStringLiteral("14"), true},
        {"book style before reader style", Active::both, QStringLiteral("20"), QStringLiteral("14"), true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Seeded again on each pass, because the first case leaves 18 stored and the later ones
        // expect 14 to survive the write.
        store(QStringLiteral("fontSize"), QStringLiteral("14"));
        // Drops the rows recorded by earlier passes, so the size check below counts this pass
        // alone.
        database->writes.clear();
        MainController& main = make();
        // Three different sizes, 14 stored, 20 in the book map and 22 in the reader map, so the
        // value read back tells which source answered.
        auto book = style({{QStringLiteral("fontSize"), QStringLiteral("20")}});
        auto reader = style({{QStringLiteral("fontSize"), QStringLiteral("22")}});
        switch (entry.active) {
        case Active::none:
            break;
        case Active::book:
            // The flag after the id picks the table: false leads to a row in Books, true to one in
            // StreamBooks.
            main.activateBookStyle(7, false, book, &styleOwner);
            break;
        case Active::readerOnly:
            // The null map stands for a book without a style of its own, so reads fall through to
            // the reader map and give 22.
            main.activateReaderStyle(7, false, nullptr, &styleOwner, reader);
            break;
        case Active::both:
            main.activateReaderStyle(7, false, book, &styleOwner, reader);
            break;
        }
        EXPECT_EQ(runTask(main.getData(QStringLiteral("fontSize"), QStringLiteral("16"))), entry.readFontSize);
        // Keys outside the book style always read globally.
        EXPECT_EQ(runTask(main.getData(QStringLiteral("themeMode"), QStringLiteral("ThemeMode.system"))),
                  QStringLiteral("ThemeMode.system"));

        // With only a reader style this write first has to give the book a map: {fontSize: 22} is
        // copied, the copy becomes {fontSize: 18}, and the reader map keeps 22.
        runTask(main.putData(QStringLiteral("fontSize"), QStringLiteral("18")));
        EXPECT_EQ(stored(QStringLiteral("fontSize")), entry.globalAfterWrite);
        // ASSERT, because writes[0] is read next and must exist.
        ASSERT_EQ(database->writes.size(), entry.bookRowWritten ? 1u : 0u);
        if (entry.bookRowWritten) {
            EXPECT_EQ(database->writes[0].table, QStringLiteral("Books"));
            EXPECT_EQ(database->writes[0].id, 7);
            EXPECT_EQ(database->writes[0].bookStyle.toString(), QStringLiteral("{\"fontSize\":\"18\"}"));
            ASSERT_TRUE(main.activeBookStyle());
            EXPECT_EQ(main.activeBookStyle()->value(QStringLiteral("fontSize")), QStringLiteral("18"));
            EXPECT_EQ(runTask(main.getData(QStringLiteral("fontSize"), QStringLiteral("16"))), QStringLiteral("18"));
            // An existing book map is changed in place, so the pointer stays the same. In the
            // readerOnly case the controller makes the map itself and there is no earlier pointer
            // to compare with.
            if (entry.active != Active::readerOnly) {
                EXPECT_EQ(main.activeBookStyle(), book); // the reader's own map
            }
            EXPECT_EQ(reader->value(QStringLiteral("fontSize")), QStringLiteral("22")) << "the series map is never written";
        }
        // From here reads come from the preferences again: 18 where the write went there,
        // otherwise the untouched 14.
        main.deactivateBookStyle();
        EXPECT_EQ(runTask(main.getData(QStringLiteral("fontSize"), QStringLiteral("16"))), entry.globalAfterWrite);
    }
}

TEST_F(MainControllerTest, StreamBookStyleGoesToItsStreamRowInInsertionOrder)
{
    MainController& main = make();
    // The quotes inside the value check that the row is written with JSON escaping.
    auto book = style({{QStringLiteral("top"), QStringLiteral("40")}, {QStringLiteral("bottom"), QStringLiteral("\"q\"")}});
    main.activateBookStyle(3, true, book, &styleOwner);
    // fontSize is new to this map and therefore goes last. A map sorted by key would give bottom,
    // fontSize, top instead.
    runTask(main.putData(QStringLiteral("fontSize"), QStringLiteral("18")));
    ASSERT_EQ(database->writes.size(), 1u);
    EXPECT_EQ(database->writes[0].table, QStringLiteral("StreamBooks"));
    EXPECT_EQ(database->writes[0].bookStyle.toString(),
              QStringLiteral("{\"top\":\"40\",\"bottom\":\"\\\"q\\\"\",\"fontSize\":\"18\"}"));

    // Clearing writes a null to the row, not an empty object, and also drops the active style of
    // that book.
    runTask(main.clearBookStyle(3, true));
    ASSERT_EQ(database->writes.size(), 2u);
    EXPECT_TRUE(database->writes[1].bookStyle.isNull());
    EXPECT_FALSE(main.activeBookStyle());
}

TEST_F(MainControllerTest, ActivationDropsReaderOnlyKeysAndOnlyTheOwnerDeactivates)
{
    MainController& main = make();
    auto book = style({{QStringLiteral("autoCloseReadMenu"), QStringLiteral("true")},
                       {QStringLiteral("novelSeamlessChapterSwitching"), QStringLiteral("true")},
                       {QStringLiteral("fontSize"), QStringLiteral("20")}});
    // The keys are removed from the caller's map itself, so the check can look at book rather than
    // ask the controller.
    main.activateBookStyle(1, false, book, &styleOwner);
    EXPECT_EQ(book->keys(), QStringList{QStringLiteral("fontSize")});

    // A newer reader opened; the older one closing leaves it alone.
    auto newer = style({{QStringLiteral("fontSize"), QStringLiteral("30")}});
    // A second activation replaces the first with no deactivation in between.
    main.activateBookStyle(2, false, newer, &otherOwner);
    // Each of these three calls misses on something: the first on id and owner, the second on the
    // stream flag, the third on the owner alone. The style is dropped only when id, flag and owner
    // all match.
    main.deactivateBookStyleIfCurrent(1, false, &styleOwner);
    main.deactivateBookStyleIfCurrent(2, true, &otherOwner);
    main.deactivateBookStyleIfCurrent(2, false, &styleOwner);
    EXPECT_EQ(main.activeBookStyle(), newer);
    main.deactivateBookStyleIfCurrent(2, false, &otherOwner);
    EXPECT_FALSE(main.activeBookStyle());
    EXPECT_FALSE(main.activeBookId());
}

TEST_F(MainControllerTest, StylePresetsApplyOnlyTheirTypesKeys)
{
    // fontSize is there to be filtered out, as it is not applied for the comic type; the other two
    // keys must get through.
    const BookStyleMap comicPreset = {{QStringLiteral("fontSize"), QStringLiteral("30")},
                                      {QStringLiteral("readDirection"), QStringLiteral("rtl")},
                                      {QStringLiteral("tapToTurnPage"), QStringLiteral("false")}};
    {
        SCOPED_TRACE("no reader open: written globally");
        MainController& main = make();
        runTask(main.applyStylePreset(StylePresetReaderType::comic, comicPreset));
        EXPECT_EQ(stored(QStringLiteral("readDirection")), QStringLiteral("rtl"));
        EXPECT_EQ(stored(QStringLiteral("tapToTurnPage")), QStringLiteral("false"));
        EXPECT_FALSE(stored(QStringLiteral("fontSize")));
        EXPECT_TRUE(database->writes.empty());
    }
    {
        SCOPED_TRACE("a reader style only: copied into a new book style, then saved");
        // The preferences written by the block above are still stored here, yet they must not show
        // up in the new book style.
        MainController& main = make();
        auto reader = style({{QStringLiteral("readPageMode"), QStringLiteral("double")}});
        main.activateReaderStyle(9, false, nullptr, &styleOwner, reader);
        runTask(main.applyStylePreset(StylePresetReaderType::comic, comicPreset));
        ASSERT_TRUE(main.activeBookStyle());
        // A different pointer means the reader map was copied, so applying a preset to one book
        // leaves the series style alone.
        EXPECT_NE(main.activeBookStyle(), reader);
        // Two keys are applied but one row is written: the preset is saved as a whole, not key by
        // key.
        ASSERT_EQ(database->writes.size(), 1u);
        // The copied readPageMode comes first, then the preset's keys in their own order, without
        // fontSize.
        EXPECT_EQ(database->writes[0].bookStyle.toString(),
                  QStringLiteral("{\"readPageMode\":\"double\",\"readDirection\":\"rtl\",\"tapToTurnPage\":\"false\"}"));
        EXPECT_EQ(reader->size(), 1);
    }
}

TEST_F(MainControllerTest, StructuredKeysLiveInTheirOwnStores)
{
    MainController& main = make();
    // The fallback x is ignored, because these keys have defaults of their own.
    EXPECT_EQ(runTask(main.getData(QStringLiteral("streamSortMethod"), QStringLiteral("x"))), QStringLiteral("name"));
    EXPECT_EQ(runTask(main.getData(QStringLiteral("streamSortAscending"), QStringLiteral("x"))), QStringLiteral("true"));
    EXPECT_EQ(runTask(main.getData(QStringLiteral("nativeEnabledTextRules"), QStringLiteral("x"))), QStringLiteral("[]"));

    runTask(main.putData(QStringLiteral("streamSortMethod"), QStringLiteral("size")));
    runTask(main.putData(QStringLiteral("nativeEnabledTextRules"), QStringLiteral("[\"a\"]")));
    // Read back through the global path, which reaches the same stores as getData for these keys.
    EXPECT_EQ(runTask(main.getGlobalData(QStringLiteral("streamSortMethod"), {})), QStringLiteral("size"));
    EXPECT_EQ(runTask(main.getGlobalData(QStringLiteral("nativeEnabledTextRules"), {})), QStringLiteral("[\"a\"]"));

    // Invalid values are refused and change nothing.
    EXPECT_THROW(runTask(main.putData(QStringLiteral("streamSortMethod"), QStringLiteral("colour"))), FormatError);
    // Only a proper boolean text will do here; yes is not taken as true.
    EXPECT_THROW(runTask(main.putData(QStringLiteral("streamSortAscending"), QStringLiteral("yes"))), FormatError);
    // Well-formed JSON, refused because two rules share the id a.
    EXPECT_THROW(runTask(main.putData(QStringLiteral("nativeTextRules"), QStringLiteral("[{\"id\":\"a\"},{\"id\":\"a\"}]"))),
                 FormatError);
    // The array must hold strings, so the number 1 is refused.
    EXPECT_THROW(runTask(main.putData(QStringLiteral("nativeEnabledTextRules"), QStringLiteral("[1]"))), FormatError);
    // Still size from the earlier write: the refused colour neither replaced it nor reset it to
    // name.
    EXPECT_EQ(runTask(main.getGlobalData(QStringLiteral("streamSortMethod"), {})), QStringLiteral("size"));
}

TEST_F(MainControllerTest, PreferencesSurviveAReopen)
{
    {
        MainController& main = make();
        runTask(main.putData(QStringLiteral("fontSize"), QStringLiteral("19")));
        runTask(main.putData(QStringLiteral("streamSortAscending"), QStringLiteral("false")));
        runTask(main.putGlobalData(QStringLiteral("themeColor"), QStringLiteral("teal")));
        // The controller goes before the store is reopened, so the values below have to come from
        // what was stored and not from its memory.
        controller.reset();
    }
    reopenPreferences();
    MainController& main = make();
    // The fallback is 16, so reading 19 shows that the stored value was found.
    EXPECT_EQ(runTask(main.getData(QStringLiteral("fontSize"), QStringLiteral("16"))), QStringLiteral("19"));
    EXPECT_EQ(runTask(main.getData(QStringLiteral("streamSortAscending"), {})), QStringLiteral("false"));
    EXPECT_EQ(main.themeColorName(), QStringLiteral("teal"));
}

TEST_F(MainControllerTest, MigrationDropsTheOldKernelAndTurnsOnReducedEffects)
{
    store(QStringLiteral("readerKernel"), QStringLiteral("webview"));
    store(QStringLiteral("reduceVisualEffects"), QStringLiteral("false"));
    // Called on the class, so it needs no controller. A stored false for reduceVisualEffects does
    // not survive it: the value is overwritten with true.
    runTask(MainController::migratePreferences());
    EXPECT_FALSE(stored(QStringLiteral("readerKernel")));
    EXPECT_EQ(stored(QStringLiteral("reduceVisualEffects")), QStringLiteral("true"));
}

TEST_F(MainControllerTest, TypedSettingsReadThePreferencesNeverTheBookStyle)
{
    struct Case {
        const char* name;
        Settings stored;
        // Takes a const controller and returns at once: the typed getters are synchronous and need
        // no runTask.
        std::function<bool(const MainController&)> check;
    };
    // Flags come in two kinds. Some are on only for the text true, others are off only for the
    // text false, so the odd value no leaves showNovelTocProgress on.
    const std::vector<Case> cases = {
        {"flags that need \"true\"", {},
         [](const MainController& m) { return !m.useFilenameAsBookTitle() && !m.readerHotCornersEnabled(); }},
        {"flags on unless \"false\"", {{QStringLiteral("showNovelTocProgress"), QStringLiteral("no")}},
         [](const MainController& m) { return m.showNovelTocProgress() && m.continueReadingAfterExit(); }},
        {"chapter progress bar", {{QStringLiteral("readerProgressBarType"), QStringLiteral("chapter")}},
         [](const MainController& m) { return m.usesChapterProgressBar(); }},
        {"defaults of the enumerations", {},
         [](const MainController& m) {
             return m.pageTurnAnimationSpeed() == PageTurnAnimationSpeed::medium
                 && m.readerSwipeDownAction() == ReaderSwipeAction::bookmark
                 && m.readerSwipeUpAction() == ReaderSwipeAction::leave
                 && m.readerHotCornerAction(ReaderHotCorner::bottomRight) == ReaderSwipeAction::none
                 && m.systemStatusBarMode() == ReaderSystemStatusBarMode::hidden;
         }},
        {"stored names", {{QStringLiteral("pageTurnAnimationSpeed"), QStringLiteral("fast")},
                          {QStringLiteral("readerHotCornerTopRightAction"), QStringLiteral("toc")},
                          {QStringLiteral("systemStatusBarMode"), QStringLiteral("always")}},
         [](const MainController& m) {
             return m.pageTurnAnimationSpeed() == PageTurnAnimationSpeed::fast
                 && m.readerHotCornerAction(ReaderHotCorner::topRight) == ReaderSwipeAction::toc
                 && m.systemStatusBarMode() == ReaderSystemStatusBarMode::always;
         }},
        {"unknown stored names read as the defaults",
         {{QStringLiteral("pageTurnAnimationSpeed"), QStringLiteral("warp")},
          {QStringLiteral("readerSwipeUpAction"), QStringLiteral("Leave")},
          {QStringLiteral("systemStatusBarMode"), QStringLiteral("sometimes")},
          {QStringLiteral("showStatusBarWithReadMenu"), QStringLiteral("true")}},
         [](const MainController& m) {
             // The unknown mode sometimes does not give hidden, the result with nothing stored. It
             // falls back to the older showStatusBarWithReadMenu key, which is true here and
             // yields followMenu.
             return m.pageTurnAnimationSpeed() == PageTurnAnimationSpeed::medium
                 && m.readerSwipeUpAction() == ReaderSwipeAction::leave
                 && m.systemStatusBarMode() == ReaderSystemStatusBarMode::followMenu;
         }},
        {"the older status bar key when the new one is absent",
         {{QStringLiteral("showStatusBarWithReadMenu"), QStringLiteral("true")}},
         [](const MainController& m) { return m.systemStatusBarMode() == ReaderSystemStatusBarMode::followMenu; }},
        {"book entry at the start", {{QStringLiteral("bookEntryPosition"), QStringLiteral("bookStart")}},
         [](const MainController& m) {
             // The saved place, page 12 or the given location, is ignored: the page becomes 0 and
             // the location becomes the text null.
             return m.resolveBookEntryPage(12) == 0 && m.resolveBookEntryLocation(QStringLiteral("epubcfi(/6/4)")) == "null";
         }},
        {"book entry at the last position", {},
         [](const MainController& m) {
             // The saved place passes through unchanged. The location x shows that the text is not
             // checked for a valid format.
             return m.resolveBookEntryPage(12) == 12 && m.resolveBookEntryLocation(QStringLiteral("x")) == "x";
         }},
        {"tap-zone weights", {{QStringLiteral("readerTapZoneColumnWeights"), QStringLiteral("[60,90,150]")},
                              {QStringLiteral("readerTapZoneRowWeights"), QStringLiteral("[100.0,100,100]")}},
         [](const MainController& m) {
             // The column weights all differ, so a swapped order would be noticed.
             return m.readerTapZoneColumnWeights() == ReaderTapZoneConfig::Weights{60, 90, 150}
                 && m.readerTapZoneRowWeights() == ReaderTapZoneConfig::defaultWeights;
         }},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The cases with an empty set rely on values from the previous case being gone.
        storeOnly(entry.stored);
        MainController& main = make();
        // No case expects slow, so a getter that consulted the active book style would fail the
        // medium and fast checks.
        main.activateBookStyle(1, false, style({{QStringLiteral("pageTurnAnimationSpeed"), QStringLiteral("slow")}}),
                               &styleOwner);
        EXPECT_TRUE(entry.check(main));
    }
}

TEST_F(MainControllerTest, DoubleTapZoomIsRefusedInPageTurnAreas)
{
    struct Case {
        const char* name;
        Settings stored;
        // Horizontal position in a view 300 wide and 400 high; the vertical position is fixed at
        // 50.
        double x;
        bool tapToTurn;
        bool zooms;
    };
    // Nine actions, three to a row from the top: the right column is next, the rest menu. A tap at
    // x = 10 hits the first cell, menu, and one at x = 250 the third, next.
    const QString custom = QStringLiteral("[\"menu\",\"menu\",\"next\",\"menu\",\"menu\",\"next\",\"menu\",\"menu\",\"next\"]");
    // A width of 300 puts the side boundaries at 100 and 200, and x = 100 already counts as the
    // middle. In the default mode the sides block zooming only if tapping turns pages. In custom
    // mode the zone's action decides, so the next zone refuses the zoom even with tapToTurn false.
    const std::vector<Case> cases = {
        {"left third in the default mode", {}, 10, true, false},
        {"exactly one third is the middle", {}, 100, true, true},
        {"sides do not turn pages when tapping does not", {}, 10, false, true},
        {"the check switched off", {{QStringLiteral("disableDoubleTapZoomInPageTurnAreas"), QStringLiteral("false")}},
         10, true, true},
        {"custom zones: a menu zone on the left",
         {{QStringLiteral("readerTapZoneMode"), QStringLiteral("custom")}, {QStringLiteral("readerTapZoneActions"), custom}},
         10, true, true},
        {"custom zones: a next zone on the right",
         {{QStringLiteral("readerTapZoneMode"), QStringLiteral("custom")}, {QStringLiteral("readerTapZoneActions"), custom}},
         250, false, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        storeOnly(entry.stored);
        MainController& main = make();
        EXPECT_EQ(main.canDoubleTapZoomAt(QPointF(entry.x, 50), QSizeF(300, 400), entry.tapToTurn), entry.zooms);
    }
}
