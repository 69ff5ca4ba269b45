/*
 * Maps each home section to its fixed stored name, back from that name, and to its translated
 * title. The name is for storage and the title for display only.
 */
#include "app/model/home_library_section.h"

#include "app/generated/l10n.h"

// Saved layouts hold these names, so changing one makes decode pass over the old entry and add
// that section with default settings.
QString homeLibrarySectionName(HomeLibrarySection section)
{
    switch (section) {
    case HomeLibrarySection::readingLists:
        return QStringLiteral("readingLists");
    case HomeLibrarySection::series:
        return QStringLiteral("series");
    case HomeLibrarySection::books:
        return QStringLiteral("books");
    case HomeLibrarySection::randomRecommendations:
        return QStringLiteral("randomRecommendations");
    case HomeLibrarySection::recentlyAdded:
        return QStringLiteral("recentlyAdded");
    }
    return {};
}

// Compares against homeLibrarySectionName, so both directions share one table. The match is
// case-sensitive, and a section left out of allHomeLibrarySections would never be found.
std::optional<HomeLibrarySection> homeLibrarySectionFromName(const QString& name)
{
    for (HomeLibrarySection section : allHomeLibrarySections) {
        if (homeLibrarySectionName(section) == name) {
            return section;
        }
    }
    return std::nullopt;
}

QString homeSectionTitle(HomeLibrarySection section)
{
    const S& s = S::texts();
    switch (section) {
    case HomeLibrarySection::readingLists:
        return s.readingLists();
    case HomeLibrarySection::series:
        return s.seriesBook();
    case HomeLibrarySection::books:
        return s.singleBook();
    case HomeLibrarySection::randomRecommendations:
        return s.homeRandomRecommendations();
    case HomeLibrarySection::recentlyAdded:
        return s.homeRecentlyAdded();
    }
    return {};
}
