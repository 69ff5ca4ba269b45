/*
 * Exercises the colour picker and the theme editor through their real dialogs and sheets, with
 * simulated clicks and keys. Calls that wait for the user return a QCoro task: the test starts it,
 * finds the open dialog or sheet over the page, acts on it, and only then runs the task to its
 * end. Running the task first would wait for an answer nobody gives. Saved themes and picked
 * colours come back through callbacks that write to locals of the test.
 */
#include "app/model/app_color_theme.h"
#include "app/user_widget/app_theme_color_picker.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/settings/app_color_theme_editor.h"
#include "platform/tarvo_error.h"
#include "tests/app/user_widget/user_widget_test_support.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The colour a new theme starts from; the palettes of an untouched editor are compared with ones
// generated from it.
const QColor blueSeed(0xFF2196F3);

using ColorThemeEditorTest = MainPageTest;

// The button of a dialog with this text.
QPushButton* dialogButton(DesktopDialog* dialog, const QString& text)
{
    // Matches the visible text, so the labels must be the English ones. Gives null when no button
    // fits.
    for (QPushButton* button : dialog->actions()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

TEST(AppThemeColorPickerText, HexFieldParsesSixDigitsWithOneOptionalSign)
{
    // Spaces around the text are trimmed, but one between the sign and the digits is refused.
    // Short forms and forms with alpha are refused too, and what parses is opaque.
    const std::pair<const char*, std::optional<QRgb>> cases[] = {
        {"  #a1B2c3 ", 0xFFA1B2C3}, {"a1B2c3", 0xFFA1B2C3}, {"#000000", 0xFF000000}, {"##a1b2c3", std::nullopt},
        {"#abc", std::nullopt},     {"#a1b2c3d4", std::nullopt}, {"#a1b2cg", std::nullopt}, {"", std::nullopt},
        {"# a1b2c3", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const std::optional<QColor> parsed = AppThemeColorPicker::parseHex(QString::fromLatin1(text));
        EXPECT_EQ(parsed.has_value(), expected.has_value()) << text;
        // Both must hold a value before either is dereferenced; a mismatch has already been
        // reported above.
        if (parsed && expected) {
            EXPECT_EQ(parsed->rgba(), *expected) << text;
        }
    }
    // Alpha is left out of the text: 0x402196F3 gives "#2196F3". In the next case the zeros are
    // padded, so blue 10 becomes "0A".
    EXPECT_EQ(AppThemeColorPicker::colorHex(QColor::fromRgba(0x402196F3)), QStringLiteral("#2196F3"));
    EXPECT_EQ(AppThemeColorPicker::colorHex(QColor(0, 0, 10)), QStringLiteral("#00000A"));
    // The check marks: black on light colours, white on dark ones.
    EXPECT_TRUE(AppThemeColorPicker::isLightColor(QColor(0xFBC02D)));
    EXPECT_FALSE(AppThemeColorPicker::isLightColor(QColor(0x3F51B5)));
}

TEST_F(ColorThemeEditorTest, PickerConfirmsExactlyTheColourTheFieldShows)
{
    std::vector<QColor> picked;
    DesktopDialog* dialog = AppThemeColorPicker::show(
        page.get(), QColor::fromRgba(0x80FF0000), [&picked](QColor color) { picked.push_back(color); }, QStringLiteral("Accent"));
    ASSERT_NE(dialog, nullptr);
    // findChild() looks only at descendants, so when the content is itself the panel the cast
    // below has to find it.
    auto* panel = dialog->content()->findChild<AppThemeColorPickerPanel*>();
    if (!panel) {
        panel = qobject_cast<AppThemeColorPickerPanel*>(dialog->content());
    }
    ASSERT_NE(panel, nullptr);
    // Lets the layout settle before the geometry is read.
    drainEvents();
    EXPECT_TRUE(panel->isWide());
    // Every control lies inside the dialog's own panel, none cut off at its edge.
    QWidget* dialogPanel = dialog->content()->parentWidget()->parentWidget();
    const QRect inside(QPoint(0, 0), dialogPanel->size());
    for (QWidget* control : std::initializer_list<QWidget*>{panel->hexField(), panel->swatches().back(), panel->spectrum()}) {
        // mapTo() needs dialogPanel to be an ancestor of the control; the result is in the panel's
        // own coordinates, like the rectangle it is compared with.
        const QRect at(control->mapTo(dialogPanel, QPoint(0, 0)), control->size());
        EXPECT_TRUE(inside.contains(at)) << control->objectName().toStdString();
    }
    QLineEdit* field = panel->hexField()->lineEdit();
    // The half-transparent start colour 0x80FF0000 is shown without its alpha.
    EXPECT_EQ(field->text(), QStringLiteral("#FF0000"));
    EXPECT_EQ(panel->previewRgb()->text(), QStringLiteral("RGB  255  /  0  /  0"));

    // A drag in the spectrum rewrites the field; confirming hands over what it shows.
    detail::ColorSpectrumArea* spectrum = panel->spectrum();
    ASSERT_GT(spectrum->width(), 0);
    QTest::mousePress(spectrum, Qt::LeftButton, {}, QPoint(spectrum->width() / 2, spectrum->height() / 4));
    QTest::mouseRelease(spectrum, Qt::LeftButton, {}, QPoint(spectrum->width() / 2, spectrum->height() / 4));
    const QString shown = field->text();
    EXPECT_NE(shown, QStringLiteral("#FF0000"));
    // The cursor goes to the end after the field is rewritten, so further typing appends.
    EXPECT_EQ(field->cursorPosition(), shown.size());
    EXPECT_EQ(AppThemeColorPicker::colorHex(panel->currentColor()), shown);

    // A preset marks its swatch; typing text that does not parse changes nothing and
    // cannot be confirmed.
    panel->swatches().at(6)->click();
    EXPECT_EQ(field->text(), QStringLiteral("#3F51B5"));
    EXPECT_TRUE(panel->swatches().at(6)->isMarked());
    EXPECT_FALSE(panel->swatches().at(0)->isMarked());
    // A seventh digit makes the text unparseable. The last good colour stays current, but Confirm
    // checks the text and so refuses, leaving the dialog open with an error.
    QTest::keyClicks(field, QStringLiteral("9"));
    EXPECT_EQ(panel->currentColor(), QColor(0x3F51B5));
    dialogButton(dialog, QStringLiteral("Confirm"))->click();
    EXPECT_TRUE(picked.empty());
    EXPECT_FALSE(dialog->isClosed());
    EXPECT_EQ(panel->hexField()->errorText(), QStringLiteral("Enter a valid six-digit hexadecimal color"));

    field->clear();
    QTest::keyClicks(field, QStringLiteral(" 00897b "));
    // The text parses from the sixth digit on, and the trailing space does no harm. The field
    // keeps what was typed, lower case and spaces included, because rewriting it would disturb the
    // typing.
    EXPECT_EQ(panel->currentColor(), QColor(0x00897B));
    EXPECT_EQ(field->text(), QStringLiteral(" 00897b "));
    // Return confirms just as the button does.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked.front().rgba(), 0xFF00897Bu);
    drainEvents();

    // Cancel hands nothing.
    DesktopDialog* second = AppThemeColorPicker::show(
        page.get(), Qt::white, [&picked](QColor color) { picked.push_back(color); }, QStringLiteral("Accent"));
    dialogButton(second, QStringLiteral("Cancel"))->click();
    drainEvents();
    // Still the one colour from the first dialog.
    EXPECT_EQ(picked.size(), 1u);
}

TEST_F(ColorThemeEditorTest, ANewThemeSavesTwoBluePalettesUnderItsTrimmedName)
{
    std::vector<AppColorTheme> saved;
    // The task runs up to the open sheet and waits there; it is finished by runTask() below, after
    // the save. No theme is passed, which makes this a new one.
    QCoro::Task<> shown = AppColorThemeEditor::open(
        page.get(), [&saved](AppColorTheme theme) -> QCoro::Task<> { saved.push_back(theme); co_return; }, std::nullopt);
    DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(page.get());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->title(), QStringLiteral("Add theme"));
    auto* editor = sheet->findChild<AppColorThemeEditor*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->colorRow(QStringLiteral("onErrorContainer"))->objectName(),
              QStringLiteral("appThemeRow-onErrorContainer"));
    EXPECT_EQ(AppColorThemeEditor::editableRoles().size(), 25);

    // A blank name is refused in the field.
    editor->nameField()->lineEdit()->setText(QStringLiteral("   "));
    // The refused save leaves the sheet open, so the same editor is used again below.
    editor->saveButton()->click();
    drainEvents();
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(editor->nameField()->errorText(), QStringLiteral("Enter a theme name"));
    EXPECT_EQ(editor->nameField()->lineEdit()->maxLength(), 80);

    editor->nameField()->lineEdit()->setText(QStringLiteral("  Ocean "));
    editor->saveButton()->click();
    runTask(std::move(shown));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.front().name(), QStringLiteral("Ocean"));
    EXPECT_EQ(saved.front().themeId().size(), 36);
    // No colour was touched, so both palettes come from the default blue, one for each brightness.
    EXPECT_EQ(saved.front().light(), AppThemePalette::generate(blueSeed, Brightness::light));
    EXPECT_EQ(saved.front().dark(), AppThemePalette::generate(blueSeed, Brightness::dark));
}

