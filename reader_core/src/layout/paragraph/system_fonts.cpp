#include "reader_core/src/layout/paragraph/system_fonts.h"

#include "platform/application_singleton.h"
#include "platform/tarvo_error.h"
#include "platform/worker_thread.h"
#include "reader_core/src/layout/paragraph/break_iterators.h"
#include "reader_core/src/layout/paragraph/line_breaker.h"

#include <fontconfig/fontconfig.h>
#include <hb.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <QFile>
#include <QMutex>
#include <QSet>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

constexpr qint64 maxSystemFontBytes = qint64(256) * 1024 * 1024;

// A system font file as a view of a read-only mapping, empty when it cannot be mapped.
// Mappings are never undone: faces, and the painting fonts made from them, point into
// them and may outlive every cache here. There is one per font file the process uses, and
// what is not touched costs nothing; FreeType, too, reads a font file by mapping it.
QByteArray mappedFontFile(const QString& path)
{
    static QMutex lock;
    static QHash<QString, QByteArray> mapped;
    const QMutexLocker locked(&lock);
    if (auto found = mapped.constFind(path); found != mapped.constEnd()) {
        return *found;
    }
    QByteArray view;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= maxSystemFontBytes) {
            void* map = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
                view = QByteArray::fromRawData(static_cast<const char*>(map), qsizetype(info.st_size));
            }
        }
        ::close(fd);
    }
    if (!view.isEmpty()) {
        mapped.insert(path, view);
    }
    return view;
}

int fcWeight(int cssWeight)
{
    return FcWeightFromOpenType(cssWeight);
}

// The pattern of a fallback lookup before its character is added.
FcPattern* fallbackPattern(int weight, bool italic, bool emoji)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddInteger(pattern, FC_WEIGHT, fcWeight(weight));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (emoji) {
        FcPatternAddBool(pattern, FC_COLOR, FcTrue);
    }
    return pattern;
}

// What a font costs on the yes-or-no elements fontconfig weighs above the character set,
// most weighty first: 1 for each the pattern wants the other value of; nothing where the
// pattern does not care or the font does not say.
std::array<int, 3> aboveCharsetCosts(const FcPattern* pattern, const FcPattern* font)
{
    std::array<int, 3> costs{};
    const char* objects[] = {FC_VARIABLE, FC_SCALABLE, FC_COLOR};
    for (size_t i = 0; i < costs.size(); ++i) {
        FcBool wanted = FcFalse;
        FcBool has = FcFalse;
        if (FcPatternGetBool(pattern, objects[i], 0, &wanted) == FcResultMatch
            && FcPatternGetBool(font, objects[i], 0, &has) == FcResultMatch) {
            costs[i] = (wanted ^ has) == 1 ? 1 : 0;
        }
    }
    return costs;
}

// The file and face index fontconfig gave.
bool fontFileOf(const FcPattern* font, QString& path, int& index)
{
    FcChar8* file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) {
        return false;
    }
    path = QFile::decodeName(reinterpret_cast<const char*>(file));
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    return true;
}

QString fontFileKey(const QString& path, int index)
{
    return path + u'#' + QString::number(index);
}

QString familyKey(const QString& name, int weight, bool italic)
{
    return name.toLower() + u'/' + QString::number(weight) + (italic ? QStringLiteral("i") : QStringLiteral("n"));
}

// A face of a mapped system font file, or none when it cannot be mapped or read.
std::shared_ptr<FontFace> openMappedFace(const QString& path, int index)
{
    const QByteArray bytes = mappedFontFile(path);
    if (bytes.isEmpty()) {
        return nullptr;
    }
    try {
        return FontFace::fromData(bytes, index);
    } catch (const FormatError&) {
        return nullptr;
    }
}

// fontconfig's match for a family and style: its file and face index, false for none.
bool matchFamily(FcConfig* config, const QString& name, int weight, bool italic, QString& path, int& index)
{
    FcPattern* pattern = FcPatternCreate();
    const QByteArray utf8 = name.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(utf8.constData()));
    FcPatternAddInteger(pattern, FC_WEIGHT, fcWeight(weight));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    bool found = false;
    if (match) {
        found = fontFileOf(match, path, index);
        index &= 0xFFFF;
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return found;
}

// What the preparation looks up, so that the first page of a book, CJK or vertical
// included, finds it done: the generic families at the weights of body text and headings
// (every text falls back to sans-serif), and the fallbacks of the characters of CJK text
// (ideographs, kana, hangul, their punctuation and full-width forms), whose faces it opens.
constexpr int kPreparedWeights[] = {400, 700};
const char16_t* const kPreparedFamilies[] = {u"sans-serif", u"serif"};
// The characters of these blocks, whose fallbacks the preparation works out one by one
// (punctuation, kana and full-width forms bring several sets of fonts having them; the
// ideographs and hangul are most of a CJK page's new characters).
struct PreparedRange {
    char32_t first;
    char32_t last;
};
constexpr PreparedRange kPreparedRanges[] = {
    {0x2000, 0x206F},  // general punctuation: dashes, quotes, reference marks
    {0x3000, 0x30FF},  // CJK punctuation, hiragana, katakana
    {0x31F0, 0x32FF},  // katakana extensions, enclosed letters
    {0x4E00, 0x9FFF},  // unified ideographs
    {0xAC00, 0xD7A3},  // hangul syllables
    {0xFF00, 0xFFEF},  // full-width and half-width forms
};

