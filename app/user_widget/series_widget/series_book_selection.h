#pragma once

#include <QList>
#include <QSet>


// The selection of a series page: a selecting flag and the chosen book ids in the order
// they were chosen.
struct SeriesBookSelection {
    bool isSelecting = false;
    QList<qint64> selectedIds;

    bool contains(qint64 id) const { return selectedIds.contains(id); }
    QSet<qint64> idSet() const { return QSet<qint64>(selectedIds.begin(), selectedIds.end()); }
    void toggle(qint64 id);
    void replace(const QList<qint64>& ids);
    void clear();
};

// Toggles the covers from `anchor` to `index` against `base`.
QList<qint64> seriesDragRange(const QList<qint64>& base, const QList<qint64>& orderedIds, int anchor, int index);

// Points per 16 ms tick for a pointer `y` down a view `height` high: up to 8 near an
// edge (within 80 or half the height), negative upwards; 0 when below the threshold.
double seriesAutoScrollSpeed(double y, double height);