TEST_F(ColorThemeEditorTest, ThePreviewsChipsWrapWhenNarrow)
{
    AppThemePreview preview(AppThemePalette::generate(blueSeed, Brightness::light), Brightness::light);
    const auto chipTops = [&preview](int width) {
        // The height depends on the width, as wrapped chips need more room. 200 stands in when the
        // layout reports no height for that width.
        preview.resize(width, preview.heightForWidth(width) > 0 ? preview.heightForWidth(width) : 200);
        // Forces the layout now; otherwise the chips would keep their old positions until events
        // are handled.
        preview.layout()->activate();
        std::vector<int> tops;
        for (QLabel* chip : preview.findChild<QWidget*>(QStringLiteral("appThemePreviewChips"))->findChildren<QLabel*>()) {
            tops.push_back(chip->geometry().top());
        }
        return tops;
    };
    preview.show();
    const std::vector<int> wide = chipTops(600);
    ASSERT_EQ(wide.size(), 3u);
    // Equal tops mean the same line. At 190 the last chip must sit lower than the first.
    EXPECT_EQ(wide[0], wide[2]) << "three chips fit one line";
    const std::vector<int> narrow = chipTops(190);
    EXPECT_GT(narrow[2], narrow[0]) << "the last chip moves to a line of its own";
    EXPECT_GE(preview.heightForWidth(190), preview.heightForWidth(600));
}

