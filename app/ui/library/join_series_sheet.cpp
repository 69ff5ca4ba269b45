#include "app/ui/library/join_series_sheet.h"

#include "app/generated/l10n.h"
#include "app/ui/library/new_name_row.h"
#include "app/user_widget/show_default_toast.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

JoinSeriesSheet::JoinSeriesSheet(QList<QVariantMap> series, bool canCreate, QWidget* parent)
    : QWidget(parent), series_(std::move(series)), canCreate_(canCreate), search_(new QLineEdit),
      list_(new QListWidget), newName_(new NewNameRow(QStringLiteral("joinSeries"), S::texts().inputSeriesHint(),
                                                      S::texts().createSeries()))
{
    const S& s = S::texts();
    setObjectName(QStringLiteral("joinSeriesSheet"));
    auto* layout = new QVBoxLayout(this);
    search_->setObjectName(QStringLiteral("joinSeriesSearch"));
    search_->setPlaceholderText(s.search());
    search_->setClearButtonEnabled(true);
    layout->addWidget(search_);
    list_->setObjectName(QStringLiteral("joinSeriesList"));
    for (const QVariantMap& row : series_) {
        auto* item = new QListWidgetItem(QStringLiteral("%1  (%2)").arg(row.value(QStringLiteral("series_name")).toString())
                                             .arg(row.value(QStringLiteral("book_count")).toLongLong()));
        item->setData(Qt::UserRole, row.value(QStringLiteral("series_id")));
        list_->addItem(item);
    }
    // Nothing to offer, or nothing matching the search.
    empty_ = new QLabel(series_.isEmpty() ? s.noAvailableSeries() : s.noSearchResult());
    empty_->setObjectName(QStringLiteral("joinSeriesEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setVisible(series_.isEmpty());
    layout->addWidget(empty_);
    layout->addWidget(list_, 1);
    layout->addWidget(newName_);

    connect(search_, &QLineEdit::textChanged, this, &JoinSeriesSheet::applySearch);
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { choose(list_->row(item)); });
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(list_->row(item)); });
    connect(newName_, &NewNameRow::submitted, this, &JoinSeriesSheet::create);
}

void JoinSeriesSheet::applySearch(const QString& text)
{
    const QString needle = text.trimmed();
    int shown = 0;
    for (int i = 0; i < list_->count(); ++i) {
        const QString name = series_.value(i).value(QStringLiteral("series_name")).toString();
        const bool hidden = !needle.isEmpty() && !name.contains(needle, Qt::CaseInsensitive);
        list_->item(i)->setHidden(hidden);
        shown += hidden ? 0 : 1;
    }
    empty_->setVisible(shown == 0);
}

void JoinSeriesSheet::choose(int row)
{
    if (row < 0 || row >= series_.size()) {
        return;
    }
    SelectedSeriesResult result;
    result.seriesId = series_[row].value(QStringLiteral("series_id")).toLongLong();
    result.seriesName = series_[row].value(QStringLiteral("series_name")).toString();
    emit answered(result);
}

void JoinSeriesSheet::create()
{
    if (!canCreate_) {
        showDefaultToast(S::texts().emptyBookToast());
        return;
    }
    const QString name = newName_->name();
    if (name.isEmpty()) {
        newName_->showError(S::texts().inputSeriesHint());
        return;
    }
    SelectedSeriesResult result;
    result.seriesName = name;
    result.createNew = true;
    emit answered(result);
}