bool inPreparedRange(quint32 page)
{
    return std::any_of(std::begin(kPreparedRanges), std::end(kPreparedRanges), [page](const PreparedRange& range) {
        return page >= (range.first >> 8) && page <= (range.last >> 8);
    });
}

quint32 fallbackStyleKey(int weight, bool italic, bool emoji)
{
    return (quint32(weight & 0xFFFF) << 2) | (emoji ? 2u : 0u) | (italic ? 1u : 0u);
}

bool isGeneric(const QString& name)
{
    const QString lower = name.toLower();
    return lower == u"serif" || lower == u"sans-serif" || lower == u"sans" || lower == u"monospace";
}

}  // namespace

// The fallback for a character is fontconfig's own match for it, made cheaply. A match weighs
// every font of the machine against the pattern, hundreds of them, and a CJK page brings
// hundreds of new characters. But the character set is weighed before the family, language
// and style, so the match is the best of the fonts that have the character, and which those
// are decides it: one match per set of such fonts, not per character. The index finds them
// by the character's 256-character page.
struct SystemFonts::FallbackIndex {
    std::vector<const FcPattern*> fonts;  // the configuration's own, which outlives the index
    std::vector<const FcCharSet*> charsets;
    QHash<quint32, std::vector<int>> pages;

    // Which characters of a page each of its fonts has (in the order of `pages`), for the
    // pages of the prepared blocks: the preparation reads many characters of each.
    using PageMap = std::array<FcChar32, FC_CHARSET_MAP_SIZE>;
    using PreparedMaps = QHash<quint32, std::vector<PageMap>>;

    static std::shared_ptr<const FallbackIndex> build(FcConfig* config, PreparedMaps* maps = nullptr)
    {
        auto index = std::make_shared<FallbackIndex>();
        for (const FcSetName set : {FcSetSystem, FcSetApplication}) {
            const FcFontSet* fonts = FcConfigGetFonts(config, set);
            for (int i = 0; fonts && i < fonts->nfont; ++i) {
                FcCharSet* charset = nullptr;
                if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch) {
                    continue;
                }
                const int font = int(index->fonts.size());
                index->fonts.push_back(fonts->fonts[i]);
                index->charsets.push_back(charset);
                FcChar32 map[FC_CHARSET_MAP_SIZE];
                FcChar32 next = 0;
                for (FcChar32 page = FcCharSetFirstPage(charset, map, &next); page != FC_CHARSET_DONE;
                     page = FcCharSetNextPage(charset, map, &next)) {
                    index->pages[page >> 8].push_back(font);
                    if (maps && inPreparedRange(page >> 8)) {
                        PageMap copy;
                        std::copy(std::begin(map), std::end(map), copy.begin());
                        (*maps)[page >> 8].push_back(copy);
                    }
                }
            }
        }
        return index;
    }
};

// One style of fallback (weight, slant, colour): its pattern, the fonts a match may give,
// and the match for each set of fonts that have a character.
struct SystemFonts::FallbackStyle {
    struct Answer {
        QString path;  // empty: none
        int index = 0;
    };
    FcPattern* pattern = nullptr;  // substituted, without a character
    // Only fonts that tie with the best above the character set: a match never gives
    // another, even when the best lacks the character.
    std::vector<bool> eligible;
    QHash<QByteArray, Answer> answers;
    int matches = 0;  // fontconfig matches made for the answers

    FallbackStyle() = default;
    FallbackStyle(const FallbackStyle&) = delete;
    FallbackStyle& operator=(const FallbackStyle&) = delete;
    ~FallbackStyle()
    {
        if (pattern) {
            FcPatternDestroy(pattern);
        }
    }

    static std::shared_ptr<FallbackStyle> build(FcConfig* config, const FallbackIndex& index, int weight, bool italic,
                                                bool emoji)
    {
        auto style = std::make_shared<FallbackStyle>();
        style->pattern = fallbackPattern(weight, italic, emoji);
        FcConfigSubstitute(config, style->pattern, FcMatchPattern);
        FcDefaultSubstitute(style->pattern);
        std::vector<std::array<int, 3>> costs;
        costs.reserve(index.fonts.size());
        for (const FcPattern* font : index.fonts) {
            costs.push_back(aboveCharsetCosts(style->pattern, font));
        }
        const auto best = std::min_element(costs.begin(), costs.end());
        for (const auto& cost : costs) {
            style->eligible.push_back(best != costs.end() && cost == *best);
        }
        return style;
    }

    const Answer& answerFor(FcConfig* config, const FallbackIndex& index, char32_t codePoint)
    {
        return answerForSet(config, index, havingFor(index, codePoint));
    }

