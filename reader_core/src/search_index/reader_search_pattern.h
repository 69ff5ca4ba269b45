#pragma once

#include <QRegularExpression>
#include <QString>

#include <utility>
#include <vector>

// The literal, case-insensitive search of a typed query (Unicode case folding).
class ReaderSearchPattern {
public:
    explicit ReaderSearchPattern(const QString& query);

    // Start and length of every hit in `text`, in order, not overlapping.
    std::vector<std::pair<int, int>> find(const QString& text) const;

private:
    QRegularExpression expression_;
};
