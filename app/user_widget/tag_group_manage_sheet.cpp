/*
 * Shows the tag groups as a list under a create button and carries out changes to them through the
 * tag controller. A button press opens a dialog or a confirmation; its answer goes to one of the
 * confirm methods, which writes the change and then reloads the groups and the tags, in that
 * order. Create and rename share storeGroupName and differ in the write and the success message
 * they pass in. rebuildList redraws the area from loading_ and groups_, and list_ remembers the
 * widget to replace next time.
 */
#include "app/user_widget/tag_group_manage_sheet.h"

#include "app/generated/l10n.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/shown_task.h"
#include "app/ui/library/empty_list_state.h"
#include "app/user_widget/confirmation_dialog.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/tag_group_row.h"
#include "app/user_widget/tag_name_dialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

TagGroupManageSheet::TagGroupManageSheet(TagBookPageController& tags, QWidget* parent) : QWidget(parent), tags_(&tags)
{
    setObjectName(QStringLiteral("tagGroupManageSheet"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 8, 16, 16);
    auto* content = new QWidget;
    // Caps the content while the stretches on both sides take what is left: with 968 pixels inside
    // the margins the content stops at 720 and sits centred.
    content->setMaximumWidth(maxContentWidth);
    outer->addStretch(0);
    outer->addWidget(content, 1);
    outer->addStretch(0);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(0, 0, 0, 0);
    auto* create = new QPushButton(QStringLiteral("+  ") + S::texts().createGroup());
    create->setObjectName(QStringLiteral("tagGroupCreate"));
    QPointer<TagGroupManageSheet> self(this);
    connect(create, &QPushButton::clicked, this, [self]() {
        if (self) {
            launchShown(self->createGroup(), QStringLiteral("new tag group"));
        }
    });
    column_->addWidget(create, 0, Qt::AlignRight);
    rebuildList();
    launchShown(loadGroups(), QStringLiteral("tag groups"));
}

QCoro::Task<> TagGroupManageSheet::showSheet(QPointer<QWidget> context, QPointer<TagBookPageController> tags)
{
    if (!context || !tags) {
        co_return;
    }
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = S::texts().tagGroup();
    options.heightFactor = 0.6;
    options.builder = [tags]() -> QWidget* { return tags ? new TagGroupManageSheet(*tags) : new QWidget; };
    co_await DefaultModalBottomSheet::show(std::move(options));
}

QCoro::Task<> TagGroupManageSheet::loadGroups()
{
    QPointer<TagGroupManageSheet> self(this);
    if (!tags_) {
        co_return;
    }
    QList<QVariantMap> groups = co_await tags_->loadTagGroups();
    if (!self) {
        co_return;
    }
    groups_ = std::move(groups);
    // Cleared by the first successful load and not set again, so later reloads leave the old rows
    // visible until the new ones are ready.
    loading_ = false;
    rebuildList();
}

void TagGroupManageSheet::rebuildList()
{
    QWidget* list = nullptr;
    if (loading_) {
        list = EmptyListState::busyIndicator();
    } else if (groups_.isEmpty()) {
        list = new EmptyListState(QIcon(), S::texts().noGroup(), false);
    } else {
        auto* area = new QScrollArea;
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        auto* rows = new QWidget;
        auto* layout = new QVBoxLayout(rows);
        layout->setContentsMargins(0, 8, 0, 8);
        layout->setSpacing(8);
        QPointer<TagGroupManageSheet> self(this);
        for (const QVariantMap& group : groups_) {
            // Each row's callbacks hold their own copy of the group map, since groups_ is replaced
            // on every reload. editGroup and deleteGroup take it by value too, because the reload
            // they cause removes the row and its callbacks while they are still running.
            auto* row = new TagGroupRow(group.value(QStringLiteral("group_name")).toString(),
                                        TagGroupRow::Actions{[self, group]() {
                                                                 if (self) {
                                                                     launchShown(self->editGroup(group),
                                                                                 QStringLiteral("rename tag group"));
                                                                 }
                                                             },
                                                             [self, group]() {
                                                                 if (self) {
                                                                     launchShown(self->deleteGroup(group),
                                                                                 QStringLiteral("delete tag group"));
                                                                 }
                                                             }});
            row->setObjectName(QStringLiteral("tag-group-") + group.value(QStringLiteral("group_id")).toString());
            layout->addWidget(row);
        }
        layout->addStretch();
        area->setWidget(rows);
        list = area;
    }
    // Names the widget only if it has no object name of its own yet.
    list->setObjectName(list->objectName().isEmpty() ? QStringLiteral("tagGroupList") : list->objectName());
    if (list_) {
        // replaceWidget keeps the slot below the button along with its stretch of 1, and returns
        // the old layout item, which the caller must delete. The old widget itself is not deleted
        // by this, hence the deleteLater.
        delete column_->replaceWidget(list_, list);
        list_->deleteLater();
    } else {
        column_->addWidget(list, 1);
    }
    list_ = list;
}

QCoro::Task<bool> TagGroupManageSheet::confirmCreate(QString name)
{
    QPointer<TagBookPageController> tags = tags_;
    // This lambda is a coroutine that uses its captures, so the lambda object must outlive it.
    // Moving it into storeGroupName's parameter ensures that: the parameter lives in that
    // coroutine's frame until the write has finished. The controller is not tested inside, because
    // storeGroupName does so just before calling.
    std::function<QCoro::Task<bool>()> create = [tags, name]() -> QCoro::Task<bool> {
        const bool created = co_await tags->createTagGroup(name);
        co_return created;
    };
    const bool stored = co_await storeGroupName(name, std::move(create), S::texts().createSuccess());
    co_return stored;
}

QCoro::Task<bool> TagGroupManageSheet::confirmRename(qint64 groupId, QString name)
{
    QPointer<TagBookPageController> tags = tags_;
    std::function<QCoro::Task<bool>()> rename = [tags, groupId, name]() -> QCoro::Task<bool> {
        const bool renamed = co_await tags->updateTagGroup(groupId, name);
        co_return renamed;
    };
    const bool stored = co_await storeGroupName(name, std::move(rename), S::texts().editSuccessToast());
    co_return stored;
}

QCoro::Task<bool> TagGroupManageSheet::storeGroupName(QString name, std::function<QCoro::Task<bool>()> store, QString success)
{
    QPointer<TagGroupManageSheet> self(this);
    const S& s = S::texts();
    // Only a name of zero length is refused; a single space passes, as nothing is trimmed.
    if (name.isEmpty()) {
        showDefaultToast(s.emptyToast());
        co_return false;
    }
    QPointer<TagBookPageController> tags = tags_;
    if (!tags) {
        co_return false;
    }
    // A false result ends here without a reload, and the false returned in turn keeps the name
    // dialog open for another try.
    if (!co_await store()) {
        showDefaultToast(s.groupNameDuplicate());
        co_return false;
    }
    showDefaultToast(success);
    // The write has succeeded by now, so a closed sheet skips only its own reload; the tags are
    // still refreshed and the result is still true.
    if (self) {
        co_await self->loadGroups();
    }
    if (tags) {
        co_await tags->updateTags();
    }
    co_return true;
}

QCoro::Task<> TagGroupManageSheet::confirmDelete(qint64 groupId)
{
    QPointer<TagGroupManageSheet> self(this);
    QPointer<TagBookPageController> tags = tags_;
    if (!tags) {
        co_return;
    }
    co_await tags->deleteTagGroup(groupId);
    // Both reloads run whatever the deletion returned, and each pointer is tested after the wait
    // before it, since either object may have gone.
    if (self) {
        co_await self->loadGroups();
    }
    if (tags) {
        co_await tags->updateTags();
    }
}

QCoro::Task<> TagGroupManageSheet::createGroup()
{
    QPointer<TagGroupManageSheet> self(this);
    const S& s = S::texts();
    TagNameDialog dialog;
    dialog.objectName = QStringLiteral("tagGroupNameDialog");
    dialog.title = s.createGroup();
    dialog.label = s.groupName();
    dialog.hint = s.inputGroupNameHint();
    // The inner lambda uses self without a test and leaves that to the whileAlive wrapper. It is
    // not a coroutine itself: it only starts confirmCreate, which takes the name by value.
    dialog.confirm = TagNameDialog::whileAlive(self.data(), [self](QString name) { return self->confirmCreate(std::move(name)); });
    co_await dialog.run(QPointer<QWidget>(this));
}

QCoro::Task<> TagGroupManageSheet::editGroup(QVariantMap group)
{
    QPointer<TagGroupManageSheet> self(this);
    const S& s = S::texts();
    const qint64 id = group.value(QStringLiteral("group_id")).toLongLong();
    TagNameDialog dialog;
    dialog.objectName = QStringLiteral("tagGroupNameDialog");
    dialog.title = s.editInformation();
    dialog.label = s.groupName();
    dialog.hint = s.inputGroupNameHint();
    dialog.initialText = group.value(QStringLiteral("group_name")).toString();
    // The id is taken from the map beforehand, so the rename addresses the group by id whatever
    // name is typed.
    dialog.confirm =
        TagNameDialog::whileAlive(self.data(), [self, id](QString name) { return self->confirmRename(id, std::move(name)); });
    co_await dialog.run(QPointer<QWidget>(this));
}

QCoro::Task<> TagGroupManageSheet::deleteGroup(QVariantMap group)
{
    QPointer<TagGroupManageSheet> self(this);
    const S& s = S::texts();
    const bool yes = co_await askConfirmation(this, s.delete_(), s.deleteGroupHint(), s.sure(), true);
    // Without a yes, or with the sheet gone, nothing is deleted; the group map is a parameter in
    // this frame and is still valid after the wait.
    if (yes && self) {
        co_await self->confirmDelete(group.value(QStringLiteral("group_id")).toLongLong());
    }
}
