#pragma once

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>

// Writes a ZIP archive of stored (uncompressed) entries, streaming each file's content
// through a small buffer. ZIP64 records are added only where sizes, offsets or the entry
// count need them. Failures are FileSystemError.
class ZipStoreWriter {
public:
    explicit ZipStoreWriter(QString path);
    ~ZipStoreWriter();
    ZipStoreWriter(const ZipStoreWriter&) = delete;
    ZipStoreWriter& operator=(const ZipStoreWriter&) = delete;

    // Creates the file, replacing any earlier one.
    void open();
    // `mode` is the file's type and permission bits as stat reports them.
    void addFile(const QString& entryName, const QString& sourcePath, quint32 mode, const QDateTime& modified);
    // Writes the central directory and closes the file.
    void close();
    // Closes without finishing; errors are ignored.
    void abandon();

private:
    struct Entry {
        QByteArray name;
        quint32 crc = 0;
        qint64 size = 0;
        qint64 offset = 0;
        quint32 mode = 0;
        quint16 dosTime = 0;
        quint16 dosDate = 0;
        qint64 unixTime = 0;
    };

    void write(const QByteArray& bytes);

    QString path_;
    QFile file_;
    QList<Entry> entries_;
};