    // The eligible fonts that have the character, the key of its answer.
    QByteArray havingFor(const FallbackIndex& index, char32_t codePoint) const
    {
        QByteArray having;
        const auto page = index.pages.constFind(quint32(codePoint) >> 8);
        if (page == index.pages.constEnd()) {
            return having;
        }
        for (const int font : *page) {
            if (eligible[size_t(font)] && FcCharSetHasChar(index.charsets[size_t(font)], FcChar32(codePoint))) {
                having.append(reinterpret_cast<const char*>(&font), sizeof font);
            }
        }
        return having;
    }

    // fontconfig's match among the fonts of `having`, touching nothing of this style but
    // its pattern: safe on another thread while this one reads the style.
    Answer matchSet(FcConfig* config, const FallbackIndex& index, const QByteArray& having) const
    {
        // They all have the character, so the pattern needs none to weigh them as a match would.
        FcFontSet* candidates = FcFontSetCreate();
        for (qsizetype at = 0; at < having.size(); at += qsizetype(sizeof(int))) {
            int font = 0;
            std::memcpy(&font, having.constData() + at, sizeof font);
            auto* candidate = const_cast<FcPattern*>(index.fonts[size_t(font)]);
            FcPatternReference(candidate);
            FcFontSetAdd(candidates, candidate);
        }
        Answer answer;
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontSetMatch(config, &candidates, 1, pattern, &result)) {
            fontFileOf(match, answer.path, answer.index);
            FcPatternDestroy(match);
        }
        FcFontSetDestroy(candidates);
        return answer;
    }

    // The answer for the eligible fonts having a character, in the order of its page.
    const Answer& answerForSet(FcConfig* config, const FallbackIndex& index, const QByteArray& having)
    {
        static const Answer none;
        if (having.isEmpty()) {
            return none;
        }
        auto found = answers.constFind(having);
        if (found != answers.constEnd()) {
            return *found;
        }
        ++matches;
        return *answers.insert(having, matchSet(config, index, having));
    }

    // The fallbacks of the prepared blocks' characters, worked out by the preparation:
    // for each character 1 + its face's place in `preparedFaces`, 0 for none, kUnprepared
    // where it ran out of places.
    static constexpr quint8 kUnprepared = 255;
    struct PreparedBlock {
        char32_t first = 0;
        std::vector<quint8> faces;
    };
    std::vector<PreparedBlock> preparedBlocks;
    std::vector<std::shared_ptr<FontFace>> preparedFaces;

    // The prepared answer: false when the character lies outside the blocks.
    bool preparedFallback(char32_t codePoint, std::shared_ptr<FontFace>& face) const
    {
        for (const PreparedBlock& block : preparedBlocks) {
            if (codePoint >= block.first && codePoint - block.first < block.faces.size()) {
                const quint8 at = block.faces[codePoint - block.first];
                face = at == 0 || at == kUnprepared ? nullptr : preparedFaces[at - 1];
                return at != kUnprepared;
            }
        }
        return false;
    }
};

namespace detail {

// What a preparation hands over: its own configuration, the fallback index, the styles,
// families and faces it looked up. fontconfig frees them from any thread, so whichever
// side lets go last frees them.
struct PreparedSystemFonts {
    FcConfig* config = nullptr;
    std::shared_ptr<const SystemFonts::FallbackIndex> index;
    std::vector<std::pair<quint32, std::shared_ptr<SystemFonts::FallbackStyle>>> styles;
    std::vector<std::pair<QString, QString>> families;  // family key, face key (empty: none)
    QHash<QString, std::shared_ptr<FontFace>> files;

    ~PreparedSystemFonts()
    {
        styles.clear();
        index.reset();
        if (config) {
            FcConfigDestroy(config);
        }
    }
};

// Between the preparing thread and the UI thread: the answer, once there. A lookup that
// needs fontconfig before the message with it arrives waits here instead of loading a
// configuration of its own beside the worker's.
struct SystemFontsPreparation {
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    std::shared_ptr<PreparedSystemFonts> prepared;

    void finish(std::shared_ptr<PreparedSystemFonts> result)
    {
        {
            const std::lock_guard<std::mutex> locked(lock);
            prepared = std::move(result);
            done = true;
        }
        answered.notify_all();
    }

    std::shared_ptr<PreparedSystemFonts> wait()
    {
        std::unique_lock<std::mutex> locked(lock);
        answered.wait(locked, [this] { return done; });
        return std::exchange(prepared, nullptr);
    }
};

}  // namespace detail

namespace {

constexpr char32_t kSampleCharacter = U'\u4E00';

void shapeWith(const FontFace& face, const char32_t* text, hb_direction_t direction, hb_script_t script)
{
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text), -1, 0, -1);
    hb_buffer_set_direction(buffer, direction);
    hb_buffer_set_script(buffer, script);
    hb_buffer_set_language(buffer, hb_language_get_default());
    hb_shape(face.shapingFont(), buffer, nullptr, 0);
    hb_buffer_destroy(buffer);
}

