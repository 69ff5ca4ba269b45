#pragma once

#include "app/ui/library/library_page_sheets.h"

#include <QList>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

class CapsuleSearchBox;
class CoverCellGrid;
class QPushButton;
class QVBoxLayout;

// The content of the "Add to Series" sheet: a search box, "Create Series" and the
// offered series as a grid of series tiles, narrowed by the search. A tap on a tile picks
// that series; "Create Series" asks for a name.
class JoinSeriesSheet : public QWidget {
    Q_OBJECT
public:
    // `series`: rows with "series_id", "series_name", "cover_id" and "book_count" (and a
    // stream series' "cover_path"), in the order offered. `canCreate`: there are books to put in a new series.
    JoinSeriesSheet(QList<QVariantMap> series, bool canCreate, QString appPath, QWidget* parent = nullptr);

    void setFilter(const QString& text);
    // The rows the filter lets through, in the offered order.
    const QList<QVariantMap>& shownRows() const { return shown_; }
    CoverCellGrid* grid() const { return grid_; }
    // Picks the shown row `index`.
    void choose(int index);
    // "Create Series": the name prompt, or the toast when there are no books.
    QCoro::Task<> create();

signals:
    void answered(SelectedSeriesResult result);

private:
    void rebuild();

    QList<QVariantMap> series_;
    QList<QVariantMap> shown_;
    bool canCreate_;
    QString appPath_;
    QString filter_;
    CapsuleSearchBox* search_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    CoverCellGrid* grid_ = nullptr;
    QWidget* empty_ = nullptr;
};
