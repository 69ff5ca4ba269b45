#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What a novel file says about itself before it joins the library.
struct NativeBookMetadata {
    QString title;
    QString author; // "未知" when the book names none
    QString description;
    std::optional<QByteArray> coverBytes;
    QStringList tags;
    std::optional<QString> series; // EPUB only
    std::optional<double> seriesIndex;
};
