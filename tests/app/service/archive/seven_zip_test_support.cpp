#include "seven_zip_test_support.h"

#include "app/service/archive/seven_zip_crc.h"
#include "app/service/archive/seven_zip_password_exception.h"
#include "platform/tarvo_error.h"

#include <QFile>
#include <QtEndian>

QByteArray makeSevenZipArchive(const QByteArray& packed, const QByteArray& nextHeader)
{
    QByteArray start(32, '\0');
    const char signature[] = {'7', 'z', char(0xBC), char(0xAF), 0x27, 0x1C, 0, 4};
    std::copy(signature, signature + 8, start.begin());
    auto* bytes = reinterpret_cast<uint8_t*>(start.data());
    qToLittleEndian<qint64>(packed.size(), bytes + 12);
    qToLittleEndian<qint64>(nextHeader.size(), bytes + 20);
    qToLittleEndian<quint32>(
        detail::sevenZipCrc32(0, reinterpret_cast<const uint8_t*>(nextHeader.constData()), nextHeader.size()),
        bytes + 28);
    qToLittleEndian<quint32>(detail::sevenZipCrc32(0, bytes + 12, 20), bytes + 8);
    return start + packed + nextHeader;
}

QByteArray sevenZipName(const QString& name)
{
    QByteArray bytes;
    for (const QChar unit : name) {
        bytes.append(char(unit.unicode() & 0xFF));
        bytes.append(char(unit.unicode() >> 8));
    }
    bytes.append(2, '\0');
    return bytes;
}

QString sevenZipErrorText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const SevenZipPasswordException& error) {
        return error.toString();
    } catch (const TarvoError& error) {
        return error.message();
    }
    return QStringLiteral("no error");
}

QString writeTempArchive(const QString& directory, const QString& name, const QByteArray& bytes)
{
    const QString path = directory + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
}
