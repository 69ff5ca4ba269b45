#include "app/ui/library/join_tag_sheet.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/shown_task.h"
#include "app/ui/library/new_name_row.h"

#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

JoinTagSheet::JoinTagSheet(QList<QVariantMap> tags, QWidget* parent)
    : QWidget(parent), list_(new QListWidget),
      newName_(new NewNameRow(QStringLiteral("joinTag"), S::texts().inputLabelNameHint(), S::texts().createLabel()))
{
    const S& s = S::texts();
    setObjectName(QStringLiteral("joinTagSheet"));
    auto* layout = new QVBoxLayout(this);
    list_->setObjectName(QStringLiteral("joinTagList"));
    for (const QVariantMap& tag : tags) {
        addRow(tag, false);
    }
    layout->addWidget(list_, 1);
    layout->addWidget(newName_);
    confirm_ = new QPushButton(s.joinTag());
    confirm_->setObjectName(QStringLiteral("joinTagConfirm"));
    layout->addWidget(confirm_);
    refreshConfirm();

    connect(newName_, &NewNameRow::submitted, this, [this]() { launchShown(createTag(), QStringLiteral("create tag")); });
    connect(confirm_, &QPushButton::clicked, this, &JoinTagSheet::confirm);
    connect(list_, &QListWidget::itemChanged, this, &JoinTagSheet::refreshConfirm);
}

void JoinTagSheet::addRow(const QVariantMap& tag, bool checked)
{
    auto* item = new QListWidgetItem(tag.value(QStringLiteral("tag_name")).toString());
    item->setData(Qt::UserRole, tag.value(QStringLiteral("tag_id")));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    list_->addItem(item);
}

void JoinTagSheet::refreshConfirm()
{
    bool any = false;
    for (int i = 0; i < list_->count() && !any; ++i) {
        any = list_->item(i)->checkState() == Qt::Checked;
    }
    confirm_->setEnabled(any);
}

void JoinTagSheet::setChecked(qint64 tagId, bool checked)
{
    for (int i = 0; i < list_->count(); ++i) {
        if (list_->item(i)->data(Qt::UserRole).toLongLong() == tagId) {
            list_->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        }
    }
}

QCoro::Task<> JoinTagSheet::createTag()
{
    QPointer<JoinTagSheet> self(this);
    const QString name = newName_->name();
    if (name.isEmpty()) {
        newName_->showError(S::texts().inputLabelNameHint());
        co_return;
    }
    const bool inserted = co_await DatabaseControllerLocalLibraryOperations::insertTag(name);
    if (!self) {
        co_return;
    }
    if (!inserted) {
        newName_->showError(S::texts().labelToast());
        co_return;
    }
    TagBookPageController::tagsChanged();
    const SqlRows tags = co_await DatabaseControllerLocalLibraryOperations::queryAllTags();
    if (!self) {
        co_return;
    }
    for (const SqlRow& tag : tags) {
        if (tag.value(QStringLiteral("tag_name")).toString() == name) {
            addRow(tag, false);
        }
    }
    newName_->reset();
}

void JoinTagSheet::confirm()
{
    if (!confirm_->isEnabled()) {
        return;
    }
    SelectedTagsResult result;
    for (int i = 0; i < list_->count(); ++i) {
        const QListWidgetItem* item = list_->item(i);
        if (item->checkState() == Qt::Checked) {
            result.tagIds.append(item->data(Qt::UserRole).toLongLong());
            result.tagNames.append(item->text());
        }
    }
    emit answered(result);
}
