/*
 * Splits a Palm database file into records, reading the header and offset list once and each
 * record when asked. The offsets are checked on opening, so a record's length is simply the
 * distance to the next offset. Once closed, the database refuses further reads.
 */
#include "reader_core/src/mobi/palm_database.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/mobi/mobi_bytes.h"

PalmDatabase PalmDatabase::open(const QString& path)
{
    PalmDatabase db(RandomAccessFile::open(path));
    try {
        const qint64 fileLength = db.file_.length();
        const QByteArray head = db.file_.read(0, 78);
        const MobiBytes bytes(head);
        bytes.require(0, 78);
        const quint32 count = bytes.uint16(76);
        db.type_ = bytes.magic(60, 8);
        if (db.type_ != QLatin1String("BOOKMOBI") && db.type_ != QLatin1String("TEXtREAd"))
            throw UnsupportedError(QStringLiteral("Unsupported Palm database content: ") + db.type_);
        if (count == 0)
            throw FormatError(QStringLiteral("Palm database has no records"));
        const QByteArray list = db.file_.read(78, qint64(count) * 8);
        const MobiBytes entries(list);
        // The first record may not start inside the header or list: with 3 records the lowest
        // valid offset is 78 + 24 = 102.
        qint64 previous = 78 + qint64(count) * 8;
        db.recordOffsets_.reserve(count + 1);
        for (quint32 i = 0; i < count; ++i) {
            if (entries.length() < qint64(i) * 8 + 4)
                throw FormatError(QStringLiteral("Invalid Palm record offsets"));
            const qint64 offset = entries.uint32(qint64(i) * 8);
            // Equal offsets pass and give an empty record; a step backwards or past the end of the
            // file throws.
            if (offset < previous || offset > fileLength)
                throw FormatError(QStringLiteral("Invalid Palm record offsets"));
            db.recordOffsets_.append(offset);
            previous = offset;
        }
        // One extra entry marks the end of the last record, which is why recordCount subtracts
        // one.
        db.recordOffsets_.append(fileLength);
        QByteArray name = head.first(32);
        // The name field has 32 bytes; the title ends at the first NUL, or fills the field when
        // there is none.
        const qsizetype nul = name.indexOf('\0');
        if (nul >= 0)
            name.truncate(nul);
        db.title_ = QString::fromLatin1(name);
    } catch (...) {
        db.file_.close();
        throw;
    }
    return db;
}

QByteArray PalmDatabase::record(int index) const
{
    if (closed_)
        throw StateError(QStringLiteral("Palm database is closed"));
    if (index < 0 || index >= recordCount())
        throw RangeError(QStringLiteral("Invalid record index: %1").arg(index));
    const qint64 start = recordOffsets_.at(index);
    const qint64 length = recordOffsets_.at(index + 1) - start;
    QByteArray bytes = file_.read(start, length);
    if (bytes.size() != length)
        throw FormatError(QStringLiteral("Truncated Palm database record"));
    return bytes;
}

void PalmDatabase::close()
{
    if (closed_)
        return;
    closed_ = true;
    file_.close();
}
