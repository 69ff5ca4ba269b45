#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One step of an EPUB CFI path: even indexes select elements, odd ones a text chunk.
// Assertions, side bias, temporal and spatial offsets are carried for writing back only.
class CfiStep {
public:
    // ArgumentError for a negative index or offset, or an offset on an element step.
    explicit CfiStep(int index, std::optional<QString> id = std::nullopt, std::optional<int> offset = std::nullopt,
                     std::optional<QStringList> text = std::nullopt, std::optional<QString> side = std::nullopt,
                     std::optional<double> temporal = std::nullopt,
                     std::optional<QList<double>> spatial = std::nullopt);

    int index() const { return index_; }
    const std::optional<QString>& id() const { return id_; }
    const std::optional<int>& offset() const { return offset_; }
    const std::optional<QStringList>& text() const { return text_; }
    const std::optional<QString>& side() const { return side_; }
    const std::optional<double>& temporal() const { return temporal_; }
    const std::optional<QList<double>>& spatial() const { return spatial_; }

    QString serialize() const;

    bool operator==(const CfiStep& other) const = default;

private:
    int index_;
    std::optional<QString> id_;
    std::optional<int> offset_;
    std::optional<QStringList> text_;
    std::optional<QString> side_;
    std::optional<double> temporal_;
    std::optional<QList<double>> spatial_;
};

namespace detail {

// "^" before each of ^ [ ] ( ) , ; =.
QString escapeCfi(const QString& text);
// Shortest text that reads back to the same value, never an exponent, ".0" on whole numbers.
QString formatCfiNumber(double value);

} // namespace detail