// The face is shaped with each script a page gives its runs as the paragraphs shape them
// (across, the default language, no features), and once down, so that HarfBuzz loads the
// character map and the layout and vertical tables and makes its shaping plans here, not
// at the first page: it may do so on any thread.
void shapeSample(const FontFace& face, std::initializer_list<hb_script_t> scripts)
{
    face.willShape();
    static const char32_t sample[] = {kSampleCharacter, U'\u4E8C', U'\u3002', U'\u300C', U'\u3042', U'\u30A2', U'\u30FC', U'A', U'1', 0};
    for (const hb_script_t script : scripts) {
        shapeWith(face, sample, HB_DIRECTION_LTR, script);
    }
    shapeWith(face, sample, HB_DIRECTION_TTB, HB_SCRIPT_HAN);
}

constexpr std::initializer_list<hb_script_t> kCjkScripts = {HB_SCRIPT_HAN,    HB_SCRIPT_HIRAGANA, HB_SCRIPT_KATAKANA,
                                                            HB_SCRIPT_HANGUL, HB_SCRIPT_LATIN,    HB_SCRIPT_COMMON};

std::shared_ptr<detail::PreparedSystemFonts> prepareSystemFonts()
{
    auto prepared = std::make_shared<detail::PreparedSystemFonts>();
    prepared->config = FcInitLoadConfigAndFonts();
    if (!prepared->config) {
        return prepared;
    }
    const auto open = [&prepared](const QString& path, int index) {
        const QString key = fontFileKey(path, index);
        if (!prepared->files.contains(key)) {
            prepared->files.insert(key, openMappedFace(path, index));
        }
        return key;
    };
    for (const int weight : kPreparedWeights) {
        for (const char16_t* family : kPreparedFamilies) {
            const QString name = QString::fromUtf16(family);
            QString path;
            int index = 0;
            const bool found = matchFamily(prepared->config, name, weight, false, path, index);
            prepared->families.emplace_back(familyKey(name, weight, false), found ? open(path, index) : QString());
            if (const auto& face = found ? prepared->files.value(fontFileKey(path, index)) : nullptr) {
                // A space, digit or Latin letter inside CJK text takes the script of its
                // run and stays with the book's face, which then needs a plan for that script.
                shapeSample(*face, kCjkScripts);
            }
        }
    }
    // Reading every font's character set also brings fontconfig's caches into memory.
    SystemFonts::FallbackIndex::PreparedMaps maps;
    prepared->index = SystemFonts::FallbackIndex::build(prepared->config, &maps);
    const SystemFonts::FallbackIndex& fonts = *prepared->index;
    for (const int weight : kPreparedWeights) {
        auto style = SystemFonts::FallbackStyle::build(prepared->config, fonts, weight, false, false);
        QHash<const FontFace*, quint8> places;
        // The face of the fonts having a character, by which of its page's fonts have it.
        QHash<quint64, std::shared_ptr<FontFace>> bySet;
        const auto faceOf = [&](const QByteArray& having) {
            const auto& answer = style->answerForSet(prepared->config, fonts, having);
            if (answer.path.isEmpty()) {
                return std::shared_ptr<FontFace>();
            }
            const QString key = fontFileKey(answer.path, answer.index & 0xFFFF);
            if (!prepared->files.contains(key)) {
                open(answer.path, answer.index & 0xFFFF);
                if (const auto& face = prepared->files.value(key); face && face->covers(kSampleCharacter)) {
                    shapeSample(*face, kCjkScripts);
                }
            }
            return prepared->files.value(key);
        };
        for (const PreparedRange& range : kPreparedRanges) {
            SystemFonts::FallbackStyle::PreparedBlock block;
            block.first = range.first;
            block.faces.assign(range.last - range.first + 1, 0);
            for (char32_t character = range.first; character <= range.last; ++character) {
                const quint32 page = quint32(character) >> 8;
                const auto pageFonts = fonts.pages.constFind(page);
                const auto pageMaps = maps.constFind(page);
                if (pageFonts == fonts.pages.constEnd() || pageMaps == maps.constEnd()) {
                    continue;
                }
                if ((character & 0xFF) == 0 || character == range.first) {
                    bySet.clear();
                }
                const unsigned bit = character & 0xFF;
                const auto has = [&](size_t at) {
                    return style->eligible[size_t((*pageFonts)[at])] && ((*pageMaps)[at][bit >> 5] >> (bit & 31) & 1);
                };
                const auto having = [&] {
                    QByteArray out;
                    for (size_t at = 0; at < pageFonts->size(); ++at) {
                        if (has(at)) {
                            out.append(reinterpret_cast<const char*>(&(*pageFonts)[at]), sizeof(int));
                        }
                    }
                    return out;
                };
                std::shared_ptr<FontFace> face;
                if (pageFonts->size() <= 64) {
                    quint64 mask = 0;
                    for (size_t at = 0; at < pageFonts->size(); ++at) {
                        mask |= has(at) ? quint64(1) << at : 0;
                    }
                    auto known = bySet.constFind(mask);
                    face = known != bySet.constEnd() ? *known : *bySet.insert(mask, faceOf(having()));
                } else {
                    face = faceOf(having());
                }
                if (!face || !face->covers(character)) {
                    continue;
                }
                auto slot = places.constFind(face.get());
                if (slot == places.constEnd()) {
                    if (style->preparedFaces.size() >= SystemFonts::FallbackStyle::kUnprepared - 1) {
                        block.faces[character - range.first] = SystemFonts::FallbackStyle::kUnprepared;
                        continue;
                    }
                    style->preparedFaces.push_back(face);
                    slot = places.insert(face.get(), quint8(style->preparedFaces.size()));
                }
                block.faces[character - range.first] = *slot;
            }
            style->preparedBlocks.push_back(std::move(block));
        }
        prepared->styles.emplace_back(fallbackStyleKey(weight, false, false), std::move(style));
    }
    // ICU's line and grapheme iterators are built once per process, here; the thread that
    // lays a book out then only copies them.
    const detail::LineBreaker lines(QStringLiteral("\u6F22\u5B57\u3001\u304B\u306A\u3002 Text"));
    detail::characterIterator();
    return prepared;
}

}  // namespace

