#pragma once

#include "app/model/continuous_reading_item.h"

#include <QList>
#include <QString>

#include <optional>

// The ordered neighbour books of the list a book was opened from, and where the open book
// stands among them. Immutable.
struct ContinuousReadingContext {
    QString sourceKey;     // identity of the list ("local_series_3_null", ...)
    QString documentsPath; // as the opening page had it
    QList<ContinuousReadingItem> items;
    int currentIndex = 0;

    ContinuousReadingContext copyWith(int newIndex, std::optional<QList<ContinuousReadingItem>> newItems = std::nullopt) const
    {
        ContinuousReadingContext copy = *this;
        copy.currentIndex = newIndex;
        if (newItems) {
            copy.items = std::move(*newItems);
        }
        return copy;
    }
};
