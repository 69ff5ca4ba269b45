#include "app/ui/library/book_filter_sheet.h"

#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/service/shown_task.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const char* const kFormats[] = {"epub", "pdf", "mobi", "azw3", "azw4", "md", "markdown", "comic"};

QCheckBox* addBox(QLayout* layout, const QString& name, const QString& label, bool checked)
{
    auto* box = new QCheckBox(label);
    box->setObjectName(name);
    box->setChecked(checked);
    layout->addWidget(box);
    return box;
}

} // namespace

BookFilterSheet::BookFilterSheet(QPointer<BookRoomPageController> library, QList<QVariantMap> tags, QWidget* parent)
    : QWidget(parent), library_(library)
{
    const S& s = S::texts();
    setObjectName(QStringLiteral("bookFilterSheet"));
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);

    auto* statusBox = new QGroupBox(s.readStatus());
    auto* statusRow = new QHBoxLayout(statusBox);
    const std::pair<QString, QString> statuses[] = {
        {QStringLiteral("unread"), s.unread()}, {QStringLiteral("reading"), s.reading()}, {QStringLiteral("read"), s.read()}};
    for (const auto& [value, label] : statuses) {
        const bool on = library_ && library_->readStatusFilter.contains(value);
        statuses_.append({value, addBox(statusRow, QStringLiteral("filterStatus-") + value, label, on)});
    }
    layout->addWidget(statusBox);

    auto* formatBox = new QGroupBox(s.bookFormat());
    auto* formatRow = new QHBoxLayout(formatBox);
    for (const char* format : kFormats) {
        const QString value = QString::fromLatin1(format);
        const QString label = value == QLatin1String("comic") ? s.comic() : value.toUpper();
        const bool on = library_ && library_->formatFilter.contains(value);
        formats_.append({value, addBox(formatRow, QStringLiteral("filterFormat-") + value, label, on)});
    }
    layout->addWidget(formatBox);

    auto* tagBox = new QGroupBox(s.tagFilter());
    auto* tagColumn = new QVBoxLayout(tagBox);
    for (const QVariantMap& tag : tags) {
        const qint64 id = tag.value(QStringLiteral("tag_id")).toLongLong();
        const bool on = library_ && library_->tagIdFilter.contains(id);
        tags_.append({id, addBox(tagColumn, QStringLiteral("filterTag-%1").arg(id),
                                 tag.value(QStringLiteral("tag_name")).toString(), on)});
    }
    tagBox->setVisible(!tags.isEmpty());
    layout->addWidget(tagBox);
    layout->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    auto* clearButton = new QPushButton(s.clearFilter());
    clearButton->setObjectName(QStringLiteral("filterClear"));
    auto* applyButton = new QPushButton(s.sure());
    applyButton->setObjectName(QStringLiteral("filterApply"));
    buttons->addWidget(clearButton);
    buttons->addStretch(1);
    buttons->addWidget(applyButton);
    outer->addLayout(buttons);
    connect(clearButton, &QPushButton::clicked, this, &BookFilterSheet::clear);
    connect(applyButton, &QPushButton::clicked, this, [this]() { launchShown(apply(), QStringLiteral("library filter")); });
}

QCoro::Task<> BookFilterSheet::apply()
{
    QPointer<BookFilterSheet> self(this);
    if (!library_) {
        co_return;
    }
    QSet<QString> statuses;
    for (const auto& [value, box] : statuses_) {
        if (box->isChecked()) {
            statuses.insert(value);
        }
    }
    QSet<QString> formats;
    for (const auto& [value, box] : formats_) {
        if (box->isChecked()) {
            formats.insert(value);
        }
    }
    QSet<qint64> tagIds;
    for (const auto& [id, box] : tags_) {
        if (box->isChecked()) {
            tagIds.insert(id);
        }
    }
    library_->readStatusFilter = statuses;
    library_->formatFilter = formats;
    library_->tagIdFilter = tagIds;
    library_->serverTagFilter.clear();
    QPointer<BookRoomPageController> library = library_;
    co_await library->getBookList();
    if (self) {
        emit finished();
    }
}

void BookFilterSheet::clear()
{
    if (library_) {
        library_->clearFilter();
    }
    emit finished();
}