SystemFonts& SystemFonts::instance()
{
    return applicationSingleton<SystemFonts>();
}

SystemFonts::~SystemFonts()
{
    forgetConfiguration();
}

void SystemFonts::prepareInBackground()
{
    if (config_ || preparation_ || !QCoreApplication::instance()) {
        return;
    }
    auto preparation = std::make_shared<detail::SystemFontsPreparation>();
    preparation_ = preparation;
    worker_ = WorkerThread::start(
        [preparation](WorkerPort& port, const WorkerMessage&) {
            std::shared_ptr<detail::PreparedSystemFonts> prepared;
            try {
                prepared = prepareSystemFonts();
            } catch (...) {
                prepared = nullptr;  // the UI thread then loads the configuration itself
            }
            preparation->finish(std::move(prepared));
            // ICU loads its emoji tables on the first question about one, tens of
            // milliseconds the first shaped emoji would otherwise spend on the UI thread.
            u_hasBinaryProperty(UChar32(0x1F600), UCHAR_EMOJI);
            port.send(QVariant());
        },
        QStringLiteral("system-fonts"));
    WorkerThread* worker = worker_.get();
    // Both arrive inside the worker handle's own signal, so it is let go of later.
    const auto take = [this, preparation]() {
        if (preparation_ == preparation) {
            adoptPreparation();
        }
    };
    QObject::connect(worker, &WorkerThread::messageReceived, worker, take);
    QObject::connect(worker, &WorkerThread::finished, worker, take);
}

void SystemFonts::forgetConfiguration()
{
    dropPreparation();
    clearLookups();
    if (config_) {
        FcConfigDestroy(std::exchange(config_, nullptr));
    }
    configFile_.clear();
}

std::shared_ptr<detail::PreparedSystemFonts> SystemFonts::waitForPreparation()
{
    std::shared_ptr<detail::SystemFontsPreparation> preparation = std::move(preparation_);
    if (!preparation) {
        return nullptr;
    }
    std::shared_ptr<detail::PreparedSystemFonts> prepared = preparation->wait();
    if (auto worker = std::move(worker_)) {
        // Possibly inside the handle's own signal: deleted later, not here.
        worker->abandon();
        worker.release()->deleteLater();
    }
    return prepared;
}

void SystemFonts::dropPreparation()
{
    // Waited for, so that fontconfig never loads two configurations at once. Never called
    // from the handle's own signal, so the handle goes at once (also at exit, when nothing
    // deleted later is deleted any more).
    std::unique_ptr<WorkerThread> worker = std::move(worker_);
    waitForPreparation();
    if (worker) {
        worker->abandon();
    }
}

void SystemFonts::adoptPreparation()
{
    const std::shared_ptr<detail::PreparedSystemFonts> prepared = waitForPreparation();
    if (!prepared || !prepared->config || config_) {
        return;
    }
    config_ = std::exchange(prepared->config, nullptr);
    configFile_.clear();
    fallbackIndex_ = std::move(prepared->index);
    // A file this thread opened already keeps its face, so the prepared answers take it.
    QHash<const FontFace*, std::shared_ptr<FontFace>> ownFaces;
    for (auto it = prepared->files.cbegin(); it != prepared->files.cend(); ++it) {
        if (auto own = files_.constFind(it.key()); own == files_.constEnd()) {
            files_.insert(it.key(), it.value());
        } else if (*own != it.value()) {
            ownFaces.insert(it.value().get(), *own);
        }
    }
    for (const auto& [key, fileKey] : prepared->families) {
        std::shared_ptr<FontFace> face = fileKey.isEmpty() ? nullptr : files_.value(fileKey);
        families_.insert(key, std::move(face));
    }
    for (auto& [key, style] : prepared->styles) {
        for (std::shared_ptr<FontFace>& face : style->preparedFaces) {
            face = ownFaces.value(face.get(), face);
        }
        fallbackStyles_.insert(key, std::move(style));
    }
}

