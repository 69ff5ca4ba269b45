#pragma once

// The sections of the library home. Only the first three list books.
enum class HomeLibrarySection { books, randomRecommendations, recentlyAdded, readingLists, series };
