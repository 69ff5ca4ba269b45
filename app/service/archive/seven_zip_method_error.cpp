/*
 * Maps the id bytes of a coder to a display name through a small table and falls back to the
 * caller's text for ids not listed.
 */
#include "app/service/archive/seven_zip_method_error.h"

QString SevenZipMethodError::methodName(const QByteArray& id, const QString& idText)
{
    static const std::pair<QByteArray, const char*> known[] = {
        {QByteArray::fromHex("03030103"), "BCJ"},   {QByteArray::fromHex("0303011b"), "BCJ2"},
        {QByteArray::fromHex("03030205"), "PPC"},   {QByteArray::fromHex("03030401"), "IA64"},
        {QByteArray::fromHex("03030501"), "ARM"},   {QByteArray::fromHex("03030701"), "ARMT"},
        {QByteArray::fromHex("03030805"), "SPARC"}, {QByteArray::fromHex("0a"), "ARM64"},
        {QByteArray::fromHex("03"), "Delta"},       {QByteArray::fromHex("030401"), "PPMd"},
        {QByteArray::fromHex("040108"), "Deflate"}, {QByteArray::fromHex("040109"), "Deflate64"},
        {QByteArray::fromHex("040202"), "BZip2"},
    };
    for (const auto& [bytes, name] : known) {
        // Whole ids are compared, not prefixes, so the one-byte 03 does not catch longer ids that
        // begin with 03.
        if (bytes == id) {
            return QString::fromLatin1(name);
        }
    }
    return idText;
}
