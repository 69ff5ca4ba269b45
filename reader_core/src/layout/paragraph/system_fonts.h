#pragma once

#include "reader_core/src/layout/paragraph/font_face.h"

#include <QHash>
#include <QString>

#include <memory>

struct _FcConfig;

// The machine's fonts through fontconfig: a family by name, and the font that covers a
// character none of the wanted families has. Used on the UI thread only.
class SystemFonts {
public:
    static SystemFonts& instance();

    // Reads only this configuration file from now on (tests pin their fonts this way).
    // Returns false when the file cannot be read; the current configuration stays.
    bool useConfigFile(const QString& path);

    // The face of a system family, or none when fontconfig has no family of that name.
    // The generic names "serif", "sans-serif" and "monospace" always resolve.
    std::shared_ptr<FontFace> family(const QString& name, int weight, bool italic);
    // A face that has a glyph for the code point, or none. Colour faces are preferred
    // for characters that show as emoji by default, and for any with `colour`.
    std::shared_ptr<FontFace> fallback(char32_t codePoint, int weight, bool italic, bool colour = false);

    // A face by file, shared with every other use of the same file and index. The file
    // is mapped, so opening a face reads only the pages it uses.
    std::shared_ptr<FontFace> file(const QString& path, int index);

    // Asks fontconfig whether its configuration files or font folders changed since the
    // configuration was built; if so, rebuilds it, forgets the looked-up families and
    // fallbacks, and returns true.
    bool refreshIfChanged();
    // Forgets the looked-up families and fallbacks (after the system's fonts changed).
    void clearLookups();
    // Changes whenever the lookups are forgotten, so caches built on them can follow.
    int generation() const { return generation_; }

private:
    template <class T>
    friend T& applicationSingleton();
    SystemFonts() = default;
    _FcConfig* config();
    std::shared_ptr<FontFace> matched(void* pattern);

    _FcConfig* config_ = nullptr;
    QString configFile_;  // empty: the system's configuration
    QHash<QString, std::shared_ptr<FontFace>> files_;
    QHash<QString, std::shared_ptr<FontFace>> families_;
    QHash<quint64, std::shared_ptr<FontFace>> fallbacks_;
    int generation_ = 0;
};