TEST_F(ColorThemeEditorTest, GeneratingAsksOnlyOverHandEditsAndTouchesOneMode)
{
    // Built from a green seed, so its palettes differ from the blue defaults of a new theme.
    const AppColorTheme stored(QStringLiteral("id-1"), QStringLiteral("Mine"),
                               AppThemePalette::generate(QColor(0xFF4CAF50), Brightness::light),
                               AppThemePalette::generate(QColor(0xFF4CAF50), Brightness::dark));
    AppColorThemeEditor editor([](AppColorTheme) -> QCoro::Task<> { co_return; }, stored, page.get());
    editor.resize(700, 900);
    editor.show();
    // A theme that was passed in counts as edited in both modes, since its colours may have been
    // chosen by hand.
    EXPECT_TRUE(editor.isEdited(Brightness::light));
    EXPECT_TRUE(editor.isEdited(Brightness::dark));

    // A stored theme asks even before any change; Cancel keeps the palette.
    QCoro::Task<> asking = AppColorThemeEditor::generate(&editor);
    DesktopDialog* question = DesktopDialog::topmostOver(page.get());
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->title(), QStringLiteral("Hint"));
    dialogButton(question, QStringLiteral("Cancel"))->click();
    runTask(std::move(asking));
    EXPECT_TRUE(editor.workingTheme() == stored);

    // A new base colour alone regenerates nothing and marks nothing.
    editor.setMode(Brightness::dark);
    editor.applyPickedColor(Brightness::dark, AppColorThemeEditor::seedRole, QColor(0xFF9C27B0));
    EXPECT_EQ(editor.workingTheme().dark().seed(), QColor(0xFF9C27B0));
    // Only the stored seed has changed. The colour scheme stays as it was until the palette is
    // generated again.
    EXPECT_EQ(editor.workingTheme().dark().toColorScheme(Brightness::dark), stored.dark().toColorScheme(Brightness::dark));
    asking = AppColorThemeEditor::generate(&editor);
    question = DesktopDialog::topmostOver(page.get());
    ASSERT_NE(question, nullptr);
    dialogButton(question, QStringLiteral("Confirm"))->click();
    runTask(std::move(asking));
    // Confirm rebuilds the dark palette from the new purple seed and clears its edited mark, while
    // the light one stays as stored.
    EXPECT_EQ(editor.workingTheme().dark(), AppThemePalette::generate(QColor(0xFF9C27B0), Brightness::dark));
    EXPECT_EQ(editor.workingTheme().light(), stored.light());
    EXPECT_FALSE(editor.isEdited(Brightness::dark));

    // Generated once, it generates again without asking, until a role is edited by hand.
    runTask(AppColorThemeEditor::generate(&editor));
    EXPECT_EQ(DesktopDialog::topmostOver(page.get()), nullptr);
    // The picked alpha 0x20 is dropped: the role becomes the opaque 0xFF123456.
    editor.applyPickedColor(Brightness::dark, QStringLiteral("primary"), QColor::fromRgba(0x20123456));
    EXPECT_EQ(editor.workingTheme().dark().color(QStringLiteral("primary")), QColor(0xFF123456));
    EXPECT_TRUE(editor.isEdited(Brightness::dark));
    asking = AppColorThemeEditor::generate(&editor);
    question = DesktopDialog::topmostOver(page.get());
    ASSERT_NE(question, nullptr);
    // Closing the question without choosing counts as Cancel, so the hand-picked primary survives.
    question->close();
    runTask(std::move(asking));
    EXPECT_EQ(editor.workingTheme().dark().color(QStringLiteral("primary")), QColor(0xFF123456));
}

