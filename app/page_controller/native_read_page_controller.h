#pragma once

#include "app/model/book.h"
#include "app/model/book_style_map.h"
#include "app/model/native_reader_padding.h"
#include "app/model/stream_book.h"
#include "app/model/color_scheme.h"
#include "platform/shared_future.h"
#include "reader_core/src/layout/reader_page_texture/reader_page_texture.h"
#include "reader_core/src/document/source_range.h"
#include "reader_core/src/layout/reader_pagination/reader_book_pagination.h"
#include "reader_core/src/layout/reader_session/reader_direction_evidence.h"
#include "reader_core/src/layout/reader_session/reader_location.h"
#include "reader_core/src/layout/reader_style/reader_layout_settings.h"
#include "reader_core/src/publication/publication_toc_item.h"
#include "reader_core/src/layout/reader_view/reader_highlight.h"
#include "reader_core/src/publication/publication_position.h"
#include "reader_core/src/reading_time/reader_reading_time.h"

#include <QDateTime>
#include <QMarginsF>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QTimer>

#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

class MainController;
class NativeReaderSession;
class ReaderPublication;
class ReaderSectionLayouter;
class ReaderSessionClock;
struct ReaderSelection;
class ReadPageController;
class ReaderTocProgress;
class ReaderDocument;
class SqliteTransaction;

// What the controller runs on; every member may stay empty for the real ones.
struct NativeReadPageServices {
    ReaderReadingTime::WallClock wallClock;            // the reading clock's day names
    ReaderReadingTime::MonotonicClock monotonicClock;  // the reading clock's lengths
    std::function<QDateTime()> now;                    // finished dates
    std::shared_ptr<ReaderSessionClock> sessionClock;
    std::shared_ptr<ReaderSectionLayouter> layouter;
};

// The controller behind the text reading page: opens the book into a reader session,
// turns styles and the viewport into layout settings, runs every session operation on
// one serial work chain, mirrors the published location into the page state, stores
// progress, reading time and marks, and moves where the page asks. Holds no widget.
class NativeReadPageController : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        Book book;  // for a remote book a placeholder built from it
        std::optional<StreamBook> streamBook;
        QString bookPath;
        QString documentsPath;
        QString savedLocation;
        std::optional<QString> targetLocation;
        std::optional<QString> seriesStyle;  // JSON object of texts
        std::optional<QString> coverPath;
        ReadPageController* controls = nullptr;
    };

    explicit NativeReadPageController(Inputs inputs, NativeReadPageServices services = {}, QObject* parent = nullptr);
    ~NativeReadPageController() override;

    // ---- opening, work chain, lifecycle ---------------------------------------------
    QCoro::Task<> initialize();
    SharedFuture<void> viewport(QSizeF size, QMarginsF safeInsets, Brightness brightness);
    // Appends the action to the work chain. Without `propagateError` the returned future
    // never fails: a failure becomes `error` instead.
    SharedFuture<void> run(std::function<QCoro::Task<>()> action, bool propagateError = false);
    SharedFuture<void> lifecycle(bool resumed);

    // ---- progress, reading time, closing --------------------------------------------
    QCoro::Task<> recordReading();
    // Repeated calls share one run; a failed run may be tried again.
    SharedFuture<void> close(bool closePublication = true);

    // ---- navigation -----------------------------------------------------------------
    SharedFuture<void> turn(bool forward);
    SharedFuture<void> goTo(QString location);
    SharedFuture<void> goToPage(int bookPage);
    SharedFuture<void> goToFraction(double fraction);
    SharedFuture<void> goToSectionFraction(int section, double fraction);
    SharedFuture<void> goToChapter(bool forward);
    bool canGoToChapter(bool forward) const;
    SharedFuture<void> goBack();
    bool canJumpBack() const;
    int pageJumpTotalPages() const;
    SharedFuture<void> refreshStyle(bool propagateError = false);
    // Hands this reader to reading aloud; with a passage (the book was opened at a note's),
    // speech already reading the book goes on from there.
    QCoro::Task<> prepareSpeech(std::optional<QString> passage = std::nullopt);
    QString speechBookKey() const;

    // ---- marks ----------------------------------------------------------------------
    QCoro::Task<> refreshMarks();
    QCoro::Task<> reloadMarks();
    QCoro::Task<std::vector<SourceRange>> visibleRanges(QString location);
    QCoro::Task<std::optional<SourceRange>> visibleRange(QString location);
    SharedFuture<void> toggleBookmark();
    SharedFuture<void> deleteMark(QVariantMap mark, bool isAnnotation);
    SharedFuture<void> select(ReaderSelection selection);
    void setSearchHighlight(std::optional<QString> location);
    const std::optional<QString>& searchHighlight() const { return searchHighlight_; }

    // ---- state read by the page -----------------------------------------------------
    NativeReaderSession* session() const { return session_.get(); }
    ReaderTocProgress* tocProgress() const { return tocProgress_.get(); }
    std::exception_ptr error() const { return error_; }
    const std::vector<ReaderHighlight>& highlights() const { return highlights_; }
    // The ranges of the highlighted search hit, among `highlights`.
    const std::vector<SourceRange>& searchHitRanges() const { return searchHitRanges_; }
    const std::map<QString, QString>& markErrors() const { return markErrors_; }
    const std::optional<SourceRange>& speechRange() const { return speechRange_; }
    // Reading aloud ended: the spoken sentence is no longer marked.
    void clearSpeechRange()
    {
        speechRange_.reset();
        emit changed();
    }
    const QString& themeValue() const { return themeValue_; }
    const NativeReaderPadding& stylePadding() const { return stylePadding_; }
    const NativeReaderPadding& fittedPadding() const { return fittedPadding_; }
    const QString& backgroundImagePath() const { return backgroundImagePath_; }
    double backgroundImageOpacity() const { return backgroundImageOpacity_; }
    ReaderPageTexture pageTexture() const { return pageTexture_; }
    bool backgroundFills() const { return backgroundFills_; }
    const std::optional<QString>& fontFamily() const { return fontFamily_; }
    bool isClosed() const { return closed_; }
    const QString& readStatus() const { return readStatus_; }
    const QString& finishedDate() const { return finishedDate_; }
    const std::optional<QString>& paginationKey() const { return paginationKey_; }
    const std::optional<QString>& bookIdentity() const { return bookIdentity_; }
    ReaderReadingTime& readingTime() { return readingTime_; }
    const void* styleOwner() const { return &styleOwner_; }

    // ---- layout settings and stored pagination and direction (public for tests) ----
    QCoro::Task<ReaderLayoutSettings> layoutSettings();
    QString paginationKeyFor(const ReaderLayoutSettings& settings) const;
    QString directionKeyFor(const ReaderLayoutSettings& settings) const;
    QCoro::Task<std::optional<ReaderPageSpanMap>> loadPagination();
    QCoro::Task<> savePagination(ReaderPageSpanMap spans);
    QCoro::Task<std::optional<ReaderDirectionEvidence>> loadDirection(ReaderLayoutSettings settings);
    QCoro::Task<> saveDirection(ReaderLayoutSettings settings, ReaderDirectionEvidence evidence);
    QCoro::Task<> saveLocation(ReaderLocation location);

