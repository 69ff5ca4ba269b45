/*
 * Keeps the list of chosen ids free of duplicates and does the arithmetic for drag selection:
 * which ids a range flips and how fast the view scrolls.
 */
#include "app/user_widget/series_widget/series_book_selection.h"

#include <algorithm>
#include <cmath>

void SeriesBookSelection::toggle(qint64 id)
{
    if (!isSelecting) {
        return;
    }
    if (!selectedIds.removeOne(id)) {
        selectedIds.append(id);
    }
}

void SeriesBookSelection::replace(const QList<qint64>& ids)
{
    // Leaves isSelecting as it is, unlike clear().
    selectedIds.clear();
    for (qint64 id : ids) {
        if (!selectedIds.contains(id)) {
            selectedIds.append(id);
        }
    }
}

void SeriesBookSelection::clear()
{
    isSelecting = false;
    selectedIds.clear();
}

QList<qint64> seriesDragRange(const QList<qint64>& base, const QList<qint64>& orderedIds, int anchor, int index)
{
    QList<qint64> selection = base;
    const int from = std::min(anchor, index);
    const int to = std::max(anchor, index);
    // Base [5] over ids [4, 5, 6] from 0 to 2 gives [4, 6]: 5 is dropped, the others are added.
    for (int i = from; i <= to && i < orderedIds.size(); ++i) {
        const qint64 id = orderedIds[i];
        if (!selection.removeOne(id)) {
            selection.append(id);
        }
    }
    return selection;
}

double seriesAutoScrollSpeed(double y, double height)
{
    const double edge = std::min(height / 2, 80.0);
    if (edge <= 0) {
        return 0;
    }
    // At height 600, y = 20 gives -6 and y = 580 gives 6.
    const double distance = std::clamp(std::min(y, height - y), 0.0, edge);
    double speed = (1 - distance / edge) * 8;
    if (y < edge) {
        speed = -speed;
    }
    return std::abs(speed) >= 0.5 ? speed : 0;
}
