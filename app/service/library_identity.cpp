/*
 * Reads the id file in the library folder and returns its content if it has the right form;
 * otherwise it draws a new random id, tries to save it and returns it either way.
 */
#include "app/service/library_identity.h"

#include "platform/diagnostics.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

const QString fileName = QStringLiteral("library_id");

bool wellFormed(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(id).hasMatch();
}

} // namespace

QString LibraryIdentity::load(const QString& folder)
{
    const QString path = QDir(folder).filePath(fileName);
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly)) {
        // At most 64 bytes are read, enough for 32 digits and the line end written below; trimming
        // removes that line end before the check.
        const QString id = QString::fromLatin1(existing.read(64)).trimmed();
        if (wellFormed(id)) {
            return id;
        }
        debugLog(QStringLiteral("library"), QStringLiteral("The library's id is damaged; a new one is made"));
    }
    QByteArray bytes(16, Qt::Uninitialized);
    // Sixteen bytes are filled as four 32-bit words; at two hexadecimal digits a byte they give
    // the 32 digits wellFormed asks for.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    const QString id = QString::fromLatin1(bytes.toHex());
    // Written whole before anything is stored under it: a key under an id the next start
    // does not know would be lost.
    QDir().mkpath(folder);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(id.toLatin1() + '\n') < 0 || !file.commit()) {
        debugLog(QStringLiteral("library"), QStringLiteral("Cannot keep the library's id: ") + file.errorString());
    }
    return id;
}
