#pragma once

#include "app/model/book.h"
#include "app/model/book_detail_note.h"
#include "app/model/cloud_mount.h"
#include "app/model/stream_book.h"
#include "app/service/cloud/cloud_file_info.h"
#include "app/ui/library/book_cover_transition.h"
#include "platform/cancel_token.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class BookDetailScrollView;
class BookInfoPageController;
class BookNotesController;

namespace detail {

// The series shown above the title; at most one of the three references is set.
struct DetailSeriesLink {
    QString seriesName;
    // The sheet was opened from this series' page: the link only closes the sheet.
    bool isCurrent = false;
    std::optional<qint64> localSeriesId;
    std::optional<qint64> streamSeriesId;
    std::optional<CloudFileInfo> komgaSeriesFolder;
    std::optional<CloudMount> mount;
};

} // namespace detail

// The details of one book in the details sheet: a local book, or a remote book of a
// mount (a stream page). It loads its tags, series link, notes (text books), and for a
// remote book its colour and cache state, each on its own and dropped once the page is
// gone.
class StreamBookController;
class SyncServiceController;

class BookInfoPage : public QWidget {
    Q_OBJECT
public:
    struct Input {
        QString documentsPath;
        Book book;
        std::optional<BookCoverTransition> coverTransition;
        // The page under the sheet: readers and link targets open from it.
        QPointer<QWidget> host;
        std::optional<CloudFileInfo> remoteFile;
        std::optional<CloudMount> mount;
        std::optional<StreamBook> streamBook;
        // The stream library the remote book is listed in: its edits go through it.
        QPointer<StreamBookController> stream;
        // The sync that fetches a library book's file or cover the backend holds; the start
        // button follows its transfer of this book. None: nothing is fetched.
        QPointer<SyncServiceController> sync;
        std::optional<QString> coverPath;
        bool switchTagInCurrentPage = false;
        bool closeHostOnTagSwitch = false;
        std::optional<qint64> currentSeriesId;
        std::optional<qint64> currentStreamSeriesId;
        std::optional<CloudFileInfo> komgaSeries;
        // Opens the remote book at once: the page shows nothing of its own, the global
        // loading overlay shows the progress with "Cancel Opening".
        bool autoStartRead = false;
        // Continuous reading goes on through the book's folder.
        bool restoreFolderContext = false;
        // The reader takes the current reader's place (continuous reading).
        bool replaceCurrentReader = false;
        bool readerTransition = false;
        // Where a text book opens (a note's place) instead of its saved place.
        std::optional<QString> targetLocation;
    };

    // Where the links of the page lead: the author's, a tag's or a series' books. Pages
    // that show them install the opener; the route name comes with the arguments.
    using LinkOpener = std::function<void(QWidget* host, const QString& route, const QVariantMap& arguments)>;
    static void setLinkOpener(LinkOpener opener);
    static LinkOpener linkOpener();
    // Opens a route through the installed opener; false when none is installed. Other
    // pages use it too, so a series opens the same way from everywhere.
    static bool openLink(QWidget* host, const QString& route, const QVariantMap& arguments);
    // Makes this page the details sheet of every book list; a library book's page is
    // handed `sync`.
    static void registerAsBookDetails(QPointer<SyncServiceController> sync = {});

    explicit BookInfoPage(Input input, QWidget* parent = nullptr);
    ~BookInfoPage() override;

    bool isStream() const { return input_.remoteFile.has_value(); }
    bool isFlatStream() const;
    bool isBookServer() const;
    const Book& book() const { return input_.book; }
    double rating() const { return rating_; }
    const QString& review() const { return review_; }
    const QStringList& availableModes() const { return availableModes_; }
    const QString& selectedOpenMode() const { return selectedOpenMode_; }
    const QList<QVariantMap>& bookTags() const { return bookTags_; }
    const std::optional<detail::DetailSeriesLink>& seriesLink() const { return seriesLink_; }
    std::optional<QColor> streamThemeColor() const { return streamThemeColor_; }
    bool streamCached() const { return streamCached_; }
    bool titleExpanded() const { return titleExpanded_; }
    QColor pageColor() const;
    BookNotesController* notesController() const { return notesController_.get(); }
    BookInfoPageController* pageController() const { return pageController_.get(); }
    BookDetailScrollView* scrollView() const { return scrollView_; }
    // How many loads started at opening are still running.
    int pendingLoads() const { return pendingLoads_; }

    // The open modes a remote file offers: by its name, ["comic"] for image folders.
    static QStringList availableOpenModes(const QString& fileName);
    // Cache management: a streamed file of a file-system mount (never a book server or OPDS).
    static bool canManageStreamBookCache(const std::optional<CloudFileInfo>& file, const std::optional<CloudMount>& mount);
    // A book server's tag names as tag maps: trimmed, empty and repeated names dropped.
    static QList<QVariantMap> serverTags(const QStringList& names);
    bool canManageStreamCache() const { return canManageStreamBookCache(input_.remoteFile, input_.mount); }
    QString formatValue() const;

    // Runs `_openTagBooks` for a tag map (the chips call it).
    QCoro::Task<> openTagBooks(QVariantMap tag);
    void openAuthorBooks();
    QCoro::Task<> openSeriesLink();
    // The note in its sheet; from there the book opens at the note's place.
    QCoro::Task<> showBookNote(BookDetailNote note);
    QCoro::Task<> showAllBookNotes();
    // Opens the local book (at a note's place when given), closing the sheet.
    void startReading(std::optional<QString> targetLocation = std::nullopt);
    // Rereads the row and opens it, downloads it first when only sync has its file, or
    // (a row deleted meanwhile) says so and closes.
    QCoro::Task<> startLocalBook();

