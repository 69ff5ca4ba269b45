#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <array>

// What a tap on a reading page does: a 3 x 3 grid of zones (index row * 3 + column), each
// with one of the actions "previous", "next", "menu" or "none". Bad stored values never
// fail; they read as the defaults.
class ReaderTapZoneConfig {
public:
    using Weights = std::array<int, 3>;

    static QStringList defaultActions();
    static constexpr Weights defaultWeights = {100, 100, 100};

    static QStringList decodeActions(const QString& stored);
    // The compact JSON array the settings store; ArgumentError "Invalid reader tap zone
    // actions" unless it is nine valid actions.
    static QString encodeActions(const QStringList& actions);
    // Three whole numbers, each 45..210, summing to 300; anything else gives the default.
    static Weights decodeWeights(const QString& stored);
    static QString actionAt(QPointF position, QSizeF size, const QStringList& actions, const Weights& columns,
                            const Weights& rows);
    static bool isPageTurnArea(QPointF position, QSizeF size, const QStringList& actions, const Weights& columns,
                               const QString& mode, const Weights& rows, bool tapToTurnPage);
};
