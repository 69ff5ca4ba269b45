#pragma once

#include "app/model/reader_info_bar_item.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <array>

// The items of the text reader's top and bottom information bar (left, centre, right),
// from the six global slot settings.
struct ReaderInfoBarConfig {
    std::array<ReaderInfoBarItem, 3> top{};
    std::array<ReaderInfoBarItem, 3> bottom{};

    // Top left, top centre, top right, bottom left, bottom centre, bottom right.
    static const QStringList& slotKeys();
    static QString slotDefault(const QString& key);
    // A missing slot or a value that names no item gives the slot's default.
    static ReaderInfoBarConfig fromStored(const QMap<QString, QString>& stored);

    bool operator==(const ReaderInfoBarConfig&) const = default;
};
