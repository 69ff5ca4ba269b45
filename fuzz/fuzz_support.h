#pragma once

// Helpers the fuzz targets share.
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input written to a file of this name in a folder that lives as long as the process.
inline QString writeInput(const uint8_t* data, size_t size, const QString& name)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    return path;
}

// An application object for targets whose code needs an event loop or the toolkit's
// text machinery.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// The input cut at every 0x1E byte (the record separator): one input feeds several
// files, so the mutator can change each while the others stay valid.
inline QList<QByteArray> parts(const uint8_t* data, size_t size)
{
    return bytes(data, size).split('\x1e');
}

} // namespace fuzz
