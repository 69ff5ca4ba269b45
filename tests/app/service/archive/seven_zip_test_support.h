#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>

#include <lzma.h>

// A 7z file from raw parts: the signature header with correct CRCs, the pack data, and
// the next header bytes after it.
QByteArray makeSevenZipArchive(const QByteArray& packed, const QByteArray& nextHeader);
// UTF-16LE bytes of a name with its zero terminator.
QByteArray sevenZipName(const QString& name);
// The message of the format or unsupported error action throws, or "no error".
QString sevenZipErrorText(const std::function<void()>& action);
QString writeTempArchive(const QString& directory, const QString& name, const QByteArray& bytes);
// Raw LZMA or LZMA2 data from liblzma, our test oracle.
QByteArray rawEncode(lzma_vli filter, const QByteArray& input, uint32_t dictionary, uint32_t lc, uint32_t lp,
                     uint32_t pb);
// Bytes from a list of values 0 to 255.
QByteArray bytes(std::initializer_list<int> values);
// The intermediate folders of 7z coder chains now in the temporary folder.
QStringList tempDecodeFolders();
