#pragma once

#include "reader_core/src/css/css_font_face.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

// What a publication's assets know of its @font-face rules: the private family each book
// family was registered under, the sources that failed, the groups already handled and
// the families that are handwritten. Only grows while the assets are open.
class ReaderBookFonts {
public:
    // "tarvo_" and the SHA-256 of the files' SHA-256 digests joined by "|", in reading order.
    static QString registeredFamily(const QList<QByteArray>& files);
    // The JSON list of [family, weight, style, sources] of each rule, in order.
    static QString signature(const std::vector<CssFontFace>& group);
    // The rules by lower-case family, in order of first appearance.
    static std::vector<std::vector<CssFontFace>> groups(const std::vector<CssFontFace>& faces);

    // The registered family of a book family (compared without case), else the name.
    QString family(const QString& name) const;
    // The handwriting fallbacks when the name maps to a handwritten book family.
    QStringList fallbackFamilies(const QString& name) const;

    bool hasFailed(const QString& source) const { return failedSources_.contains(source); }
    void markFailed(const QString& source) { failedSources_.insert(source); }
    // The group's registered family, an empty text for an unloadable group, or none when
    // the group was not handled yet.
    std::optional<QString> loaded(const QString& signature) const;
    // Remembers a handled group and maps its family when something was registered.
    void remember(const QString& signature, const QString& family, const QString& registered, bool handwritten);

private:
    QHash<QString, QString> fontFamilies_;
    QSet<QString> failedSources_;
    QHash<QString, QString> loadedFontFaces_;
    QSet<QString> handwrittenFamilies_;
};
