#pragma once

#include <QString>

#include <array>
#include <optional>

// The sections of the library home, in their canonical order. Only books,
// randomRecommendations and recentlyAdded list books. Stored by name.
enum class HomeLibrarySection { readingLists, series, books, randomRecommendations, recentlyAdded };

inline constexpr std::array<HomeLibrarySection, 5> allHomeLibrarySections = {
    HomeLibrarySection::readingLists, HomeLibrarySection::series, HomeLibrarySection::books,
    HomeLibrarySection::randomRecommendations, HomeLibrarySection::recentlyAdded};

QString homeLibrarySectionName(HomeLibrarySection section);
std::optional<HomeLibrarySection> homeLibrarySectionFromName(const QString& name);
// The section's title in the current language.
QString homeSectionTitle(HomeLibrarySection section);
