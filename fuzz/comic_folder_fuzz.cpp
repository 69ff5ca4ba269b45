// Any bytes as the files that order a comic folder: the input is cut at 0x1E bytes into
// ComicInfo.xml, the stored order file, an OPF package and two linked HTML pages, written
// beside a few images (one in a subfolder); then the folder is sorted, its stored order
// loaded and its HTML navigation followed, as opening a comic folder does.
#include "app/service/archive/comic_file_sorter.h"
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"

#include <QDir>

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("comic"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/sub"));
    for (const char* image : {"001.jpg", "002.png", "010.webp", "cover.jpg", "sub/003.jpg"}) {
        write(folder + QLatin1Char('/') + QLatin1String(image), QByteArray("\xff\xd8\xff", 3));
    }
    const QList<QByteArray> parts = fuzz::parts(data, size);
    static const char* names[] = {"ComicInfo.xml", ComicFileSorter::indexFileName, "book.opf", "index.html", "page2.html"};
    for (int i = 0; i < parts.size() && i < 5; ++i) {
        write(folder + QLatin1Char('/') + QLatin1String(names[i]), parts[i]);
    }
    try {
        const QVariantList tree = ComicFileSorter::sortedDirectoryContentsSync(folder);
        ComicFileSorter::flattenImagePaths(tree);
        ComicFileSorter::findFirstImagePath(tree);
        ComicFileSorter::loadImagePathIndexSync(folder);
        ComicFileSorter::orderFromHtmlNavigationSync(folder);
    } catch (const TarvoError&) {
    }
    return 0;
}
