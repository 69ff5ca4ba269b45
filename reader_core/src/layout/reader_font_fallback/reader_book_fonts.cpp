/*
 * Keeps the mapping from a book's font families to the names they are registered under. Rules are
 * grouped by family, a group is identified by its signature, and the outcome stored by remember is
 * what the lookups read. Book families are keyed in lower case, while the handwritten set holds
 * registered names.
 */
#include "reader_core/src/layout/reader_font_fallback/reader_book_fonts.h"

#include "reader_core/src/layout/reader_font_fallback/reader_font_fallback.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

// The name depends only on the files' bytes and order, so the same files give the same family and
// a changed order gives another.
QString ReaderBookFonts::registeredFamily(const QList<QByteArray>& files)
{
    QStringList digests;
    for (const QByteArray& file : files) {
        digests.append(QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex()));
    }
    const QByteArray joined = digests.join(QLatin1Char('|')).toUtf8();
    return QStringLiteral("tarvo_")
           + QString::fromLatin1(QCryptographicHash::hash(joined, QCryptographicHash::Sha256).toHex());
}

// JSON quoting keeps field borders distinct whatever characters a name or source contains. Letter
// case is kept, unlike in the family keys.
QString ReaderBookFonts::signature(const std::vector<CssFontFace>& group)
{
    QJsonArray list;
    for (const CssFontFace& face : group) {
        list.append(QJsonArray{face.family, face.weight, face.style, QJsonArray::fromStringList(face.sources)});
    }
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

std::vector<std::vector<CssFontFace>> ReaderBookFonts::groups(const std::vector<CssFontFace>& faces)
{
    std::vector<std::vector<CssFontFace>> result;
    // Holds positions rather than pointers, since result reallocates as it grows. Families "Foo",
    // "Bar", "foo" give two groups: Foo with foo, then Bar.
    QHash<QString, size_t> index;
    for (const CssFontFace& face : faces) {
        const QString key = face.family.toLower();
        auto found = index.constFind(key);
        if (found == index.constEnd()) {
            index.insert(key, result.size());
            result.push_back({face});
        } else {
            result[*found].push_back(face);
        }
    }
    return result;
}

QString ReaderBookFonts::family(const QString& name) const
{
    // Asked for every style a layout reads: a book with no fonts of its own makes no copy.
    if (fontFamilies_.isEmpty()) {
        return name;
    }
    return fontFamilies_.value(name.toLower(), name);
}

QStringList ReaderBookFonts::fallbackFamilies(const QString& name) const
{
    if (handwrittenFamilies_.isEmpty()) {
        return {};
    }
    // The name is mapped first because the set is keyed by registered family.
    return handwrittenFamilies_.contains(family(name)) ? ReaderFontFallback::handwritingFallbacks() : QStringList();
}

std::optional<QString> ReaderBookFonts::loaded(const QString& signature) const
{
    auto found = loadedFontFaces_.constFind(signature);
    return found == loadedFontFaces_.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

void ReaderBookFonts::remember(const QString& signature, const QString& family, const QString& registered,
                               bool handwritten)
{
    // Stored even when nothing was registered, so that loaded can tell a failed group from a new
    // one.
    loadedFontFaces_.insert(signature, registered);
    if (registered.isEmpty()) {
        return;
    }
    // A later group of the same family replaces the earlier mapping.
    fontFamilies_.insert(family.toLower(), registered);
    if (handwritten) {
        handwrittenFamilies_.insert(registered);
    }
}
