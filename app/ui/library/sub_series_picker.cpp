/*
 * Shows one list row per sub-series and answers a click with a signal carrying the entry at the
 * same index, so the rows must stay in the order of the stored list.
 */
#include "app/ui/library/sub_series_picker.h"

#include "app/generated/l10n.h"

#include <QListWidget>
#include <QVBoxLayout>

SubSeriesPicker::SubSeriesPicker(QList<SubSeries> subSeries, QList<int> bookCounts, QWidget* parent)
    : QWidget(parent), subSeries_(std::move(subSeries)), list_(new QListWidget)
{
    setObjectName(QStringLiteral("subSeriesPicker"));
    auto* layout = new QVBoxLayout(this);
    list_->setObjectName(QStringLiteral("subSeriesList"));
    for (int i = 0; i < subSeries_.size(); ++i) {
        const SubSeries& sub = subSeries_[i];
        const QString name = sub.isDefault && sub.name.trimmed().isEmpty() ? S::texts().defaultSubSeries() : sub.name;
        // A row without a matching count shows 0, because value() returns a default past the end.
        list_->addItem(QStringLiteral("%1  (%2)").arg(name).arg(bookCounts.value(i)));
    }
    layout->addWidget(list_, 1);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(list_->row(item)); });
}

void SubSeriesPicker::choose(int row)
{
    if (row >= 0 && row < subSeries_.size()) {
        emit chosen(subSeries_[row]);
    }
}
