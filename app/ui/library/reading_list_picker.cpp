#include "app/ui/library/reading_list_picker.h"

#include "app/generated/l10n.h"
#include "app/service/shown_task.h"
#include "app/ui/library/new_name_row.h"
#include "app/service/reading_list_operations.h"
#include "app/user_widget/show_default_toast.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

ReadingListPicker::ReadingListPicker(ReadingListTableOperations::Scope scope, QList<qint64> bookIds,
                                     QList<QVariantMap> lists, QWidget* parent)
    : QWidget(parent), scope_(scope), bookIds_(std::move(bookIds)), list_(new QListWidget), empty_(new QLabel),
      newName_(new NewNameRow(QStringLiteral("readingList"), S::texts().readingListName(), S::texts().newReadingList()))
{
    const S& s = S::texts();
    setObjectName(QStringLiteral("readingListPicker"));
    auto* layout = new QVBoxLayout(this);
    list_->setObjectName(QStringLiteral("readingListList"));
    empty_->setText(s.noReadingLists());
    empty_->setWordWrap(true);
    layout->addWidget(empty_);
    layout->addWidget(list_, 1);
    layout->addWidget(newName_);
    showLists(lists);

    connect(newName_, &NewNameRow::submitted, this,
            [this]() { launchShown(createList(), QStringLiteral("new reading list")); });
    connect(list_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { launchShown(choose(list_->row(item)), QStringLiteral("reading list")); });
}

void ReadingListPicker::showLists(const QList<QVariantMap>& lists)
{
    list_->clear();
    listIds_.clear();
    for (const QVariantMap& row : lists) {
        listIds_.append(row.value(QStringLiteral("list_id")).toLongLong());
        list_->addItem(QStringLiteral("%1  (%2 %3)")
                           .arg(row.value(QStringLiteral("name")).toString())
                           .arg(row.value(QStringLiteral("book_count")).toLongLong())
                           .arg(S::texts().books()));
    }
    empty_->setVisible(lists.isEmpty());
}

QCoro::Task<> ReadingListPicker::choose(int row)
{
    if (row < 0 || row >= listIds_.size()) {
        co_return;
    }
    QPointer<ReadingListPicker> self(this);
    co_await ReadingListTableOperations::addBooks(scope_, listIds_[row], bookIds_);
    ReadingListOperations::notifyChanged();
    showDefaultToast(S::texts().readingListAdded());
    if (self) {
        emit added();
    }
}

QCoro::Task<> ReadingListPicker::createList()
{
    QPointer<ReadingListPicker> self(this);
    const std::optional<qint64> id = co_await ReadingListTableOperations::createList(scope_, newName_->name());
    if (!self) {
        co_return;
    }
    if (!id) {
        newName_->showError(S::texts().readingListNameError());
        co_return;
    }
    const SqlRows lists = co_await ReadingListTableOperations::queryLists(scope_);
    if (!self) {
        co_return;
    }
    ReadingListOperations::notifyChanged();
    newName_->reset();
    showLists(lists);
}
