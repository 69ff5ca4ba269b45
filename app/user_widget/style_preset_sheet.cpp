#include "app/user_widget/style_preset_sheet.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/main_controller.h"
#include "app/model/book_style_map.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using Ops = DatabaseControllerLocalLibraryOperations;

StylePresetSheet::StylePresetSheet(StylePresetReaderType type, std::function<void()> onApplied, QWidget* parent)
    : QWidget(parent), type_(type), onApplied_(std::move(onApplied)), list_(new QVBoxLayout), empty_(new QLabel(S::texts().noStylePresets()))
{
    setObjectName(QStringLiteral("stylePresetSheet"));
    auto* column = new QVBoxLayout(this);
    column->addLayout(list_);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->hide();
    column->addWidget(empty_);
    column->addStretch(1);
    launchDetached(reload(), QStringLiteral("style presets"));
}

QList<QPushButton*> StylePresetSheet::presetButtons() const
{
    return findChildren<QPushButton*>(QStringLiteral("stylePreset"));
}

QCoro::Task<> StylePresetSheet::reload()
{
    QPointer<StylePresetSheet> self(this);
    const QString typeName = QString::fromLatin1(stylePresetReaderTypeNames[static_cast<size_t>(type_)]);
    const SqlRows rows = co_await Ops::queryStylePresets(typeName);
    if (!self) {
        co_return;
    }
    qDeleteAll(presetButtons());
    for (const SqlRow& row : rows) {
        const qint64 id = row.value(QStringLiteral("preset_id")).toLongLong();
        auto* button = new QPushButton(row.value(QStringLiteral("name")).toString(), this);
        button->setObjectName(QStringLiteral("stylePreset"));
        button->setProperty("presetId", id);
        connect(button, &QPushButton::clicked, this, [this, id] { launchDetached(apply(id), QStringLiteral("style preset")); });
        list_->addWidget(button);
    }
    empty_->setVisible(rows.isEmpty());
    loaded_ = true;
}

QCoro::Task<> StylePresetSheet::apply(qint64 presetId)
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (applying_ || !main) {
        co_return;
    }
    QPointer<StylePresetSheet> self(this);
    applying_ = true;
    const QString typeName = QString::fromLatin1(stylePresetReaderTypeNames[static_cast<size_t>(type_)]);
    const StylePresetReaderType type = type_;
    const std::function<void()> applied = onApplied_;
    try {
        const SqlRows rows = co_await Ops::queryStylePreset(presetId, typeName);
        if (rows.isEmpty()) {
            throw RangeError(QStringLiteral("No style preset with id %1").arg(presetId));
        }
        // Stored text: anything but an object of texts gives no values, and only the
        // reader type's own keys are taken (the main controller filters them).
        const std::shared_ptr<BookStyleMap> values = BookStyleMap::fromJsonObjectText(rows.front().value(QStringLiteral("style_data")).toString());
        BookStyleMap preset;
        if (values) {
            preset = *values;
        }
        co_await main->applyStylePreset(type, preset);
    } catch (...) {
        if (self) {
            self->applying_ = false;
        }
        throw;
    }
    if (self) {
        self->applying_ = false;
    }
    if (applied) {
        applied();
    }
    showDefaultToast(S::texts().stylePresetApplied());
}
