#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

// The page order of a comic stored as a folder of images, and the order file that keeps it.
// A folder tree is a list of node maps ("name", "path", "type" "file" or "directory", and
// "children" for folders). The file system work runs on a pool thread; nothing is cached.
//
// Only paths whose canonical form lies inside the comic folder are kept from metadata,
// links and the order file, and folder links are not followed, so a crafted comic cannot
// make the reader open files elsewhere.
class ComicFileSorter {
public:
    static bool isImageFile(const QString& path);
    static bool isCoverFile(const QString& path);
    static int naturalCompare(const QString& a, const QString& b);

    // An empty tree when the folder does not exist; a folder that cannot be listed fails.
    static QCoro::Task<QVariantList> getSortedDirectoryContents(QString folder);
    static QStringList flattenImagePaths(const QVariantList& tree);
    static std::optional<QString> findFirstImagePath(const QVariantList& tree);
    // The images in the order of the folder's HTML pages linked by "next" links, or none.
    static QCoro::Task<std::optional<QStringList>> getOrderFromHtmlNavigation(QString folder);

    // Writes ".tarvo_comic_image_index.json"; never fails. `sourceRoot` is the folder the
    // paths were taken in when that folder has since become `comicFolder`.
    static QCoro::Task<> saveImagePathIndex(QString comicFolder, QStringList imagePaths,
                                            std::optional<QString> sourceRoot = std::nullopt);
    // The stored order as absolute paths, or none when the file is missing or unusable.
    static QCoro::Task<std::optional<QStringList>> loadImagePathIndex(QString comicFolder);

    static constexpr const char* indexFileName = ".tarvo_comic_image_index.json";

    // The same work, synchronously, for callers already on a worker.
    static QVariantList sortedDirectoryContentsSync(const QString& folder);
    static std::optional<QStringList> orderFromHtmlNavigationSync(const QString& folder);
    static void saveImagePathIndexSync(const QString& comicFolder, const QStringList& imagePaths,
                                       const std::optional<QString>& sourceRoot);
    static std::optional<QStringList> loadImagePathIndexSync(const QString& comicFolder);
};
