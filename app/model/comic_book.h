#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What a comic conversion delivers: the descriptive metadata, the cover and the pages in
// reading order. The paths are absolute and point into the converter's working folder, so
// they stop being valid once that folder is moved or cleaned up.
struct ComicBook {
    ComicBook() = default;
    ComicBook(QString title, QString author, QString description, QStringList tags = {},
              std::optional<QString> series = std::nullopt, std::optional<double> seriesIndex = std::nullopt)
        : title(std::move(title)), author(std::move(author)), description(std::move(description)),
          tags(std::move(tags)), series(std::move(series)), seriesIndex(seriesIndex)
    {
    }

    QString title;
    QString author;
    QString description;
    QStringList tags;
    std::optional<QString> series;
    std::optional<double> seriesIndex;
    std::optional<QString> coverImagePath;
    QStringList imagePaths;
};
