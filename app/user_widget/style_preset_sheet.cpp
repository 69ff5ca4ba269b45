/*
 * Shows the stored style presets of one reader type as a column of rows and carries out what is
 * clicked there. Whether onSelected_ is set decides the mode, which fixes the rows built and the
 * actions they offer. Clicks start static coroutines that hold the sheet through a QPointer,
 * because the sheet can be destroyed while they are suspended; they test it again before touching
 * members after a wait. Changes to the stored presets end in reload(), which queries the list
 * afresh, replaces presets_ and has showRows() rebuild the rows. The database is reached through
 * Ops, and the live style through the main controller.
 */
#include "app/user_widget/style_preset_sheet.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/model/book_style_map.h"
#include "app/service/shown_task.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_glyph.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/confirmation_dialog.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using Ops = DatabaseControllerLocalLibraryOperations;

const QString presetsLabel = QStringLiteral("style presets");

// The enum value is used directly as an index, so the name table must keep the order of the enum
// and have an entry for every value.
QString presetTypeName(StylePresetReaderType type)
{
    return QString::fromLatin1(stylePresetReaderTypeNames[static_cast<size_t>(type)]);
}

// Looks the controller up at each call instead of keeping a pointer. Callers here are coroutines,
// so the StateError travels through their task to whoever awaits it.
MainController& presetMainController()
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        throw StateError(QStringLiteral("The main controller is not running"));
    }
    return *main;
}

// Text is used only when the icon is null; the overwrite button relies on this by passing an empty
// icon and a character. The object name is the handle by which the button can be found later.
QToolButton* presetTool(QWidget* parent, const QIcon& icon, const QString& text, const QString& tooltip, const QString& name)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    if (icon.isNull()) {
        button->setText(text);
    } else {
        button->setIcon(icon);
    }
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    return button;
}

