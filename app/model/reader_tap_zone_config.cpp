/*
 * Decides what a tap does from a 3 by 3 grid over the page, and reads and writes the grid's
 * settings. Stored actions and weights are accepted whole or replaced by the defaults, while
 * encodeActions() and actionAt() throw on a list of the wrong length. actionAt() finds the column
 * and row by weight and looks up the action; isPageTurnArea() relies on it only in custom mode.
 */
#include "app/model/reader_tap_zone_config.h"

#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

bool isAction(const QString& text)
{
    return text == QLatin1String("previous") || text == QLatin1String("next") || text == QLatin1String("menu")
        || text == QLatin1String("none");
}

// Weights are shares of 300. With 60, 180, 60 and an extent of 600, the borders lie at 120 and
// 480. An offset on a border belongs to the later zone, and offsets outside the extent fall in the
// first or last.
int zoneOf(double offset, double extent, const ReaderTapZoneConfig::Weights& weights)
{
    if (offset < weights[0] * extent / 300.0) {
        return 0;
    }
    if (offset < (weights[0] + weights[1]) * extent / 300.0) {
        return 1;
    }
    return 2;
}

} // namespace

QStringList ReaderTapZoneConfig::defaultActions()
{
    const QStringList row = {QStringLiteral("previous"), QStringLiteral("menu"), QStringLiteral("next")};
    return row + row + row;
}

QStringList ReaderTapZoneConfig::decodeActions(const QString& stored)
{
    if (stored.isEmpty()) {
        return defaultActions();
    }
    const QJsonDocument document = QJsonDocument::fromJson(stored.toUtf8());
    if (!document.isArray() || document.array().size() != 9) {
        return defaultActions();
    }
    QStringList actions;
    for (const QJsonValue& entry : document.array()) {
        // One unknown entry discards the whole list, since skipping it would shift the later
        // zones.
        if (!entry.isString() || !isAction(entry.toString())) {
            return defaultActions();
        }
        actions << entry.toString();
    }
    return actions;
}

QString ReaderTapZoneConfig::encodeActions(const QStringList& actions)
{
    if (actions.size() != 9 || !std::all_of(actions.begin(), actions.end(), isAction)) {
        throw ArgumentError(QStringLiteral("Invalid reader tap zone actions"));
    }
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(actions)).toJson(QJsonDocument::Compact));
}

ReaderTapZoneConfig::Weights ReaderTapZoneConfig::decodeWeights(const QString& stored)
{
    if (stored.isEmpty()) {
        return defaultWeights;
    }
    // The JSON reader gives every number as a double; "100.0" must not pass as a whole
    // number, so the lexical form is checked on the raw text.
    const QJsonDocument document = QJsonDocument::fromJson(stored.toUtf8());
    if (!document.isArray() || document.array().size() != 3) {
        return defaultWeights;
    }
    // Also turns away exponent forms such as 1e2, which would otherwise pass as 100.
    if (stored.contains(QLatin1Char('.')) || stored.contains(QLatin1Char('e')) || stored.contains(QLatin1Char('E'))) {
        return defaultWeights;
    }
    Weights weights{};
    int sum = 0;
    for (int i = 0; i < 3; ++i) {
        const QJsonValue entry = document.array().at(i);
        if (!entry.isDouble()) {
            return defaultWeights;
        }
        const double number = entry.toDouble();
        // 210 is the most one zone can take while the other two keep 45: 210 + 45 + 45 = 300.
        if (number != std::floor(number) || number < 45 || number > 210) {
            return defaultWeights;
        }
        weights[i] = static_cast<int>(number);
        sum += weights[i];
    }
    return sum == 300 ? weights : defaultWeights;
}

QString ReaderTapZoneConfig::actionAt(QPointF position, QSizeF size, const QStringList& actions,
                                      const Weights& columns, const Weights& rows)
{
    if (actions.size() != 9) {
        throw ArgumentError(QStringLiteral("Reader tap zone actions must contain 9 items"));
    }
    // Without a positive extent the zone borders would collapse to 0 or turn negative.
    const double width = size.width() > 0 ? size.width() : 1.0;
    const double height = size.height() > 0 ? size.height() : 1.0;
    const int column = zoneOf(position.x(), width, columns);
    const int row = zoneOf(position.y(), height, rows);
    // Actions run row by row: middle row, right column is 1 * 3 + 2 = 5.
    return actions.at(row * 3 + column);
}

bool ReaderTapZoneConfig::isPageTurnArea(QPointF position, QSizeF size, const QStringList& actions,
                                         const Weights& columns, const QString& mode, const Weights& rows,
                                         bool tapToTurnPage)
{
    // Custom mode ignores tapToTurnPage; the configured actions alone decide.
    if (mode == QLatin1String("custom")) {
        const QString action = actionAt(position, size, actions, columns, rows);
        return action == QLatin1String("previous") || action == QLatin1String("next");
    }
    if (!tapToTurnPage) {
        return false;
    }
    // Outside custom mode the outer thirds turn pages whatever the weights and actions say; a tap
    // exactly on a border counts as the middle.
    return position.x() < size.width() / 3.0 || position.x() > 2.0 * size.width() / 3.0;
}