    // Stream page actions: opening the remote file in the chosen mode, and its copy in the
    // mount's stream cache. A second press while one runs does nothing.
    QCoro::Task<> startStreamRead(std::optional<QString> targetLocation = std::nullopt);
    // The cancel of the page and of the global overlay; nothing unless an open runs.
    void cancelStreamLoading();
    void selectOpenMode(const QString& mode);
    bool openModeChosen() const { return modeChosen_; }
    static QString openModeName(const QString& mode);
    QCoro::Task<> downloadStreamBookCache();
    QCoro::Task<> confirmDeleteStreamBookCache();
    // The remote book's name, author and description (the row is locked after), and its own
    // cover; the page shows the result.
    QCoro::Task<> editStreamBookInformation();
    QCoro::Task<> editStreamBookCover();
    QCoro::Task<> deleteStreamBookCache();
    bool isStreamLoading() const { return streamLoading_; }
    bool isCaching() const { return caching_; }
    qint64 streamReceived() const { return received_; }
    qint64 streamTotal() const { return total_; }
    const std::optional<QString>& streamProgressLabel() const { return progressLabel_; }
    // The start button's text while a remote book opens: "0%", "50%", or the step's
    // label with the percentage once a total is known ("Parsing headers 50%").
    static QString streamLoadingButtonText(qint64 received, qint64 total, const std::optional<QString>& label = std::nullopt);
    // True once the page went, the user cancelled or the open's token was cancelled.
    bool streamLoadCancelled() const;

    // "lastTime" is year-month-day-hour:minute:second, unpadded; "000000" is never read.
    static std::optional<QDateTime> parseLastReadTime(const QString& lastTime);
    static QString formatLastReadTime(const QString& lastTime);
    static QString readProgressSubtitle(const Book& book);
    static std::optional<double> buttonProgressValue(qint64 received, qint64 total);

    // "Redownload Book" and "Redownload Cover", offered while sync is on.
    QCoro::Task<> showRedownloadSheet();
    // Fetches the book or its cover from sync again; a book kept on this device only needs
    // nothing.
    QCoro::Task<> redownload(bool cover);

    // The rating sheet, while ratings are on; a remote file needs its row.
    QCoro::Task<> showRatingEditor();

    // Closes the sheet the page is shown in.
    void closeSheet();
    void toggleTitle();

signals:
    // The page was rebuilt with new state.
    void changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void openBook(const Book& book, std::optional<QString> targetLocation);
    QWidget* buildColumn();
    QWidget* buildHeader(const QColor& textColour);
    QWidget* buildCover(double maxHeight, double maxWidth, std::optional<double> height);
    QWidget* buildTitle(const QColor& textColour, Qt::Alignment alignment, int lineLimit, int width);
    QWidget* buildAuthorLink(const QColor& textColour, bool centered);
    QWidget* buildSeriesLink(const QColor& textColour, Qt::Alignment alignment);
    QWidget* buildRatingSummary(const QColor& textColour, Qt::Alignment alignment);
    static QCoro::Task<> storeRating(QPointer<BookInfoPage> page, std::optional<qint64> bookId,
                                     std::optional<qint64> streamBookId, double rating, QString review);
    QWidget* buildActionArea(const QColor& pageColour, bool centered);
    QWidget* buildInfoStrip(const QColor& textColour);
    QWidget* buildStreamInfoData(const QColor& textColour, const QColor& divider);
    QWidget* buildTagsSection();
    QWidget* buildContent();
    QString coverFile() const;
    int windowHeight() const;
    int availableWidth() const;
    void updateSheetHeight();
    void startLoad(QCoro::Task<> task, const QString& label);

    QCoro::Task<> loadBookTags();
    QCoro::Task<> loadSeriesLink();
    QCoro::Task<> loadBookNotes();
    QCoro::Task<> refreshStreamBookCacheState();
    QCoro::Task<> extractThemeColorIfNeeded();
    QCoro::Task<StreamBook> ensureStreamThemeColor(StreamBook row);
    void setStreamProgress(qint64 received, qint64 total, std::optional<QString> label = std::nullopt);
    // The global overlay of an automatic open.
    void resetCachingState();
    QCoro::Task<> handleStreamBookNotFound(StreamBook row);
    QWidget* buildStreamActionRow(QWidget* parent, const QColor& pageColour);

    Input input_;
    QStringList availableModes_;
    QString selectedOpenMode_;
    double rating_ = 0;
    QString review_;
    std::optional<StreamBook> pageStreamBook_;
    QList<QVariantMap> bookTags_;
    std::optional<detail::DetailSeriesLink> seriesLink_;
    std::unique_ptr<BookNotesController> notesController_;
    std::unique_ptr<BookInfoPageController> pageController_;
    std::optional<QColor> streamThemeColor_;
    std::optional<QString> streamCoverPath_;
    bool streamCached_ = false;
    bool streamLoading_ = false;
    bool loadCancelled_ = false;
    std::optional<QString> progressLabel_;
    bool caching_ = false;
    bool modeChosen_ = false;
    qint64 received_ = 0;
    qint64 total_ = 0;
    std::optional<CancelToken> cacheCancel_;
    std::optional<CancelToken> streamCancel_;
    bool titleExpanded_ = false;
    int coverKey_ = 0;
    QImage cover_;
    QPointer<QWidget> coverWidget_;
    BookDetailScrollView* scrollView_ = nullptr;
    int pendingLoads_ = 0;
};
