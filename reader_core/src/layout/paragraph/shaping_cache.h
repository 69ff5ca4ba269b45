#pragma once

#include <QString>
#include <QStringView>

#include <QtGlobal>

#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class FontFace;

// Shaped text kept for the life of one layout: the paragraphs, their passes after the
// first line, the painters of single lines and the paint layers all take the same runs,
// and each is shaped once. A run's shaping depends on its face, script, direction,
// features and language and on the few characters the shaper reads around it; all of
// them are the key. Glyphs are kept in font units, so any size reuses them. Line breaks
// are never kept: they depend on the width. UI thread only.
class ShapingCache {
public:
    // One glyph in font units, its cluster counted from the run's first code unit.
    struct Glyph {
        quint32 glyph = 0;
        qint32 cluster = 0;
        qint32 advance = 0;
        qint32 xOffset = 0;
        qint32 yOffset = 0;
    };

    // A word's few glyphs sit in its entry: a count inserts a word of every paragraph.
    using Glyphs = QVarLengthArray<Glyph, 6>;

    struct Key {
        const FontFace* face = nullptr;
        quint32 script = 0;
        bool rtl = false;
        bool spaced = false;  // letter spacing turns ligatures off
        const void* language = nullptr;
        QStringView before;  // what the shaper may read around the run
        QStringView text;
        QStringView after;
    };

    ShapingCache();
    ~ShapingCache();
    ShapingCache(const ShapingCache&) = delete;
    ShapingCache& operator=(const ShapingCache&) = delete;

    // The glyphs shaped for the key, none when it was never shaped.
    const Glyphs* find(const Key& key) const;
    // Keeps a copy of the key's text and glyphs, and the face alive with them.
    const Glyphs& insert(const Key& key, const std::shared_ptr<FontFace>& face, std::span<const Glyph> glyphs);

    // Runs shaped, and runs answered from the cache.
    qint64 shapedRuns() const { return shaped_; }
    qint64 reusedRuns() const { return reused_; }

    // About what the entries hold. Past `budget` bytes they are all let go, so a section of
    // ever new words never grows the cache without end; glyphs found earlier must not be
    // in use then (a paragraph trims before it shapes). Entries let go are freed a batch
    // per call: freeing a megabyte of small entries at once holds the layout for
    // milliseconds.
    qint64 bytes() const { return bytes_; }
    void trim(qint64 budget = defaultBudget);
    static constexpr qint64 defaultBudget = 1 << 20;
    static constexpr size_t freedPerTrim = 512;
    // Entries let go of and not yet freed.
    size_t retiredEntries() const;

private:
    struct StoredKey {
        const FontFace* face;
        quint32 script;
        bool rtl;
        bool spaced;
        const void* language;
        // Before, text and after in one string: a short word needs no allocation of its own.
        std::u16string units;
        int beforeSize;
        int textSize;
        QStringView before() const { return QStringView(units.data(), beforeSize); }
        QStringView text() const { return QStringView(units.data() + beforeSize, textSize); }
        QStringView after() const
        {
            return QStringView(units.data() + beforeSize + textSize, qsizetype(units.size()) - beforeSize - textSize);
        }
    };
    // Looked up by the caller's views: a lookup copies nothing and makes no string.
    struct Hash {
        using is_transparent = void;
        size_t operator()(const StoredKey& key) const;
        size_t operator()(const Key& key) const;
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(const StoredKey& a, const StoredKey& b) const;
        bool operator()(const Key& a, const StoredKey& b) const;
        bool operator()(const StoredKey& a, const Key& b) const { return (*this)(b, a); }
    };

    using Entries = std::unordered_map<StoredKey, Glyphs, Hash, Equal>;
    Entries entries_;
    std::vector<Entries> retired_;
    std::unordered_set<std::shared_ptr<FontFace>> faces_;
    mutable qint64 reused_ = 0;
    qint64 shaped_ = 0;
    qint64 bytes_ = 0;
};
