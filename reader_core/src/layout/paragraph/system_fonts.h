#pragma once

#include "reader_core/src/layout/paragraph/font_face.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

struct _FcConfig;
class WorkerThread;
namespace detail {
struct PreparedSystemFonts;
struct SystemFontsPreparation;
// Shapes a face once with `character` as a paragraph's runs would (left to right, the
// default language, no features; in the Latin and common scripts and the character's own),
// on the thread that opened it, before anything else shapes with it: HarfBuzz loads the
// face's tables and makes its first plan then.
void prepareToShape(const FontFace& face, char32_t character);
}  // namespace detail

// The machine's fonts through fontconfig: a family by name, and the font that covers a
// character none of the wanted families has. Used on the UI thread only; fontconfig is
// touched elsewhere only by prepareInBackground's worker, on a configuration of its own
// that it hands over whole and never while this thread does, and by the family matches of
// lookUpInBackground, on a reference to this thread's configuration (fontconfig's matching
// is safe from many threads at once).
class SystemFonts {
public:
    static SystemFonts& instance();

    // Loads fontconfig's configuration on a worker and makes there the lookups the first
    // page of a book makes (the generic families, the fallback index, regular and bold
    // text's fallback styles, the fallback of every character of the CJK blocks, and their
    // faces opened and shaped with in each script; ICU's break rules read), so that text needing a system font, a
    // CJK book's first page above all, does not pay for them on this thread. The app calls it at start-up. A lookup made before the
    // worker answered waits for its answer rather than loading fontconfig a second time
    // beside it. Does nothing once a configuration is loaded or one is on the way.
    void prepareInBackground();
    // True while a preparation has not been taken yet.
    bool preparing() const { return preparation_ != nullptr; }
    // How many times this thread went to fontconfig itself (configuration loads, index
    // and style builds, matches), the lookups a preparation answered not counted.
    int fontconfigCalls() const { return fontconfigCalls_; }
    // How many font files this thread mapped and opened itself.
    int filesOpened() const { return filesOpened_; }
    // Lets go of the configuration and every lookup: the next one loads the system's
    // configuration again (tests).
    void forgetConfiguration();

    // Reads only this configuration file from now on (tests pin their fonts this way).
    // Returns false when the file cannot be read; the current configuration stays.
    bool useConfigFile(const QString& path);
    // The file useConfigFile pinned, empty on the system's configuration.
    const QString& configFile() const { return configFile_; }

    // The face of a system family, or none when fontconfig has no family of that name.
    // The generic names "serif", "sans-serif" and "monospace" always resolve.
    std::shared_ptr<FontFace> family(const QString& name, int weight, bool italic);
    // One family lookup, as `family` takes it.
    struct FamilyQuery {
        QString name;
        int weight = 400;
        bool italic = false;
    };
    // Whether `family` answers this lookup without going to fontconfig.
    bool knowsFamily(const QString& name, int weight, bool italic) const;
    // Makes the lookups on a thread of its own and keeps their answers, so that a layout
    // that can wait (a count, a section laid out in the background) never blocks this
    // thread in fontconfig's matching: a family the machine lacks costs it milliseconds.
    // The faces it opens are first shaped there. Answers that come after the lookups were
    // forgotten are dropped.
    QCoro::Task<> lookUpInBackground(std::vector<FamilyQuery> queries);
    // One character whose fallback a layout will look up, as `fallback` takes it.
    struct FallbackQuery {
        char32_t codePoint = 0;
        int weight = 400;
        bool italic = false;
        bool colour = false;
    };
    // Works out on a thread of its own the fallbacks `fallback` would match for these
    // characters and opens their files there (and first shapes their faces with them), so
    // that a layout that can wait never maps a font file, matches or loads a face's shaping
    // tables on this thread. Styles not built yet are left to `fallback`,
    // and so are answers that come after the lookups were forgotten.
    QCoro::Task<> prepareFallbacksInBackground(std::vector<FallbackQuery> queries);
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

    // Which fonts have a character, and one style's matches (defined in the source).
    struct FallbackIndex;
    struct FallbackStyle;

private:
    template <class T>
    friend T& applicationSingleton();
    SystemFonts() = default;
    ~SystemFonts();
    _FcConfig* config();
    void dropPreparation();
    void adoptPreparation();
    std::shared_ptr<detail::PreparedSystemFonts> waitForPreparation();
    FallbackStyle& fallbackStyle(int weight, bool italic, bool emoji);
    // A match's face as the answer for `name`: none when fontconfig answered another family.
    static std::shared_ptr<FontFace> asFamily(const QString& name, std::shared_ptr<FontFace> face);

    _FcConfig* config_ = nullptr;
    QString configFile_;  // empty: the system's configuration
    std::unique_ptr<WorkerThread> worker_;
    std::shared_ptr<detail::SystemFontsPreparation> preparation_;
    int fontconfigCalls_ = 0;
    int filesOpened_ = 0;
    QHash<QString, std::shared_ptr<FontFace>> files_;
    QHash<QString, std::shared_ptr<FontFace>> families_;
    QHash<quint64, std::shared_ptr<FontFace>> fallbacks_;
    std::shared_ptr<const FallbackIndex> fallbackIndex_;
    QHash<quint32, std::shared_ptr<FallbackStyle>> fallbackStyles_;
    int generation_ = 0;
};
