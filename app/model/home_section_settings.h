#pragma once

#include "app/model/home_library_section.h"

#include <QByteArray>

#include <optional>

// How one home section shows: whether at all, how many rows of covers, and how many
// items its single scrolling row holds. Never changed in place.
struct HomeSectionSettings {
    static constexpr int minRows = 1;
    static constexpr int maxRows = 10;
    static constexpr int minHorizontalLimit = 10;
    static constexpr int maxHorizontalLimit = 100;
    static constexpr int readingListLimit = 20;

    HomeLibrarySection section = HomeLibrarySection::books;
    bool visible = true;
    int rows = 2;
    int horizontalLimit = 20;

    static HomeSectionSettings defaults(HomeLibrarySection section);
    // The series and loose books stay visible and the numbers stay in range whatever is
    // given; the numbers are clamped as reals so no stored value can overflow them.
    HomeSectionSettings copyWith(std::optional<bool> visible = std::nullopt, std::optional<double> rows = std::nullopt,
                                 std::optional<double> horizontalLimit = std::nullopt) const;
    // The stored object, members in the order "id", "visible", "rows", "horizontalLimit".
    QByteArray toJson() const;
    // How many of `available` items the section shows in a grid of `columns`.
    int visibleCount(int available, int columns) const;

    static bool alwaysVisible(HomeLibrarySection section)
    {
        return section == HomeLibrarySection::series || section == HomeLibrarySection::books;
    }

    bool operator==(const HomeSectionSettings&) const = default;
};
