/*
 * Lists one reader type's saved style presets and lets the user save the current style, apply a
 * preset or delete one. Each click starts a database task and passes it to run(), which awaits it
 * and then either calls the applied callback or has reload() rebuild the rows. The tasks can
 * outlive the sheet, so they hold it through a QPointer and test that after each wait before
 * touching a member. The saving and applying steps are static and use no widget, so they work
 * without an open sheet.
 */
#include "app/user_page/read_pages/style_preset_sheet.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/main_controller.h"
#include "app/model/book_style_map.h"
#include "app/service/shown_task.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using Ops = DatabaseControllerLocalLibraryOperations;

// The enum value is the index into the name table, so the table must keep the order of the
// enumerators. The result is the reader key passed to the preset queries and inserts.
QString typeName(StylePresetReaderType type)
{
    return QString::fromLatin1(stylePresetReaderTypeNames[static_cast<size_t>(type)]);
}

// Throws rather than returning null, so callers can use the reference directly. Inside a coroutine
// the exception reaches whoever awaits the task.
MainController& mainController()
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        throw StateError(QStringLiteral("The main controller is not running"));
    }
    return *main;
}

} // namespace

// rows_ is built on list_, which works because the header declares list_ first: members are
// initialised in declaration order, not in the order written here.
StylePresetSheet::StylePresetSheet(StylePresetReaderType type, std::function<void()> onApplied, QWidget* parent)
    : QWidget(parent), type_(type), onApplied_(std::move(onApplied)), name_(new QLineEdit), save_(new QPushButton),
      list_(new QWidget), rows_(new QVBoxLayout(list_))
{
    setObjectName(QStringLiteral("stylePresetSheet"));
    const S& texts = S::texts();
    auto* column = new QVBoxLayout(this);
    auto* saveRow = new QHBoxLayout;
    name_->setPlaceholderText(texts.inputStylePresetNameHint());
    name_->setMaxLength(100);
    save_->setText(texts.saveCurrentStyleAsPreset());
    saveRow->addWidget(name_, 1);
    saveRow->addWidget(save_);
    column->addLayout(saveRow);
    rows_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(list_);
    column->addStretch(1);
    const QPointer<StylePresetSheet> self(this);
    connect(save_, &QPushButton::clicked, this, [this, self] {
        const QString name = name_->text().trimmed();
        // A name of only spaces is empty after trimming: nothing is stored and the field gets the
        // focus.
        if (name.isEmpty()) {
            name_->setFocus();
            return;
        }
        name_->clear();
        launchShown(run(self, saveCurrentStyle(type_, name), false), QStringLiteral("style presets"));
    });
    // The first fill runs asynchronously, so the sheet can show before any row exists; isLoaded()
    // tells when the rows are in.
    launchShown(reload(self), QStringLiteral("style presets"));
}

// The buttons sit inside row widgets, not directly under list_; findChildren searches recursively
// and matches the object name that reload() sets.
QList<QPushButton*> StylePresetSheet::presetButtons() const
{
    return list_->findChildren<QPushButton*>(QStringLiteral("stylePresetApply"));
}

QCoro::Task<> StylePresetSheet::saveCurrentStyle(StylePresetReaderType type, QString name)
{
    MainController& main = mainController();
    const BookStyleMap current = co_await main.snapshotCurrentStyles();
    BookStyleMap preset;
    // Keys without a current value are skipped, so a preset holds just what was set: if 3 of 10
    // keys have a value, 3 entries are stored.
    for (const QString& key : MainController::presetKeys(type)) {
        if (const std::optional<QString> value = current.value(key)) {
            preset.set(key, *value);
        }
    }
    // Named first: g++ 12 mishandles temporaries handed to a coroutine in a co_await.
    QString reader = typeName(type);
    QString data = preset.toJson();
    co_await Ops::insertStylePreset(std::move(name), std::move(reader), std::move(data));
}

QCoro::Task<> StylePresetSheet::applyPreset(StylePresetReaderType type, qint64 presetId)
{
    QString reader = typeName(type);
    const SqlRows rows = co_await Ops::queryStylePreset(presetId, std::move(reader));
    // No row comes back when, for example, the preset was deleted in the meantime. Throwing here
    // keeps the current style untouched.
    if (rows.isEmpty()) {
        throw ArgumentError(QStringLiteral("No such style preset: ") + QString::number(presetId));
    }
    const std::shared_ptr<BookStyleMap> preset =
        BookStyleMap::fromJsonObjectText(rows.front().value(QStringLiteral("style_data")).toString());
    // Style data that yields no map is applied as an empty set of values instead of dereferencing
    // null.
    BookStyleMap values = preset ? *preset : BookStyleMap();
    co_await mainController().applyStylePreset(type, std::move(values));
}

// If the action throws, the exception leaves at the first co_await, and neither the callback nor
// the reload runs.
QCoro::Task<> StylePresetSheet::run(QPointer<StylePresetSheet> self, QCoro::Task<> action, bool applied)
{
    co_await std::move(action);
    if (!self) {
        co_return;
    }
    // Applying leaves the list of presets unchanged, so no reload is needed once the callback has
    // run. Without a callback the list is reloaded as after a save or delete.
    if (applied && self->onApplied_) {
        self->onApplied_();
        co_return;
    }
    co_await reload(self);
}

QCoro::Task<> StylePresetSheet::reload(QPointer<StylePresetSheet> self)
{
    if (!self) {
        co_return;
    }
    QString reader = typeName(self->type_);
    const SqlRows rows = co_await Ops::queryStylePresets(std::move(reader));
    if (!self) {
        co_return;
    }
    // Nothing suspends from here to the end, so two overlapping reloads each clear and refill the
    // list whole and cannot mix their rows. Deleting a layout item does not delete its widget,
    // hence both deletes; doing it at once also keeps old buttons out of presetButtons().
    while (QLayoutItem* item = self->rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const S& texts = S::texts();
    if (rows.isEmpty()) {
        self->rows_->addWidget(new QLabel(texts.noStylePresets()));
    }
    for (const SqlRow& row : rows) {
        const qint64 id = row.value(QStringLiteral("preset_id")).toLongLong();
        auto* line = new QWidget;
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* apply = new QPushButton(row.value(QStringLiteral("name")).toString(), line);
        apply->setObjectName(QStringLiteral("stylePresetApply"));
        apply->setProperty("presetId", id);
        auto* remove = new QPushButton(texts.delete_(), line);
        remove->setObjectName(QStringLiteral("stylePresetDelete"));
        layout->addWidget(apply, 1);
        layout->addWidget(remove);
        const StylePresetReaderType type = self->type_;
        // Type and id are captured by value because the row data is gone by the time of a click.
        // With the sheet as context object, the connection ends when the sheet is destroyed.
        QObject::connect(apply, &QPushButton::clicked, self, [self, type, id] {
            launchShown(run(self, applyPreset(type, id), true), QStringLiteral("style presets"));
        });
        QObject::connect(remove, &QPushButton::clicked, self, [self, id] {
            launchShown(run(self, Ops::deleteStylePreset(id), false), QStringLiteral("style presets"));
        });
        self->rows_->addWidget(line);
    }
    // Set for an empty list too, but not when the query throws; later reloads never reset it.
    self->loaded_ = true;
}
