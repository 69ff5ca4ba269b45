#pragma once

#include "app/model/stream_book.h"
#include "platform/shared_future.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <optional>

class NativeReaderSession;

// What the text reading page's menus, panels and information bars show: the open menu,
// the search, the book's bookmarks and annotations, the contents with the current
// chapter, the progress figures and the selection being annotated. The reader controller
// writes the progress and contents fields; every change ends with `changed`.
class ReadPageController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // ---- menus (at most one open) ---------------------------------------------------
    void showMenu();
    void openTtsMenu();
    void openAutoPageTurnMenu();
    void openSearchMenu();
    void closeAllMenus();
    void switchTtsMenuToReadMenu();
    void switchAutoPageTurnMenuToReadMenu();

    // ---- search ---------------------------------------------------------------------
    void setSearchResults(QString query, QList<QVariantMap> results);
    void selectSearchResult(int index);
    void clearSearchState();

    // ---- other state ----------------------------------------------------------------
    void cantTouch(bool blocked);
    QCoro::Task<> updateThemesData();
    // Six hexadecimal digits; anything else leaves the colour as it is.
    void changeEditColor(const QString& hex);
    void changeFontColor(QColor color);
    void changeTheme(QColor color);
    void updateChapterPath();
    void notify() { emit changed(); }

    // ---- bookmarks and annotations ----------------------------------------------------
    QCoro::Task<> getBookmark(qint64 bookId);
    QCoro::Task<> getStreamBookmarks(qint64 streamBookId);
    QCoro::Task<> addBookmark(qint64 bookId, QString title, QString cfi, QString describe, double percent);
    QCoro::Task<> addStreamBookmark(qint64 streamBookId, QString title, QString cfi, QString describe, double percent);
    QCoro::Task<> removeBookmark(QString cfi, qint64 bookId);
    QCoro::Task<> removeStreamBookmark(QString cfi, qint64 streamBookId);
    QCoro::Task<> getAnnotations();
    QCoro::Task<> getStreamAnnotations();
    // Stores the selection's annotation as edited; StateError "Reader has no location"
    // before the reader has one. Edits run one after another on `annotationChain`.
    SharedFuture<void> editAnnotation(const NativeReaderSession& session);
    SharedFuture<void> annotationChain() const { return annotationChain_; }

    // Display order of two locations: negative, 0 or positive.
    static int compareCfi(const QString& a, const QString& b);

    // ---- state ----------------------------------------------------------------------
    qint64 bookId = 0;
    bool isStream = false;
    std::optional<StreamBook> streamBook;
    QList<QVariantMap> bookmarks;
    bool showReadMenu = false;
    bool showTtsMenu = false;
    bool showAutoPageTurnMenu = false;
    bool showSearchMenu = false;
    bool searching = false;
    QString searchQuery;
    QList<QVariantMap> searchResults;
    int selectedSearchResult = -1;
    bool touchBlocked = false;
    bool ready = false;
    double percent = 0;
    QColor backgroundColor = QColor::fromRgba(0xFFDFC4A1);
    QColor editColor = QColor(Qt::white);
    QList<QVariantMap> toc;
    QString chapterId = QStringLiteral("0");
    QString chapterPath;
    QString chapterTitle;
    int pageInChapter = 0;
    int chapterPages = 0;
    int remainingChapterPages = 0;
    int bookPage = 0;
    int bookPages = 0;
    bool atBookStart = false;
    bool atBookEnd = false;
    QList<QVariantMap> themes;
    int movesSinceJump = 20;
    QString jumpBackLocation;
    bool showAnnotationMenu = false;
    QString selectedText;
    QString selectionLocation;
    std::optional<QString> annotationType;
    QString annotationColor = QStringLiteral("yellow");
    QString annotationNote;
    QString themeUniqueId;
    QColor fontColor = QColor::fromRgba(0x8A000000);
    QString editFontColor = QStringLiteral("light");
    QString editFontOpacity = QStringLiteral("100");
    QList<QVariantMap> annotations;
    std::optional<QVariantMap> currentBookmark;

signals:
    void changed();

private:
    struct AnnotationEdit;
    static QCoro::Task<> runEdit(QPointer<ReadPageController> self, SharedFuture<void> before, Completer<void> link,
                                 Completer<void> done, AnnotationEdit edit);
    static QCoro::Task<> applyEdit(QPointer<ReadPageController> self, AnnotationEdit edit);
    void setMenus(bool read, bool tts, bool autoTurn, bool search);
    QCoro::Task<> loadBookmarks(bool stream, qint64 id);
    QCoro::Task<> loadAnnotations(bool stream, qint64 id);

    SharedFuture<void> annotationChain_ = SharedFuture<void>::ready();
};
