#include "reader_core/src/layout/paragraph/system_fonts.h"

#include "platform/application_singleton.h"
#include "platform/tarvo_error.h"
#include "platform/worker_thread.h"

#include <fontconfig/fontconfig.h>
#include <hb.h>
#include <unicode/uchar.h>

#include <QFile>
#include <QMutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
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

constexpr int kPreparedWeight = 400;
// The character whose face the preparation opens: the CJK face of most CJK text, which
// takes about 10 ms to open.
constexpr char32_t kPreparedCharacter = U'\u4E00';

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

    static std::shared_ptr<const FallbackIndex> build(FcConfig* config)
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
        static const Answer none;
        const auto page = index.pages.constFind(quint32(codePoint) >> 8);
        if (page == index.pages.constEnd()) {
            return none;
        }
        QByteArray having;
        for (const int font : *page) {
            if (eligible[size_t(font)] && FcCharSetHasChar(index.charsets[size_t(font)], FcChar32(codePoint))) {
                having.append(reinterpret_cast<const char*>(&font), sizeof font);
            }
        }
        if (having.isEmpty()) {
            return none;
        }
        auto found = answers.constFind(having);
        if (found != answers.constEnd()) {
            return *found;
        }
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
        return *answers.insert(having, answer);
    }
};

namespace detail {

// What a preparation hands over: its own configuration, the fallback index and the style
// of regular text. fontconfig frees them from any thread, so whichever side lets go last
// frees them.
struct PreparedSystemFonts {
    FcConfig* config = nullptr;
    std::shared_ptr<const SystemFonts::FallbackIndex> index;
    std::shared_ptr<SystemFonts::FallbackStyle> regular;
    QString faceKey;
    std::shared_ptr<FontFace> face;  // regular text's fallback for kPreparedCharacter

    ~PreparedSystemFonts()
    {
        regular.reset();
        index.reset();
        if (config) {
            FcConfigDestroy(config);
        }
    }
};

}  // namespace detail

Q_DECLARE_METATYPE(std::shared_ptr<detail::PreparedSystemFonts>)

