#include "reader_core/src/layout/paragraph/system_fonts.h"

#include "platform/application_singleton.h"
#include "platform/tarvo_error.h"

#include <fontconfig/fontconfig.h>
#include <unicode/uchar.h>

#include <QFile>
#include <QMutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool isGeneric(const QString& name)
{
    const QString lower = name.toLower();
    return lower == u"serif" || lower == u"sans-serif" || lower == u"sans" || lower == u"monospace";
}

}  // namespace

SystemFonts& SystemFonts::instance()
{
    return applicationSingleton<SystemFonts>();
}

_FcConfig* SystemFonts::config()
{
    if (!config_) {
        config_ = FcInitLoadConfigAndFonts();
    }
    return config_;
}

bool SystemFonts::useConfigFile(const QString& path)
{
    FcConfig* config = FcConfigCreate();
    const QByteArray file = QFile::encodeName(path);
    if (!FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file.constData()), FcTrue)
        || !FcConfigBuildFonts(config)) {
        FcConfigDestroy(config);
        return false;
    }
    if (config_) {
        FcConfigDestroy(config_);
    }
    config_ = config;
    configFile_ = path;
    clearLookups();
    return true;
}

bool SystemFonts::refreshIfChanged()
{
    if (!config_ || FcConfigUptoDate(config_)) {
        return false;
    }
    const QString file = configFile_;
    if (file.isEmpty() || !useConfigFile(file)) {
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
    ++generation_;
}

std::shared_ptr<FontFace> SystemFonts::file(const QString& path, int index)
{
    const QString key = path + u'#' + QString::number(index);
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
        FcChar8* path = nullptr;
        int index = 0;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            face = file(QFile::decodeName(reinterpret_cast<const char*>(path)), index & 0xFFFF);
        }
        FcPatternDestroy(match);
    }
    return face;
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
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* charset = FcCharSetCreate();
    FcCharSetAddChar(charset, FcChar32(codePoint));
    FcPatternAddCharSet(pattern, FC_CHARSET, charset);
    FcPatternAddInteger(pattern, FC_WEIGHT, fcWeight(weight));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (emoji) {
        FcPatternAddBool(pattern, FC_COLOR, FcTrue);
    }
    std::shared_ptr<FontFace> face = matched(pattern);
    FcCharSetDestroy(charset);
    FcPatternDestroy(pattern);
    if (face && !face->covers(codePoint)) {
        face = nullptr;
    }
    fallbacks_.insert(key, face);
    return face;
}
