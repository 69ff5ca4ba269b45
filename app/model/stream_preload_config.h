#pragma once

#include <QString>

// How many remote comic pages are fetched ahead ("streamPreloadCount").
struct StreamPreloadConfig {
    static constexpr int defaultCount = 5;
    static constexpr int minCount = 0;
    static constexpr int maxCount = 20;
    // The stored text as an integer, 5 when it is none, held to 0..20.
    static int parse(const QString& text);
};

// From how many pictures on a remote folder it reads as one comic
// ("streamImageFolderComicThreshold").
struct StreamImageFolderComicConfig {
    static constexpr int defaultThreshold = 10;
    static constexpr int minThreshold = 1;
    static constexpr int maxThreshold = 50;
    // The stored text as an integer, 10 when it is none, held to 1..50.
    static int parseThreshold(const QString& text);
};
