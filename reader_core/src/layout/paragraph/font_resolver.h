#pragma once

#include "reader_core/src/layout/paragraph/font_face.h"
#include "reader_core/src/layout/paragraph/system_fonts.h"

#include <QHash>
#include <QStringList>

#include <array>
#include <memory>
#include <vector>

namespace detail {
// Code units weighed against faces by addFallbackQueries on this thread so far: what tests
// bound a paragraph's preparation by, in place of a clock.
quint64 weighedUnits();
} // namespace detail

// Turns a family list, weight and style into faces: each family from the private
// registry first, then from the system; characters none of them has come from the
// system's fallback for that character. Used on the UI thread only.
class FontResolver {
public:
    static FontResolver& instance();

    // The faces of the families in order, never empty: the system's sans-serif ends it.
    const std::vector<std::shared_ptr<FontFace>>& faces(const QStringList& families, int weight, bool italic);

    // Adds to `out` the system lookups `faces` would make for this list that the system
    // fonts have not answered yet (what a layout may have looked up in the background).
    void addUnknownSystemFamilies(const QStringList& families, int weight, bool italic,
                                  std::vector<SystemFonts::FamilyQuery>& out) const;

    // Adds to `out` the fallbacks `faceFor` would ask the system for among the characters
    // of `text` in [from, to) (those none of `faces` has, and emoji), each once. The units
    // weighed count in `weighedUnits`.
    void addFallbackQueries(QStringView text, int from, int to, const std::vector<std::shared_ptr<FontFace>>& faces,
                            int weight, bool italic, std::vector<SystemFonts::FallbackQuery>& out) const;

    // The face to draw a character with: a colour face for an `emoji` (a character or
    // sequence shown as a picture) when the system has one, else the first of `faces`
    // that has it, then the system's fallback, then the first face (which shows a
    // missing-glyph box).
    std::shared_ptr<FontFace> faceFor(char32_t codePoint, const std::vector<std::shared_ptr<FontFace>>& faces,
                                      int weight, bool italic, bool emoji = false);

    // Forgets resolved faces, as after the system's fonts changed.
    void clear()
    {
        cache_.clear();
        last_ = {};
    }

private:
    QHash<QString, std::vector<std::shared_ptr<FontFace>>> cache_;
    // The last few answers: a paragraph's style runs mostly ask for the same few faces in
    // turn (text and code), and building the key costs more than the lookup. They point
    // into `cache_`, so they are dropped whenever that changes.
    struct LastFaces {
        QStringList families;
        int weight = 0;
        bool italic = false;
        const std::vector<std::shared_ptr<FontFace>>* faces = nullptr;
    };
    std::array<LastFaces, 4> last_;
    size_t nextLast_ = 0;
    void remember(const QStringList& families, int weight, bool italic,
                  const std::vector<std::shared_ptr<FontFace>>* faces);
    int registryGeneration_ = -1;
    int systemGeneration_ = -1;
};