_FcConfig* SystemFonts::config()
{
    if (!config_) {
        // A preparation on its way is waited for: it has done part of the work already.
        adoptPreparation();
    }
    if (!config_) {
        ++fontconfigCalls_;
        config_ = FcInitLoadConfigAndFonts();
    }
    return config_;
}

bool SystemFonts::useConfigFile(const QString& path)
{
    dropPreparation();
    FcConfig* config = FcConfigCreate();
    const QByteArray file = QFile::encodeName(path);
    if (!FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file.constData()), FcTrue)
        || !FcConfigBuildFonts(config)) {
        FcConfigDestroy(config);
        return false;
    }
    clearLookups();
    if (config_) {
        FcConfigDestroy(config_);
    }
    config_ = config;
    configFile_ = path;
    return true;
}

bool SystemFonts::refreshIfChanged()
{
    if (!config_ || FcConfigUptoDate(config_)) {
        return false;
    }
    const QString file = configFile_;
    if (file.isEmpty() || !useConfigFile(file)) {
        clearLookups();
        FcConfigDestroy(config_);
        config_ = nullptr;
        configFile_.clear();
    }
    clearLookups();
    return true;
}

void SystemFonts::clearLookups()
{
    families_.clear();
    fallbacks_.clear();
    fallbackStyles_.clear();
    fallbackIndex_.reset();
    ++generation_;
}

std::shared_ptr<FontFace> SystemFonts::file(const QString& path, int index)
{
    const QString key = fontFileKey(path, index);
    auto found = files_.constFind(key);
    if (found != files_.constEnd()) {
        return *found;
    }
    // Mapped, never read whole: a CJK collection is 20 MB, and this runs on the UI thread.
    ++filesOpened_;
    std::shared_ptr<FontFace> face = openMappedFace(path, index);
    files_.insert(key, face);
    return face;
}

SystemFonts::FallbackStyle& SystemFonts::fallbackStyle(int weight, bool italic, bool emoji)
{
    if (!fallbackIndex_) {
        FcConfig* const fonts = config();
        if (!fallbackIndex_) {
            ++fontconfigCalls_;
            fallbackIndex_ = FallbackIndex::build(fonts);
        }
    }
    const quint32 key = fallbackStyleKey(weight, italic, emoji);
    auto found = fallbackStyles_.find(key);
    if (found == fallbackStyles_.end()) {
        ++fontconfigCalls_;
        found = fallbackStyles_.insert(key, FallbackStyle::build(config(), *fallbackIndex_, weight, italic, emoji));
    }
    return **found;
}

std::shared_ptr<FontFace> SystemFonts::family(const QString& name, int weight, bool italic)
{
    const QString key = familyKey(name, weight, italic);
    auto found = families_.constFind(key);
    if (found != families_.constEnd()) {
        return *found;
    }
    // Taking a preparation may bring this very family.
    FcConfig* const fonts = config();
    if (found = families_.constFind(key); found != families_.constEnd()) {
        return *found;
    }
    ++fontconfigCalls_;
    QString path;
    int index = 0;
    std::shared_ptr<FontFace> face =
        asFamily(name, matchFamily(fonts, name, weight, italic, path, index) ? file(path, index) : nullptr);
    families_.insert(key, face);
    return face;
}

std::shared_ptr<FontFace> SystemFonts::asFamily(const QString& name, std::shared_ptr<FontFace> face)
{
    // fontconfig always answers; a face of another family is not the one asked for.
    if (face && !isGeneric(name) && face->familyName().compare(name, Qt::CaseInsensitive) != 0) {
        return nullptr;
    }
    return face;
}

bool SystemFonts::knowsFamily(const QString& name, int weight, bool italic) const
{
    return families_.contains(familyKey(name, weight, italic));
}

namespace {

struct BackgroundMatch {
    SystemFonts::FamilyQuery query;
    QString path;
    int index = 0;
    bool found = false;
    std::shared_ptr<FontFace> opened;  // when the file was not open yet
};

} // namespace

