#pragma once

#include "app/model/sub_series.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class CapsuleSearchBox;
class QVBoxLayout;

// The sub-series of one series in a searchable sheet; gives back the id of the one
// tapped. It only chooses: no table is read or written here.
class SubSeriesSelectionSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr double rowHeight = 128;
    static constexpr double baseHeight = 160;

    // `counts` and `covers` by sub-series id; a missing count is 0, a missing cover the
    // placeholder tile.
    SubSeriesSelectionSheet(QHash<qint64, int> counts, QHash<qint64, QString> covers, QList<SubSeries> subSeries,
                            std::optional<qint64> excludedId, std::optional<qint64> selectedId,
                            QWidget* parent = nullptr);

    // The id tapped, or none when the sheet was closed without a choice.
    static QCoro::Task<std::optional<qint64>> show(QPointer<QWidget> context, QHash<qint64, int> counts,
                                                   QHash<qint64, QString> covers, QList<SubSeries> subSeries,
                                                   std::optional<qint64> excludedId = std::nullopt,
                                                   std::optional<qint64> selectedId = std::nullopt);
    // Rows of the offered sub-series (counted before filtering) over the window height.
    static double sheetHeight(int offered, double windowHeight, double keyboardHeight = 0);

    void setFilter(const QString& text);
    // Ids of the rows shown now, in order.
    QList<qint64> shownIds() const;
    int offeredCount() const { return int(offered_.size()); }
    void choose(qint64 id);

signals:
    void chosen(qint64 id);

private:
    void rebuildRows();

    QHash<qint64, int> counts_;
    QHash<qint64, QString> covers_;
    QList<SubSeries> offered_;
    std::optional<qint64> selectedId_;
    QString filter_;
    CapsuleSearchBox* search_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QList<qint64> shown_;
};
