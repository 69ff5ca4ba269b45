#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class BookRoomPageController;
class QMimeData;

// The local library body inside a file drop target. Files dropped while the library is
// on top are imported in drop order through the library controller (which asks novel or
// comic); folders are ignored and files that are gone are skipped. One drop import runs
// at a time: the target refuses drags until it has finished. Dropped files are the user's
// originals and are only ever copied.
class LibraryFileDropTarget : public QWidget {
    Q_OBJECT
public:
    explicit LibraryFileDropTarget(QWidget* body, QWidget* parent = nullptr);

    // The library the files go into; until it is handed in the target takes no drags.
    void setLibrary(BookRoomPageController* library);

    // Whether the library page is the current page; by default: shown, with no dialog or
    // sheet over its window.
    void setTopmostCheck(std::function<bool()> check) { isTopmost_ = std::move(check); }
    bool acceptsDrops() const;
    bool isFileDragOver() const { return fileDragOver_; }
    bool isImportingDroppedFiles() const { return importing_; }
    QWidget* overlay() const { return overlay_; }

    // The local files of a drop in their order, folders left out.
    static QStringList droppedFiles(const QMimeData& data);
    // Whether the drop holds a local folder (which is not imported).
    static bool holdsFolders(const QMimeData& data);
    static QCoro::Task<> importDroppedBooks(QPointer<LibraryFileDropTarget> self, QStringList files);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setFileDragOver(bool over);

    QWidget* body_;
    QWidget* overlay_;
    QPointer<BookRoomPageController> library_;
    std::function<bool()> isTopmost_;
    bool fileDragOver_ = false;
    bool importing_ = false;
};