QCoro::Task<> SystemFonts::lookUpInBackground(std::vector<FamilyQuery> queries)
{
    std::erase_if(queries, [this](const FamilyQuery& q) { return knowsFamily(q.name, q.weight, q.italic); });
    if (queries.empty()) {
        co_return;
    }
    FcConfig* const fonts = config();
    std::erase_if(queries, [this](const FamilyQuery& q) { return knowsFamily(q.name, q.weight, q.italic); });
    if (queries.empty() || !fonts) {
        co_return;
    }
    const int generation = generation_;
    auto matches = std::make_shared<std::vector<BackgroundMatch>>();
    for (FamilyQuery& query : queries) {
        matches->push_back({std::move(query)});
    }
    // The files already open, read here: the worker opens only the others.
    auto open = std::make_shared<QSet<QString>>();
    for (auto it = files_.cbegin(); it != files_.cend(); ++it) {
        open->insert(it.key());
    }
    // Held for the worker: forgetting the configuration meanwhile must not free it.
    FcConfigReference(fonts);
    WorkerEntry entry = [fonts, matches, open](WorkerPort& port, WorkerMessage) {
        for (BackgroundMatch& match : *matches) {
            match.found = matchFamily(fonts, match.query.name, match.query.weight, match.query.italic, match.path,
                                      match.index);
            if (match.found && !open->contains(fontFileKey(match.path, match.index))) {
                match.opened = openMappedFace(match.path, match.index);
                open->insert(fontFileKey(match.path, match.index));
                // Only a face that answers for its family will shape.
                if (match.opened && asFamily(match.query.name, match.opened)) {
                    detail::prepareToShape(*match.opened, U'A');
                }
            }
        }
        FcConfigDestroy(fonts);
        port.send(true);
    };
    QString name = QStringLiteral("font-match");
    try {
        co_await runWorkerJob(std::move(entry), std::move(name));
    } catch (...) {
        // Left to `family`, which matches here as before.
        co_return;
    }
    if (generation != generation_) {
        co_return;
    }
    for (BackgroundMatch& match : *matches) {
        const QString key = familyKey(match.query.name, match.query.weight, match.query.italic);
        if (families_.contains(key)) {
            continue;
        }
        std::shared_ptr<FontFace> face;
        if (match.found) {
            const QString fileKey = fontFileKey(match.path, match.index);
            if (!files_.contains(fileKey) && match.opened) {
                files_.insert(fileKey, match.opened);
            }
            face = file(match.path, match.index);
        }
        families_.insert(key, asFamily(match.query.name, std::move(face)));
    }
}

namespace {

quint64 fallbackKey(char32_t codePoint, int weight, bool italic, bool emoji)
{
    return (quint64(codePoint) << 16) | (emoji ? 0x8000 : 0) | (quint64(weight & 0x3FFF) << 1) | (italic ? 1 : 0);
}

// One character's fallback worked out on the worker: its set of fonts matched (built there
// first when this thread had no style for it yet) and its file opened.
struct BackgroundFallback {
    quint32 styleKey = 0;
    int weight = 400;
    bool italic = false;
    bool emoji = false;
    char32_t codePoint = 0;                          // 0: `having` known here already
    std::shared_ptr<SystemFonts::FallbackStyle> style;  // none: built on the worker
    QByteArray having;
    bool matched = false;                            // `path` and `index` known here already
    QString path = {};
    int index = 0;
    std::shared_ptr<FontFace> opened = {};           // when the file was not open yet
    char32_t wanted = 0;                             // a character the face is opened for
};

} // namespace

