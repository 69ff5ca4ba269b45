#pragma once

#include <optional>

// Which metadata a mount library imports. Series order is never on without series: every
// way of building one keeps that rule. Stored as bits: 1 tags, 2 series, 4 series order,
// 8 file name as title; other bits are ignored.
class MountImportOptions {
public:
    MountImportOptions() = default;
    MountImportOptions(bool tags, bool series, bool seriesOrder, bool useFilename)
        : tags_(tags), series_(series), seriesOrder_(series && seriesOrder), useFilename_(useFilename)
    {
    }

    static MountImportOptions fromBits(long long bits)
    {
        return MountImportOptions((bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0);
    }
    int toBits() const { return (tags_ ? 1 : 0) + (series_ ? 2 : 0) + (seriesOrder_ ? 4 : 0) + (useFilename_ ? 8 : 0); }

    MountImportOptions copyWith(std::optional<bool> series = std::nullopt, std::optional<bool> seriesOrder = std::nullopt,
                                std::optional<bool> tags = std::nullopt, std::optional<bool> useFilename = std::nullopt) const
    {
        return MountImportOptions(tags.value_or(tags_), series.value_or(series_), seriesOrder.value_or(seriesOrder_),
                                  useFilename.value_or(useFilename_));
    }

    bool tags() const { return tags_; }
    bool series() const { return series_; }
    bool seriesOrder() const { return seriesOrder_; }
    bool useFilename() const { return useFilename_; }
    bool operator==(const MountImportOptions&) const = default;

private:
    bool tags_ = false;
    bool series_ = false;
    bool seriesOrder_ = false;
    bool useFilename_ = false;
};
