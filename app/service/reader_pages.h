#pragma once

#include "app/model/book.h"
#include "app/model/stream_book.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// What a reader page is opened with. A registered builder wins; without one, the standard
// builder the pages register at start-up (text and PDF books get their reading pages),
// and the readers that have none a placeholder page that names the book.
class StreamComicReaderService;
class CloudInterface;
class StreamBookDataStore;

struct ReaderPageRequest {
    enum class Kind { text, comic, pdf };
    Kind kind = Kind::text;
    Book book;
    QString documentsPath;
    // The text reader: the book file, the saved location and an optional target.
    QString filePath;
    QString location;
    std::optional<QString> targetLocation;
    // The comic and PDF readers: the page to start at and the book's own style.
    int entryPage = 0;
    std::optional<QString> bookStyle;
    std::optional<QString> seriesStyle;
    // A stream comic: its row and its opened page source (the comic reader only).
    std::optional<StreamBook> streamBook;
    std::shared_ptr<StreamComicReaderService> streamComic;
    // A remote PDF read in place by ranges: its store, path, size, and the mount's cache
    // with the file's revision (without a store a stream book's PDF is the local copy in
    // `filePath`).
    std::shared_ptr<CloudInterface> streamCloud;
    QString remotePath;
    qint64 remoteFileSize = 0;
    std::shared_ptr<StreamBookDataStore> streamCache;
    QString cacheRevision;
    // The text reader's cover of a stream book.
    std::optional<QString> coverPath;
};

// What a reader page runs once it has closed its book and saved its place: the sync's
// run after reading where sync is set up. The builder that makes the page hands it in;
// an empty one does nothing.
using ReaderExitHook = std::function<QCoro::Task<>()>;

class LaunchSplashCoordinator;

class ReaderPages {
public:
    using Builder = std::function<QWidget*(const ReaderPageRequest&)>;
    // An empty builder restores the placeholder.
    static void setBuilder(ReaderPageRequest::Kind kind, Builder builder);
    // The reading pages themselves, registered once by the widget side (this layer may
    // not know them).
    static void setStandardBuilder(ReaderPageRequest::Kind kind, Builder builder);
    static QWidget* build(const ReaderPageRequest& request);

    // A reader page opened while the launch splash restores the last book goes inside the
    // scope that tells the splash when it is ready; registered with the standard builders.
    using LaunchScope = std::function<QWidget*(LaunchSplashCoordinator& splash, QWidget* page)>;
    static void setLaunchScope(LaunchScope scope);
    // `page` in the launch scope, or `page` itself when none is registered.
    static QWidget* inLaunchScope(LaunchSplashCoordinator& splash, QWidget* page);
};
