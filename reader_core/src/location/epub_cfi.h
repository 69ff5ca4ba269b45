#pragma once

#include "reader_core/src/location/cfi_step.h"

#include <QList>
#include <QString>

#include <optional>

using CfiPart = QList<CfiStep>;
using CfiPath = QList<CfiPart>;

// An EPUB CFI position or range. The path's parts are the indirection levels ("!" in the
// text); a range continues the path once by its start and once by its end.
class EpubCfi {
public:
    // ArgumentError "Invalid CFI path or range" for an empty path or a half range.
    explicit EpubCfi(CfiPath path, std::optional<CfiPath> start = std::nullopt, std::optional<CfiPath> end = std::nullopt);

    static EpubCfi parse(const QString& text);
    // The shortest range from the start of one CFI to the end of another.
    static EpubCfi range(const EpubCfi& start, const EpubCfi& end);

    const CfiPath& path() const { return path_; }
    const std::optional<CfiPath>& start() const { return start_; }
    const std::optional<CfiPath>& end() const { return end_; }
    bool isRange() const { return start_.has_value(); }

    QString toString() const;
    EpubCfi collapse(bool toEnd = false) const;
    // Collapsed starts first, then collapsed ends; ids and assertions take no part.
    int compareTo(const EpubCfi& other) const;
    // This path, then the other's parts behind an indirection, with the other's range.
    EpubCfi append(const EpubCfi& other) const;

    bool operator==(const EpubCfi& other) const = default;

private:
    CfiPath path_;
    std::optional<CfiPath> start_;
    std::optional<CfiPath> end_;
};
