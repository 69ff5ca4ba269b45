/*
 * Decides which reader a comic archive needs from its first bytes, turning to the file name only
 * when they do not settle it. kindOfHeader makes the full choice for kindOfFile, while isRarFile
 * and probe ask isRarHeader alone. probe works through a caller's range reader and keeps the bytes
 * if they turn out to be the whole archive.
 */
#include "app/service/archive/comic_archive_format.h"

#include "app/service/archive/rar_header_parser.h"

#include "platform/random_access_file.h"
#include "platform/tarvo_error.h"

#include <QFileInfo>

namespace {

constexpr char zipSignatures[3][4] = {{'P', 'K', 3, 4}, {'P', 'K', 5, 6}, {'P', 'K', 7, 8}};
constexpr char sevenZipSignature[] = {'7', 'z', '\xBC', '\xAF', '\x27', '\x1C'};
constexpr char tarMagic[] = {'u', 's', 't', 'a', 'r'};
// The tar mark ends at byte 262, so a shorter header can be recognised as tar by its name only.
constexpr qsizetype tarMagicAt = 257;

template <std::size_t N>
bool startsWith(const QByteArray& bytes, const char (&signature)[N])
{
    // The size is compared first, so a short header is never read past its end.
    return bytes.size() >= static_cast<qsizetype>(N) && std::equal(signature, signature + N, bytes.constData());
}

QString lowerExtension(const QString& nameOrPath)
{
    const QString fileName = QFileInfo(nameOrPath).fileName();
    // The dot is part of the result: "Book.CBR" gives ".cbr", "a.tar.gz" gives ".gz", and a name
    // without a dot gives an empty string.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? QString() : fileName.mid(dot).toLower();
}

} // namespace

bool ComicArchiveFormat::isRarHeader(const QByteArray& header, const QString& nameOrPath)
{
    if (header.startsWith(rar4Signature) || header.startsWith(rar5Signature)) {
        return true;
    }
    // A ZIP signature outweighs the name, so a ZIP renamed to .cbr is not taken for RAR.
    for (const auto& signature : zipSignatures) {
        if (startsWith(header, signature)) {
            return false;
        }
    }
    const QString extension = lowerExtension(nameOrPath);
    return extension == QLatin1String(".rar") || extension == QLatin1String(".cbr");
}

ComicArchiveFormat::Kind ComicArchiveFormat::kindOfHeader(const QByteArray& header, const QString& nameOrPath)
{
    // Tested before RAR, because isRarHeader would claim a 7z file named .cbr by its extension.
    if (startsWith(header, sevenZipSignature)) {
        return Kind::sevenZip;
    }
    if (isRarHeader(header, nameOrPath)) {
        return Kind::rar;
    }
    for (const auto& signature : zipSignatures) {
        if (startsWith(header, signature)) {
            return Kind::zip;
        }
    }
    const QString extension = lowerExtension(nameOrPath);
    // mid() past the end of a short header gives an empty array, which matches nothing.
    if (startsWith(header.mid(tarMagicAt), tarMagic) || extension == QLatin1String(".tar") ||
        extension == QLatin1String(".cbt")) {
        throw UnsupportedError(QStringLiteral("Tar comic archives are not supported. Convert it to ZIP and try again."));
    }
    if (extension == QLatin1String(".7z") || extension == QLatin1String(".cb7")) {
        return Kind::sevenZip;
    }
    // Whatever is still unrecognised goes to the ZIP reader.
    return Kind::zip;
}

QCoro::Task<ComicArchiveFormat::Kind> ComicArchiveFormat::kindOfFile(QString path)
{
    QByteArray header;
    {
        RandomAccessFile file = RandomAccessFile::open(path);
        header = file.read(0, std::min(headerLength, file.length()));
    }
    co_return kindOfHeader(header, path);
}

QCoro::Task<bool> ComicArchiveFormat::isRarFile(QString path)
{
    QByteArray header;
    {
        RandomAccessFile file = RandomAccessFile::open(path);
        header = file.read(0, 8);
    }
    co_return isRarHeader(header, path);
}

QCoro::Task<ComicArchiveFormat::ProbeResult> ComicArchiveFormat::probe(QString name, qint64 length,
                                                                       RangeReader readRange)
{
    if (length < 1) {
        throw FormatError(QStringLiteral("Empty comic archive"));
    }
    const qint64 wanted = std::min<qint64>(length, 8);
    // The range includes both ends: a length of 20 asks for bytes 0 to 7, a length of 3 for 0 to
    // 2.
    const QByteArray bytes = co_await readRange(0, wanted - 1);
    // A source that ignores the range and sends the whole archive is accepted too; any other size
    // is refused.
    if (bytes.size() != wanted && bytes.size() != length) {
        throw FormatError(QStringLiteral("Incomplete comic archive header"));
    }
    ProbeResult result;
    result.isRar = isRarHeader(bytes, name);
    if (bytes.size() == length) {
        result.fullResponse = bytes;
    }
    co_return result;
}
