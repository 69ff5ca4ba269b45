#pragma once

#include <QString>

#include <optional>

// A position or span in a TXT book: a byte offset in the file plus UTF-16 code units of
// decoded text from there.
class TxtLocation {
public:
    // ArgumentError "Invalid TXT location" for negative values or an end before the start.
    explicit TxtLocation(qint64 byteOffset, qint64 codeUnitOffset = 0, std::optional<qint64> endByteOffset = std::nullopt,
                         qint64 endCodeUnitOffset = 0);

    static TxtLocation parse(const QString& text);

    qint64 byteOffset() const { return byteOffset_; }
    qint64 codeUnitOffset() const { return codeUnitOffset_; }
    std::optional<qint64> endByteOffset() const { return endByteOffset_; }
    qint64 endCodeUnitOffset() const { return endCodeUnitOffset_; }
    bool isSpan() const { return endByteOffset_.has_value(); }

    QString toString() const;
    int compareTo(const TxtLocation& other) const;

    bool operator==(const TxtLocation& other) const = default;

private:
    qint64 byteOffset_;
    qint64 codeUnitOffset_;
    std::optional<qint64> endByteOffset_;
    qint64 endCodeUnitOffset_;
};
