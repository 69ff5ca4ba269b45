#pragma once

#include "app/model/sub_series.h"

#include <QList>
#include <QWidget>

class QListWidget;

// The second step of joining a series that has sub-series: which one the books go to.
class SubSeriesPicker : public QWidget {
    Q_OBJECT
public:
    // `bookCounts` in the order of `subSeries`.
    SubSeriesPicker(QList<SubSeries> subSeries, QList<int> bookCounts, QWidget* parent = nullptr);

    void choose(int row);

signals:
    void chosen(SubSeries subSeries);

private:
    QList<SubSeries> subSeries_;
    QListWidget* list_;
};