// The name field of an open name dialog; Enter submits it.
class PresetNameField : public QLineEdit {
public:
    std::function<void()> onSubmit;

protected:
    // Return and keypad Enter are consumed here once a handler is set, so QLineEdit does not see
    // them and returnPressed is not emitted. Without a handler they behave as in a plain line
    // edit.
    void keyPressEvent(QKeyEvent* event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onSubmit) {
            onSubmit();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// One slot shared by every sheet, since askName() is static and has no sheet to store the field
// in. The QPointer turns null by itself when the field is destroyed with its dialog.
QPointer<QLineEdit>& openNameField()
{
    static QPointer<QLineEdit> field;
    return field;
}

} // namespace

// Leaves onSelected_ empty, which is what makes isSelectionMode() false.
StylePresetSheet::StylePresetSheet(StylePresetReaderType type, std::function<void()> onApplied, QWidget* parent)
    : QWidget(parent), type_(type), onApplied_(std::move(onApplied))
{
    build();
}

// The mode follows from the callback alone: an empty onSelected would give a sheet in apply mode.
// The members must be set before build(), which already asks for the mode.
StylePresetSheet::StylePresetSheet(StylePresetReaderType type, OnSelected onSelected,
                                   std::optional<qint64> selectedPresetId, QWidget* parent)
    : QWidget(parent), type_(type), onSelected_(std::move(onSelected)), selectedPresetId_(selectedPresetId)
{
    build();
}

void StylePresetSheet::build()
{
    setObjectName(QStringLiteral("stylePresetSheet"));
    const S& texts = S::texts();
    auto* column = new QVBoxLayout(this);
    if (!isSelectionMode()) {
        save_ = new QPushButton(QStringLiteral("+  ") + texts.saveCurrentStyleAsPreset(), this);
        save_->setObjectName(QStringLiteral("stylePresetSave"));
        column->addWidget(save_);
        connect(save_, &QPushButton::clicked, this, &StylePresetSheet::saveNew);
    }
    list_ = new QWidget(this);
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(list_);
    column->addStretch(1);
    // Fills the list before the query has answered. In selection mode the "None" row is there at
    // once; in apply mode the list stays blank, because loaded_ is still false and the "no
    // presets" text waits for it.
    showRows();
    launchShown(reload(QPointer<StylePresetSheet>(this)), presetsLabel);
}

// The slot is shared, so the window is compared too: a field open in another top-level window is
// not reported as this sheet's.
QLineEdit* StylePresetSheet::nameField() const
{
    QLineEdit* field = openNameField();
    return field && field->window() == window() ? field : nullptr;
}

// Finds the buttons by the object names showRows() gives them, so the names in both places must
// stay the same.
QList<QPushButton*> StylePresetSheet::presetButtons() const
{
    return list_->findChildren<QPushButton*>(isSelectionMode() ? QStringLiteral("stylePresetSelect")
                                                               : QStringLiteral("stylePresetApply"));
}

// Null in apply mode, where showRows() creates no widget of that name.
QPushButton* StylePresetSheet::noneButton() const
{
    return list_->findChild<QPushButton*>(QStringLiteral("stylePresetNone"));
}

// Rebuilds the whole list from presets_, loaded_ and the mode, keeping nothing of the earlier
// rows. Pointers to row widgets are therefore invalid after each call.
void StylePresetSheet::showRows()
{
    // Deleting a layout item does not delete its widget, so both are deleted. The widgets go
    // immediately, which keeps presetButtons() and noneButton() from finding old rows among the
    // children of list_.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const S& texts = S::texts();
    const QPointer<StylePresetSheet> self(this);
    const QColor ink = DesktopTheme::of(this).onSurface();
    const QIcon check = desktopGlyphIcon(DesktopGlyph::checkMark, DesktopTheme::of(this).primary());
    const auto selectRow = [&](const QString& title, const QString& name, bool selected) {
        auto* button = new QPushButton(title, list_);
        button->setObjectName(name);
        button->setFlat(true);
        button->setCheckable(true);
        button->setChecked(selected);
        // Right-to-left direction puts the check icon on the right of the title, while the style
        // sheet keeps the title aligned left.
        button->setLayoutDirection(Qt::RightToLeft);
        button->setIcon(selected ? check : QIcon());
        button->setStyleSheet(QStringLiteral("text-align: left; padding: 8px;"));
        rows_->addWidget(button);
        return button;
    };
    if (isSelectionMode()) {
        QPushButton* none = selectRow(texts.none(), QStringLiteral("stylePresetNone"), !selectedPresetId_);
        // The lambdas carry the QPointer, not this, because the coroutine they start can outlast
        // the sheet.
        connect(none, &QPushButton::clicked, this,
                [self] { launchShown(selectRun(self, std::nullopt), presetsLabel); });
        // An empty optional equals no id, so without a selection only "None" is checked. With
        // selectedPresetId_ 7, the row of preset 7 is checked and "None" is not.
        for (const StylePreset& preset : presets_) {
            QPushButton* row = selectRow(preset.name, QStringLiteral("stylePresetSelect"),
                                         selectedPresetId_ == preset.presetId);
            row->setProperty("presetId", preset.presetId);
            // The preset is captured by value, since reload() replaces presets_ and a reference
            // into it would dangle.
            connect(row, &QPushButton::clicked, this, [self, preset] { launchShown(selectRun(self, preset), presetsLabel); });
        }
        return;
    }
    // Requires loaded_, so that an unanswered query is not shown as an empty list.
    if (loaded_ && presets_.isEmpty()) {
        auto* empty = new QLabel(texts.noStylePresets(), list_);
        empty->setObjectName(QStringLiteral("stylePresetEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        rows_->addWidget(empty);
        return;
    }
    for (const StylePreset& preset : presets_) {
        auto* line = new QWidget(list_);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* apply = new QPushButton(line);
        apply->setObjectName(QStringLiteral("stylePresetApply"));
        apply->setProperty("presetId", preset.presetId);
        apply->setFlat(true);
        apply->setStyleSheet(QStringLiteral("text-align: left; padding: 8px;"));
        // One line, cut with an ellipsis once the row is narrow.
        apply->setText(preset.name);
        apply->setToolTip(preset.name);
        // The ignored width hint lets the button shrink below the length of its name, so a long
        // name does not push the tools out of the row. The stretch of 1 below gives it the width
        // the tools leave over.
        apply->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        auto* rename = presetTool(line, desktopGlyphIcon(DesktopGlyph::pencil, ink), {}, texts.stylePresetName(),
                                  QStringLiteral("style-preset-rename-") + QString::number(preset.presetId));
        rename->setProperty("presetAction", QStringLiteral("rename"));
        auto* overwrite = presetTool(line, {}, QStringLiteral("⟳"), texts.overwriteStylePreset(),
                                     QStringLiteral("stylePresetOverwrite"));
        auto* remove = presetTool(line, desktopGlyphIcon(DesktopGlyph::trashCan, ink), {}, texts.delete_(),
                                  QStringLiteral("stylePresetDelete"));
        layout->addWidget(apply, 1);
        layout->addWidget(rename);
        layout->addWidget(overwrite);
        layout->addWidget(remove);
        connect(apply, &QPushButton::clicked, this, [self, preset] { launchShown(applyRun(self, preset), presetsLabel); });
        // Capturing this is enough here: the connection ends with the sheet, and rename() and
        // overwrite() wrap it in a QPointer before anything suspends.
        connect(rename, &QToolButton::clicked, this, [this, preset] { this->rename(preset); });
        connect(overwrite, &QToolButton::clicked, this, [this, preset] { this->overwrite(preset); });
        const qint64 id = preset.presetId;
        // Passing false leaves out the "saved" toast after a deletion; the row disappearing is the
        // visible result.
        connect(remove, &QToolButton::clicked, this,
                [self, id] { launchShown(changeRun(self, Ops::deleteStylePreset(id), false), presetsLabel); });
        rows_->addWidget(line);
    }
}

// ---- the stored operations ------------------------------------------------------------------

QCoro::Task<> StylePresetSheet::saveCurrentStyle(StylePresetReaderType type, QString name)
{
    // The whole snapshot: applying keeps only the keys of the preset's reader.
    const BookStyleMap current = co_await presetMainController().snapshotCurrentStyles();
    // Named first: g++ 12 mishandles temporaries handed to a coroutine in a co_await.
    QString reader = presetTypeName(type);
    QString data = current.toJson();
    co_await Ops::insertStylePreset(std::move(name), std::move(reader), std::move(data));
}

// Reads the preset from the database by id and reader name, unlike applyRun(), which uses the copy
// its row holds. An empty answer throws ArgumentError before any style is changed.
QCoro::Task<> StylePresetSheet::applyPreset(StylePresetReaderType type, qint64 presetId)
{
    QString reader = presetTypeName(type);
    const SqlRows rows = co_await Ops::queryStylePreset(presetId, std::move(reader));
    if (rows.isEmpty()) {
        throw ArgumentError(QStringLiteral("No such style preset: ") + QString::number(presetId));
    }
    BookStyleMap values = StylePreset::fromMap(rows.front()).styleData;
    co_await presetMainController().applyStylePreset(type, std::move(values));
}

// The caller supplies the stored name; it is not read back here. Equal names return false without
// touching the database.
QCoro::Task<bool> StylePresetSheet::renamePreset(qint64 presetId, QString current, QString name)
{
    if (name == current) {
        co_return false;
    }
    co_await Ops::updateStylePresetName(presetId, std::move(name));
    co_return true;
}

// Takes the style as it is at this moment and replaces the preset's data; the name is not part of
// the update.
QCoro::Task<> StylePresetSheet::overwritePreset(qint64 presetId)
{
    const BookStyleMap current = co_await presetMainController().snapshotCurrentStyles();
    QString data = current.toJson();
    co_await Ops::updateStylePreset(presetId, std::move(data));
}

// ---- the sheet's steps ------------------------------------------------------------------------

void StylePresetSheet::saveNew()
{
    launchShown(saveRun(QPointer<StylePresetSheet>(this)), presetsLabel);
}

// Runs snapshot, name dialog, insert and reload in that order. Cancelling the dialog or losing the
// sheet before it opens ends the run with nothing stored.
QCoro::Task<> StylePresetSheet::saveRun(QPointer<StylePresetSheet> self)
{
    // The snapshot comes first, so what is saved is the style the sheet was opened over.
    const BookStyleMap current = co_await presetMainController().snapshotCurrentStyles();
    if (!self) {
        co_return;
    }
    const std::optional<QString> name = co_await askName(self, std::nullopt);
    if (!name) {
        co_return;
    }
    QString reader = presetTypeName(self ? self->type_ : StylePresetReaderType::novel);
    QString named = *name;
    QString data = current.toJson();
    co_await changeRun(self, Ops::insertStylePreset(std::move(named), std::move(reader), std::move(data)), true);
}

void StylePresetSheet::rename(const StylePreset& preset)
{
    launchShown(renameRun(QPointer<StylePresetSheet>(this), preset), presetsLabel);
}

// The preset is taken by value because the coroutine suspends in the dialog, and a reload
// meanwhile would destroy the element a reference points to.
QCoro::Task<> StylePresetSheet::renameRun(QPointer<StylePresetSheet> self, StylePreset preset)
{
    if (!self) {
        co_return;
    }
    const std::optional<QString> name = co_await askName(self, preset.name);
    // askName() returns the name trimmed, so typing " Night " for a preset called "Night" counts
    // as unchanged: no write, no reload and no toast.
    if (!name || *name == preset.name) {
        co_return;
    }
    QString named = *name;
    co_await renamePreset(preset.presetId, preset.name, std::move(named));
    co_await reload(self);
    showDefaultToast(S::texts().saveSuccess());
}

void StylePresetSheet::overwrite(const StylePreset& preset)
{
    launchShown(overwriteRun(QPointer<StylePresetSheet>(this), preset.presetId), presetsLabel);
}

QCoro::Task<> StylePresetSheet::overwriteRun(QPointer<StylePresetSheet> self, qint64 presetId)
{
    const S& texts = S::texts();
    const bool yes = co_await askConfirmation(self, texts.overwriteStylePreset(), texts.overwriteStylePresetHint(), texts.sure());
    // The sheet may vanish while the question is open; a yes that arrives after that is dropped
    // and the preset stays as it was.
    if (yes && self) {
        co_await changeRun(self, overwritePreset(presetId), true);
    }
}

// Applies the style data loaded with the row, without another query.
QCoro::Task<> StylePresetSheet::applyRun(QPointer<StylePresetSheet> self, StylePreset preset)
{
    if (!self) {
        co_return;
    }
    // Copied before the wait, as self may be null afterwards.
    const StylePresetReaderType type = self->type_;
    BookStyleMap values = preset.styleData;
    co_await presetMainController().applyStylePreset(type, std::move(values));
    // The callback belongs to the sheet, so it is skipped when the sheet is gone. The toast still
    // appears, because the style has been applied either way.
    if (self && self->onApplied_) {
        self->onApplied_();
    }
    showDefaultToast(S::texts().stylePresetApplied());
}

// The common end of saving, overwriting and deleting: wait for the change, then reload, then
// perhaps the toast. If the change throws, the rows stay as they are and no success is announced.
// A sheet that is gone by then skips the reload but not the toast.
QCoro::Task<> StylePresetSheet::changeRun(QPointer<StylePresetSheet> self, QCoro::Task<> change, bool toast)
{
    co_await std::move(change);
    co_await reload(self);
    if (toast) {
        showDefaultToast(S::texts().saveSuccess());
    }
}

QCoro::Task<> StylePresetSheet::selectRun(QPointer<StylePresetSheet> self, std::optional<StylePreset> preset)
{
    if (!self || !self->onSelected_) {
        co_return;
    }
    // Works on a copy, because the sheet can be destroyed during the wait and would take
    // onSelected_ and its captured state with it.
    OnSelected selected = self->onSelected_;
    co_await selected(std::move(preset));
    if (!self) {
        co_return;
    }
    // Closing comes after the callback has finished, so an exception from it leaves the sheet
    // open. The ancestor test ensures that only the bottom sheet holding this widget is closed,
    // not another one.
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(self); sheet && sheet->isAncestorOf(self)) {
        sheet->close();
    }
}

// Collects the new rows in a local list and touches the sheet only after the second check. If the
// query throws, the earlier presets and rows remain.
QCoro::Task<> StylePresetSheet::reload(QPointer<StylePresetSheet> self)
{
    if (!self) {
        co_return;
    }
    QString reader = presetTypeName(self->type_);
    const SqlRows rows = co_await Ops::queryStylePresets(std::move(reader));
    QList<StylePreset> presets;
    for (const SqlRow& row : rows) {
        presets.append(StylePreset::fromMap(row));
    }
    if (!self) {
        co_return;
    }
    self->presets_ = std::move(presets);
    // Must be set before showRows(), which otherwise would not show the text for an empty list.
    self->loaded_ = true;
    self->showRows();
}

// An initial name selects the rename title and fills the field; without one the dialog asks for
// the name of a new preset.
QCoro::Task<std::optional<QString>> StylePresetSheet::askName(QWidget* context, std::optional<QString> initial)
{
    const S* scoped = S::maybeOf(context);
    const S& texts = scoped ? *scoped : S::texts();
    auto* dialog = new DesktopDialog(context, initial ? texts.stylePresetName() : texts.saveCurrentStyleAsPreset());
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(texts.stylePresetName(), content);
    auto* field = new PresetNameField;
    field->setParent(content);
    field->setObjectName(QStringLiteral("style-preset-name-field"));
    field->setPlaceholderText(texts.inputStylePresetNameHint());
    // Set before the text, so the limit also applies to the initial name: one of 120 characters
    // appears cut to its first 100.
    field->setMaxLength(100);
    field->setText(initial.value_or(QString()));
    field->selectAll();
    label->setBuddy(field);
    column->addWidget(label);
    column->addWidget(field);
    dialog->setContent(content);
    // Shared by Enter and the confirm button. "  Night " closes the dialog with "Night", while a
    // field of spaces trims to nothing and keeps it open.
    const auto submit = [dialog, field] {
        const QString name = field->text().trimmed();
        if (name.isEmpty()) {
            showDefaultToast(S::texts().emptyToast());
            return;
        }
        dialog->close(name);
    };
    field->onSubmit = submit;
    dialog->addAction(texts.cancel(), [dialog] { dialog->close(); });
    dialog->addAction(texts.sure(), submit);
    openNameField() = field;
    // The future is taken before the dialog opens, so the answer can be awaited however soon it
    // closes.
    SharedFuture<QVariant> result = dialog->result();
    dialog->open();
    field->setFocus();
    const QVariant answer = co_await result;
    // Only submit closes the dialog with a string. Any other kind of answer counts as cancelled,
    // so it is told apart by type and not by an empty text.
    if (answer.typeId() != QMetaType::QString) {
        co_return std::nullopt;
    }
    co_return answer.toString();
}
