/*
 * Supplies the default settings of a home section, keeps changed ones within their limits, writes
 * them as JSON and works out how many items to show.
 */
#include "app/model/home_section_settings.h"

#include <algorithm>
#include <cmath>

namespace {

// Cuts the fraction towards zero, so 2.9 gives 2, and clamps before converting, since casting a
// double beyond the int range is undefined. NaN would pass through the clamp, so it is caught
// first.
int clampedWhole(double value, int low, int high)
{
    if (std::isnan(value)) {
        return low;
    }
    return int(std::clamp(std::trunc(value), double(low), double(high)));
}

} // namespace

HomeSectionSettings HomeSectionSettings::defaults(HomeLibrarySection section)
{
    HomeSectionSettings settings;
    settings.section = section;
    settings.visible = true;
    settings.horizontalLimit = 20;
    const bool singleRow =
        section == HomeLibrarySection::randomRecommendations || section == HomeLibrarySection::recentlyAdded;
    settings.rows = singleRow ? 1 : 2;
    return settings;
}

HomeSectionSettings HomeSectionSettings::copyWith(std::optional<bool> newVisible, std::optional<double> newRows,
                                                  std::optional<double> newHorizontalLimit) const
{
    HomeSectionSettings next = *this;
    // For series and books a given false is ignored.
    next.visible = alwaysVisible(section) || newVisible.value_or(visible);
    next.rows = clampedWhole(newRows.value_or(rows), minRows, maxRows);
    next.horizontalLimit =
        clampedWhole(newHorizontalLimit.value_or(horizontalLimit), minHorizontalLimit, maxHorizontalLimit);
    return next;
}

QByteArray HomeSectionSettings::toJson() const
{
    // Written by hand: a JSON object of the toolkit would put its members in key order.
    QByteArray text = "{\"id\":\"";
    text += homeLibrarySectionName(section).toUtf8();
    text += "\",\"visible\":";
    text += visible ? "true" : "false";
    text += ",\"rows\":" + QByteArray::number(rows);
    text += ",\"horizontalLimit\":" + QByteArray::number(horizontalLimit);
    text += '}';
    return text;
}

int HomeSectionSettings::visibleCount(int available, int columns) const
{
    if (section == HomeLibrarySection::readingLists) {
        return std::min(available, readingListLimit);
    }
    // A single row scrolls sideways, so its own limit counts and not the columns. With 50 items,
    // one row and a limit of 20 show 20; two rows of 6 columns show 12.
    if (rows == 1) {
        return std::min(available, horizontalLimit);
    }
    // Multiplied in 64 bits so that a large column count cannot overflow.
    return int(std::min<qint64>(available, qint64(columns) * rows));
}