signals:
    // The page rebuilds from the state above.
    void changed();

private:
    static QCoro::Task<> runLink(QPointer<NativeReadPageController> self, SharedFuture<void> before,
                                 Completer<void> stepA, Completer<void> stepB, std::function<QCoro::Task<>()> action,
                                 bool propagateError);
    void actionFailed(std::exception_ptr error);
    MainController& main() const;
    bool isStream() const { return inputs_.streamBook.has_value(); }
    qint64 markBookId() const;

    QCoro::Task<> openBook();
    QCoro::Task<> relayout();
    QCoro::Task<> prepareToc();
    void sessionChanged();
    QCoro::Task<> closeRun(bool closePublication);
    QCoro::Task<> recordAndFlush();

    QCoro::Task<> jump(std::function<SharedFuture<void>()> move);
    std::optional<QString> chapterTarget(bool forward) const;
    QCoro::Task<> followUtterance(QString location);

    QCoro::Task<std::pair<int, int>> sectionRangeOf(const QString& location);
    bool paintedOnPage(const SourceRange& range) const;
    void dropHiddenDocumentRanges();
    QCoro::Task<std::vector<SourceRange>> markRanges(QString location, std::map<QString, QString>& errors);

    QCoro::Task<> loadUserFont(const BookStyleMap& styles);
    QCoro::Task<> resolveTheme(const BookStyleMap& styles);

    Inputs inputs_;
    NativeReadPageServices services_;
    ReadPageController* controls_;
    char styleOwner_ = 0;  // its address is the identity token

    std::unique_ptr<NativeReaderSession> session_;
    std::unique_ptr<ReaderTocProgress> tocProgress_;
    std::shared_ptr<ReaderPublication> publication_;
    bool publicationFromSpeech_ = false;
    std::exception_ptr error_;
    std::vector<ReaderHighlight> highlights_;
    std::vector<SourceRange> searchHitRanges_;
    std::map<QString, QString> markErrors_;
    std::optional<SourceRange> speechRange_;
    QString themeValue_ = QStringLiteral("orange");
    NativeReaderPadding stylePadding_;
    NativeReaderPadding fittedPadding_;
    QString backgroundImagePath_;
    double backgroundImageOpacity_ = 1;
    ReaderPageTexture pageTexture_ = ReaderPageTexture::none;
    bool backgroundFills_ = false;  // fill when set, else cover
    std::optional<QString> fontFamily_;
    std::optional<QString> loadedFont_;
    std::optional<QSizeF> viewportSize_;
    // A viewport change queued and not yet started: later sizes join it.
    std::optional<SharedFuture<void>> viewportWaiting_;
    bool viewportQueued_ = false;
    QMarginsF safeInsets_;
    Brightness brightness_ = Brightness::light;
    SharedFuture<void> workChain_ = SharedFuture<void>::ready();
    std::optional<SharedFuture<void>> closing_;
    int marksGeneration_ = 0;
    // Location -> its sections, least recently used first.
    std::list<std::pair<QString, std::pair<int, int>>> sectionRanges_;
    std::unordered_map<QString, decltype(sectionRanges_)::iterator> sectionRangeIndex_;
    std::map<std::pair<QString, const ReaderDocument*>, SourceRange> documentRanges_;
    bool closed_ = false;
    QString readStatus_;
    QString finishedDate_;
    QTimer recordTimer_;
    ReaderReadingTime readingTime_;
    bool active_ = true;
    std::optional<QString> lastLocation_;
    std::optional<QString> searchHighlight_;
    std::optional<QString> paginationKey_;
    std::optional<QString> bookIdentity_;
    int styleGeneration_ = 0;
    std::optional<QList<PublicationTocItem>> lastToc_;
    std::optional<std::pair<ReaderLocation, QString>> lastChapterJump_;
    std::function<void()> resumePrefetch_;
    QMetaObject::Connection sessionConnection_;

public:
    static constexpr int sectionRangeLimit = 2048;
    static constexpr std::chrono::seconds recordInterval{20};
};
