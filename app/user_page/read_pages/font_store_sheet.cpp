/*
 * Lists the imported fonts and runs the actions behind the rows. A tap starts a coroutine through
 * launchShown. Choosing and deleting store the font id under "font" through MainController, with
 * "null" for no font, and then await the owner's style callback. Importing, deleting and the cover
 * switch go through SettingsPageController, whose changed signal makes the whole row list anew
 * instead of patching it. An await can outlast the sheet, so the coroutines hold a QPointer and
 * test it before they touch the sheet again.
 */
#include "app/user_page/read_pages/font_store_sheet.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/shown_task.h"
#include "app/user_widget/confirmation_dialog.h"
#include "app/user_widget/settings/settings_items.h"
#include "platform/controller_registry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

FontStoreSheet::FontStoreSheet(ApplyStyle applyStyle, Confirm confirm, QWidget* parent)
    : QWidget(parent), applyStyle_(std::move(applyStyle)), confirm_(std::move(confirm))
{
    setObjectName(QStringLiteral("fontStoreSheet"));
    // Filled in when the caller gave none, so deleteFont() can await confirm_ without testing it
    // for empty.
    if (!confirm_) {
        confirm_ = [](QWidget* over) {
            const S& t = S::texts();
            return askConfirmation(over, t.delete_(), t.deleteFontHint(), t.sure(), true);
        };
    }
    // The column stays for the sheet's lifetime while rebuild() swaps the one content widget in
    // it, so it has to exist before the first rebuild().
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(16, 10, 16, 10);
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        connect(settings, &SettingsPageController::changed, this, &FontStoreSheet::rebuild);
    }
    rebuild();
}

QCoro::Task<> FontStoreSheet::applyStyle()
{
    if (applyStyle_) {
        co_await applyStyle_();
    }
}

QCoro::Task<> FontStoreSheet::choose(QString fileId)
{
    // The sheet may be closed while the value is being stored; calling applyStyle() on it then
    // would use a deleted object. Without a MainController nothing is stored, yet the style
    // callback still runs.
    QPointer<FontStoreSheet> self(this);
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putData(QStringLiteral("font"), fileId);
    }
    if (self) {
        co_await applyStyle();
    }
}

QCoro::Task<> FontStoreSheet::deleteFont(QString name, QString fileId)
{
    QPointer<FontStoreSheet> self(this);
    const bool sure = co_await confirm_(this);
    // Looked up after the answer, not before, because the dialog can stay open for any length of
    // time. If the answer is no, or the sheet or either controller is gone, nothing has been
    // changed yet.
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
    if (!sure || !self || !main || !settings) {
        co_return;
    }
    // The reader falls back to its own font before the file goes.
    const QString key = QStringLiteral("font");
    // With "a1" stored, deleting "a1" first stores "null"; deleting "b2" leaves "a1" in place.
    if (co_await main->getData(key, QStringLiteral("null")) == fileId) {
        co_await main->putData(key, QStringLiteral("null"));
    }
    co_await settings->deleteFont(name, fileId);
    if (self) {
        co_await applyStyle();
    }
}

void FontStoreSheet::rebuild()
{
    const S& t = S::texts();
    // May be null: the list is then empty, the cover switch shows off, and the switch and import
    // handlers do nothing.
    auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
    // The old rows may be inside their own click handler: they go once it is over.
    if (content_) {
        // Deletion waits for the event loop, so the old rows are hidden now; a hidden widget takes
        // no room in the column beside its successor.
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* rows = new QVBoxLayout(content_);
    rows->setContentsMargins(0, 0, 0, 0);

    auto* cover = new SwitchSettingsItem(QIcon(), t.coverFont(), settings && settings->flag(QStringLiteral("coverFont")),
                                         [this, settings](bool on) {
                                             if (settings) {
                                                 // The lambda captures nothing and takes its state as
                                                 // parameters, because parameters are copied into the
                                                 // coroutine frame. Captures would live in the lambda
                                                 // temporary, which is gone by the time the coroutine
                                                 // resumes.
                                                 launchShown([](SettingsPageController* s, bool on, QPointer<FontStoreSheet> self) -> QCoro::Task<> {
                                                     co_await s->setCoverFont(on);
                                                     if (self) {
                                                         co_await self->applyStyle();
                                                     }
                                                 }(settings, on, this),
                                                             QStringLiteral("override font"));
                                             }
                                         });
    cover->setObjectName(QStringLiteral("font-cover"));
    DefaultSettingsItem::Options import;
    import.title = t.importFont();
    import.onTap = [settings] {
        if (settings) {
            launchShown(settings->addFont(), QStringLiteral("import font"));
        }
    };
    auto* importRow = new DefaultSettingsItem(import);
    importRow->setObjectName(QStringLiteral("font-import"));
    GroupSettings::Options first;
    first.rows = {cover, importRow};
    rows->addWidget(new GroupSettings(first));

    GroupSettings::Options second;
    DefaultSettingsItem::Options none;
    none.title = t.clearFont();
    none.onTap = [this] { launchShown(choose(QStringLiteral("null")), QStringLiteral("font")); };
    auto* noneRow = new DefaultSettingsItem(none);
    noneRow->setObjectName(QStringLiteral("font-none"));
    second.rows.append(noneRow);
    for (const QVariantMap& font : settings ? settings->fontList() : QList<QVariantMap>{}) {
        const QString name = font.value(QStringLiteral("name")).toString();
        const QString fileId = font.value(QStringLiteral("fileId")).toString();
        auto* remove = new QToolButton;
        remove->setObjectName(QStringLiteral("font-delete"));
        remove->setIcon(QIcon::fromTheme(QStringLiteral("edit-delete")));
        remove->setText(t.delete_());
        remove->setToolTip(t.delete_());
        // Name and id are captured by value, since the loop's font map does not outlive this pass.
        connect(remove, &QToolButton::clicked, this,
                [this, name, fileId] { launchShown(deleteFont(name, fileId), QStringLiteral("delete font")); });
        DefaultSettingsItem::Options row;
        row.title = name;
        row.trailing = remove;
        row.onTap = [this, fileId] { launchShown(choose(fileId), QStringLiteral("font")); };
        auto* item = new DefaultSettingsItem(row);
        item->setObjectName(QStringLiteral("font-row"));
        item->setProperty("fileId", fileId);
        second.rows.append(item);
    }
    rows->addWidget(new GroupSettings(second));
    rows->addStretch(1);
    column_->addWidget(content_);
}
