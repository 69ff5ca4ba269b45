#pragma once

#include <QString>

#include <optional>

// The pixel size and the encoded byte count of the picture behind one comic page, and the
// badge text the reader shows for it.
struct ComicImageInfo {
    int width = 0;
    int height = 0;
    std::optional<qint64> sizeBytes;

    // "W x H", and the file size on a second line when known.
    QString text() const
    {
        QString line = QString::number(width) + QStringLiteral(" x ") + QString::number(height);
        if (sizeBytes) {
            line += QLatin1Char('\n') + formatSize(*sizeBytes);
        }
        return line;
    }

    // One decimal below ten units, none above: 512 B, 1.5 KB, 20 KB, 5.0 MB, 15 MB.
    static QString formatSize(qint64 bytes)
    {
        const auto scaled = [](double value, const char* unit) {
            return QString::number(value, 'f', value < 10.0 ? 1 : 0) + QLatin1String(unit);
        };
        if (bytes >= 1024 * 1024) {
            return scaled(static_cast<double>(bytes) / (1024.0 * 1024.0), " MB");
        }
        if (bytes < 1024) {
            return QString::number(bytes) + QStringLiteral(" B");
        }
        return scaled(static_cast<double>(bytes) / 1024.0, " KB");
    }
};