QCoro::Task<> SystemFonts::prepareFallbacksInBackground(std::vector<FallbackQuery> queries)
{
    if (!config_ || queries.empty()) {
        co_return;
    }
    const int generation = generation_;
    auto sets = std::make_shared<std::vector<BackgroundFallback>>();
    QSet<QString> wantedFiles;
    QSet<quint64> seen;
    for (const FallbackQuery& query : queries) {
        const bool emoji = query.colour || u_hasBinaryProperty(UChar32(query.codePoint), UCHAR_EMOJI_PRESENTATION);
        const quint64 key = fallbackKey(query.codePoint, query.weight, query.italic, emoji);
        if (fallbacks_.contains(key) || seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        const quint32 styleKey = fallbackStyleKey(query.weight, query.italic, emoji);
        BackgroundFallback set{styleKey, query.weight, query.italic, emoji};
        set.wanted = query.codePoint;
        const auto style = fallbackIndex_ ? fallbackStyles_.constFind(styleKey) : fallbackStyles_.constEnd();
        if (style == fallbackStyles_.constEnd()) {
            set.codePoint = query.codePoint;
            sets->push_back(std::move(set));
            continue;
        }
        set.style = *style;
        if (std::shared_ptr<FontFace> prepared; set.style->preparedFallback(query.codePoint, prepared)) {
            continue;
        }
        set.having = set.style->havingFor(*fallbackIndex_, query.codePoint);
        if (set.having.isEmpty()) {
            continue;
        }
        if (const auto known = set.style->answers.constFind(set.having); known != set.style->answers.constEnd()) {
            // Matched already: only the file may still be closed.
            const QString fileKey = fontFileKey(known->path, known->index & 0xFFFF);
            if (known->path.isEmpty() || files_.contains(fileKey) || wantedFiles.contains(fileKey)) {
                continue;
            }
            wantedFiles.insert(fileKey);
            set.matched = true;
            set.path = known->path;
            set.index = known->index;
        } else if (std::any_of(sets->begin(), sets->end(), [&](const BackgroundFallback& other) {
                       return other.style == set.style && other.having == set.having;
                   })) {
            continue;
        }
        sets->push_back(std::move(set));
    }
    if (sets->empty()) {
        co_return;
    }
    auto open = std::make_shared<QSet<QString>>();
    for (auto it = files_.cbegin(); it != files_.cend(); ++it) {
        open->insert(it.key());
    }
    auto index = std::make_shared<std::shared_ptr<const FallbackIndex>>(fallbackIndex_);
    FcConfig* const fonts = config_;
    // Held for the worker: forgetting the configuration meanwhile must not free it, nor
    // the index whose patterns belong to it. The worker reads only what never changes once
    // built: the configuration, the index, a style's pattern and eligible fonts.
    FcConfigReference(fonts);
    WorkerEntry entry = [fonts, index, sets, open](WorkerPort& port, WorkerMessage) {
        if (!*index) {
            *index = FallbackIndex::build(fonts);
        }
        QHash<quint32, std::shared_ptr<FallbackStyle>> built;
        for (BackgroundFallback& set : *sets) {
            if (!set.style) {
                std::shared_ptr<FallbackStyle>& style = built[set.styleKey];
                if (!style) {
                    style = FallbackStyle::build(fonts, **index, set.weight, set.italic, set.emoji);
                }
                set.style = style;
                set.having = style->havingFor(**index, set.codePoint);
            }
            if (!set.matched && !set.having.isEmpty()) {
                const FallbackStyle::Answer answer = set.style->matchSet(fonts, **index, set.having);
                set.path = answer.path;
                set.index = answer.index;
            }
            const QString fileKey = fontFileKey(set.path, set.index & 0xFFFF);
            if (!set.path.isEmpty() && !open->contains(fileKey)) {
                set.opened = openMappedFace(set.path, set.index & 0xFFFF);
                open->insert(fileKey);
                if (set.opened && set.opened->covers(set.wanted)) {
                    detail::prepareToShape(*set.opened, set.wanted);
                }
            }
        }
        FcConfigDestroy(fonts);
        port.send(true);
    };
    QString name = QStringLiteral("font-fallback");
    try {
        co_await runWorkerJob(std::move(entry), std::move(name));
    } catch (...) {
        co_return;  // left to `fallback`, which works them out here as before
    }
    if (generation != generation_) {
        co_return;
    }
    for (BackgroundFallback& set : *sets) {
        const QString fileKey = fontFileKey(set.path, set.index & 0xFFFF);
        if (set.opened && !files_.contains(fileKey)) {
            files_.insert(fileKey, std::move(set.opened));
        }
    }
    // Answers count only on the index they were made with: this thread may have built one
    // of its own meanwhile.
    if (!fallbackIndex_) {
        fallbackIndex_ = *index;
    }
    if (fallbackIndex_ != *index) {
        co_return;
    }
    for (BackgroundFallback& set : *sets) {
        auto style = fallbackStyles_.find(set.styleKey);
        if (style == fallbackStyles_.end()) {
            style = fallbackStyles_.insert(set.styleKey, set.style);
        }
        if (!set.matched && !set.having.isEmpty()) {
            (*style)->answers.insert(set.having, FallbackStyle::Answer{set.path, set.index});
        }
    }
}

std::shared_ptr<FontFace> SystemFonts::fallback(char32_t codePoint, int weight, bool italic, bool colour)
{
    const bool emoji = colour || u_hasBinaryProperty(UChar32(codePoint), UCHAR_EMOJI_PRESENTATION);
    const quint64 key = fallbackKey(codePoint, weight, italic, emoji);
    auto found = fallbacks_.constFind(key);
    if (found != fallbacks_.constEnd()) {
        return *found;
    }
    FallbackStyle& style = fallbackStyle(weight, italic, emoji);
    if (std::shared_ptr<FontFace> prepared; style.preparedFallback(codePoint, prepared)) {
        return prepared;
    }
    const int matches = style.matches;
    const FallbackStyle::Answer& answer = style.answerFor(config(), *fallbackIndex_, codePoint);
    fontconfigCalls_ += style.matches - matches;
    std::shared_ptr<FontFace> face = answer.path.isEmpty() ? nullptr : file(answer.path, answer.index & 0xFFFF);
    if (face && !face->covers(codePoint)) {
        face = nullptr;
    }
    fallbacks_.insert(key, face);
    return face;
}

// A face a worker opened (for a layout that can wait, or a book's) is shaped there once
// with a character it is wanted for, in the script of that character's runs: its own, or
// the Latin or common script that a common character takes after Latin text or at a
// paragraph's start. The face's first shaping loads its layout tables with their lookup
// accelerators, its metrics and character map, and makes the plan, a step of up to a
// millisecond that would otherwise fall in a slice of the UI thread. Nothing else shapes
// the face meanwhile: it is handed over after.
void detail::prepareToShape(const FontFace& face, char32_t character)
{
    face.willShape();
    const char32_t sample[] = {character, 0};
    UErrorCode error = U_ZERO_ERROR;
    const UScriptCode own = uscript_getScript(UChar32(character), &error);
    const char* name = U_SUCCESS(error) ? uscript_getShortName(own) : nullptr;
    const hb_script_t script = name ? hb_script_from_string(name, -1) : HB_SCRIPT_COMMON;
    for (const hb_script_t common : {HB_SCRIPT_LATIN, HB_SCRIPT_COMMON}) {
        shapeWith(face, sample, HB_DIRECTION_LTR, common);
    }
    if (script != HB_SCRIPT_LATIN && script != HB_SCRIPT_COMMON && script != HB_SCRIPT_INHERITED
        && script != HB_SCRIPT_UNKNOWN) {
        shapeWith(face, sample, hb_script_get_horizontal_direction(script), script);
    }
}