TEST_F(ColorThemeEditorTest, AFailedSaveKeepsTheSheetOpenWithTheReason)
{
    int attempts = 0;
    QCoro::Task<> shown = AppColorThemeEditor::open(
        page.get(),
        [&attempts](AppColorTheme) -> QCoro::Task<> {
            // The first attempt throws and the second succeeds, so one sheet goes through both
            // outcomes.
            if (++attempts == 1) {
                throw StateError(QStringLiteral("Task Not Finished"));
            }
            co_return;
        },
        std::nullopt);
    DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(page.get());
    ASSERT_NE(sheet, nullptr);
    auto* editor = sheet->findChild<AppColorThemeEditor*>();
    editor->nameField()->lineEdit()->setText(QStringLiteral("Dusk"));
    // Taken after the name is set, so the comparison below shows that the failed save changed
    // nothing in the theme.
    const AppColorTheme before = editor->workingTheme();
    editor->saveButton()->click();
    drainEvents();
    EXPECT_EQ(attempts, 1);
    EXPECT_FALSE(sheet->isClosed());
    // The saving and held states of the failed attempt must both be off again, or the user could
    // not retry.
    EXPECT_FALSE(editor->isSaving());
    EXPECT_FALSE(sheet->isHeld());
    EXPECT_EQ(editor->errorText(), QStringLiteral("Could not save theme: Task Not Finished"));
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    EXPECT_TRUE(editor->workingTheme() == before);

    // The retry needs no new input. The task from open() has been pending since the start, through
    // the failure, and ends after this save.
    editor->saveButton()->click();
    runTask(std::move(shown));
    EXPECT_EQ(attempts, 2);
}