namespace {

void prepareSystemFontsEntry(WorkerPort& port, const WorkerMessage&)
{
    auto prepared = std::make_shared<detail::PreparedSystemFonts>();
    prepared->config = FcInitLoadConfigAndFonts();
    if (!prepared->config) {
        return;
    }
    // Reading every font's character set also brings fontconfig's caches into memory for
    // the family lookups that follow.
    prepared->index = SystemFonts::FallbackIndex::build(prepared->config);
    prepared->regular = SystemFonts::FallbackStyle::build(prepared->config, *prepared->index, kPreparedWeight, false, false);
    const auto& answer = prepared->regular->answerFor(prepared->config, *prepared->index, kPreparedCharacter);
    if (!answer.path.isEmpty()) {
        const QByteArray bytes = mappedFontFile(answer.path);
        try {
            prepared->face = bytes.isEmpty() ? nullptr : FontFace::fromData(bytes, answer.index & 0xFFFF);
            prepared->faceKey = fontFileKey(answer.path, answer.index & 0xFFFF);
            if (prepared->face) {
                // HarfBuzz loads the face's character map and layout tables at its first
                // shaping; it may do so on any thread, and does it here.
                static const char32_t sample[] = U"\u4E00\u4E8C\u3002\u300C\u3042\u30A2";
                hb_buffer_t* buffer = hb_buffer_create();
                hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(sample), -1, 0, -1);
                hb_buffer_guess_segment_properties(buffer);
                hb_shape(prepared->face->shapingFont(), buffer, nullptr, 0);
                hb_buffer_destroy(buffer);
            }
        } catch (const FormatError&) {
            prepared->face = nullptr;
        }
    }
    port.send(QVariant::fromValue(std::move(prepared)));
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
    if (config_ || worker_ || !QCoreApplication::instance()) {
        return;
    }
    worker_ = WorkerThread::start(&prepareSystemFontsEntry, QStringLiteral("system-fonts"));
    WorkerThread* worker = worker_.get();
    // Both arrive inside the worker handle's own signal: it is let go of later, not here.
    const auto letGo = [this, worker]() {
        if (worker_.get() == worker) {
            worker_->abandon();
            worker_.release()->deleteLater();
        }
    };
    QObject::connect(worker, &WorkerThread::messageReceived, worker, [this, letGo](const QVariant& message) {
        letGo();
        const auto prepared = message.value<std::shared_ptr<detail::PreparedSystemFonts>>();
        if (!prepared || !prepared->config || config_) {
            return;
        }
        config_ = std::exchange(prepared->config, nullptr);
        configFile_.clear();
        fallbackIndex_ = std::move(prepared->index);
        if (prepared->face && !files_.contains(prepared->faceKey)) {
            files_.insert(prepared->faceKey, std::move(prepared->face));
        }
        fallbackStyles_.insert(fallbackStyleKey(kPreparedWeight, false, false), std::move(prepared->regular));
    });
    QObject::connect(worker, &WorkerThread::finished, worker, letGo);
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

void SystemFonts::dropPreparation()
{
    if (auto worker = std::move(worker_)) {
        worker->abandon();  // destroyed at once; its answer, should it come, is dropped
    }
}

_FcConfig* SystemFonts::config()
{
    if (!config_) {
        // Not waited for: this thread loads its own, as fast as waiting for the rest would be.
        dropPreparation();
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
    std::shared_ptr<FontFace> face;
    const QByteArray bytes = mappedFontFile(path);
    if (!bytes.isEmpty()) {
        try {
            face = FontFace::fromData(bytes, index);
        } catch (const FormatError&) {
            face = nullptr;
        }
    }
    files_.insert(key, face);
    return face;
}

std::shared_ptr<FontFace> SystemFonts::matched(void* patternPointer)
{
    auto* pattern = static_cast<FcPattern*>(patternPointer);
    FcConfigSubstitute(config(), pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config(), pattern, &result);
    std::shared_ptr<FontFace> face;
    if (match) {
        QString path;
        int index = 0;
        if (fontFileOf(match, path, index)) {
            face = file(path, index & 0xFFFF);
        }
        FcPatternDestroy(match);
    }
    return face;
}

SystemFonts::FallbackStyle& SystemFonts::fallbackStyle(int weight, bool italic, bool emoji)
{
    if (!fallbackIndex_) {
        fallbackIndex_ = FallbackIndex::build(config());
    }
    const quint32 key = fallbackStyleKey(weight, italic, emoji);
    auto found = fallbackStyles_.find(key);
    if (found == fallbackStyles_.end()) {
        found = fallbackStyles_.insert(key, FallbackStyle::build(config(), *fallbackIndex_, weight, italic, emoji));
    }
    return **found;
}

std::shared_ptr<FontFace> SystemFonts::family(const QString& name, int weight, bool italic)
{
    const QString key = name.toLower() + u'/' + QString::number(weight) + (italic ? QStringLiteral("i") : QStringLiteral("n"));
    auto found = families_.constFind(key);
    if (found != families_.constEnd()) {
        return *found;
    }
    FcPattern* pattern = FcPatternCreate();
    const QByteArray utf8 = name.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(utf8.constData()));
    FcPatternAddInteger(pattern, FC_WEIGHT, fcWeight(weight));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    std::shared_ptr<FontFace> face = matched(pattern);
    FcPatternDestroy(pattern);
    // fontconfig always answers; a face of another family is not the one asked for.
    if (face && !isGeneric(name) && face->familyName().compare(name, Qt::CaseInsensitive) != 0) {
        face = nullptr;
    }
    families_.insert(key, face);
    return face;
}

std::shared_ptr<FontFace> SystemFonts::fallback(char32_t codePoint, int weight, bool italic, bool colour)
{
    const bool emoji = colour || u_hasBinaryProperty(UChar32(codePoint), UCHAR_EMOJI_PRESENTATION);
    const quint64 key = (quint64(codePoint) << 16) | (emoji ? 0x8000 : 0) | (quint64(weight & 0x3FFF) << 1) | (italic ? 1 : 0);
    auto found = fallbacks_.constFind(key);
    if (found != fallbacks_.constEnd()) {
        return *found;
    }
    FallbackStyle& style = fallbackStyle(weight, italic, emoji);
    const FallbackStyle::Answer& answer = style.answerFor(config(), *fallbackIndex_, codePoint);
    std::shared_ptr<FontFace> face = answer.path.isEmpty() ? nullptr : file(answer.path, answer.index & 0xFFFF);
    if (face && !face->covers(codePoint)) {
        face = nullptr;
    }
    fallbacks_.insert(key, face);
    return face;
}
