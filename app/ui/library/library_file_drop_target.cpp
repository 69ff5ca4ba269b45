/*
 * Stacks an overlay on the library body and turns drag events into an import. Entering shows the
 * overlay, and leaving or dropping hides it. A drop copies the file paths out of the event and
 * starts a coroutine that may outlive both the event and this widget. That coroutine sets the
 * importing flag, which acceptsDrops reads at every enter, move and drop.
 */
#include "app/ui/library/library_file_drop_target.h"

#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/service/shown_task.h"
#include "app/service/user_error_text.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/show_error_dialog.h"
#include "platform/tarvo_error.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace {

// Over the whole body, letting pointer events through.
class DropOverlay : public QWidget {
public:
    explicit DropOverlay(QWidget* parent) : QWidget(parent)
    {
        // The overlay covers the body completely, so without this it would take the mouse events
        // meant for the widgets below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor surface = palette().color(QPalette::Window);
        surface.setAlphaF(0.92);
        painter.fillRect(rect(), surface);
        const QColor primary = palette().color(QPalette::Highlight);
        painter.setPen(QPen(primary, 2));
        // Inset by 1 so that the 2 px border is not cut in half at the widget's edge.
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
        // An arrow into a document, 40 px, then a 12 px gap and the title.
        const QPoint centre = rect().center();
        const QRect icon(centre.x() - 20, centre.y() - 40, 40, 40);
        painter.drawRoundedRect(icon.adjusted(6, 2, -6, -2), 3, 3);
        painter.drawLine(icon.center().x(), icon.top() + 8, icon.center().x(), icon.bottom() - 10);
        painter.drawLine(icon.center().x() - 6, icon.bottom() - 16, icon.center().x(), icon.bottom() - 10);
        painter.drawLine(icon.center().x() + 6, icon.bottom() - 16, icon.center().x(), icon.bottom() - 10);
        QFont font = painter.font();
        font.setPointSizeF(font.pointSizeF() * 1.6);
        painter.setFont(font);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(0, icon.bottom() + 12, width(), 40), Qt::AlignHCenter | Qt::AlignTop,
                         S::texts().importBooks());
    }
};

} // namespace

LibraryFileDropTarget::LibraryFileDropTarget(QWidget* body, QWidget* parent)
    : QWidget(parent), body_(body), overlay_(new DropOverlay(this))
{
    setAcceptDrops(true);
    if (body_) {
        // The overlay was created first, in the initializer list, so the body now lies above it;
        // the raise below puts the overlay back on top. The body may be null.
        body_->setParent(this);
    }
    overlay_->raise();
}

void LibraryFileDropTarget::setLibrary(BookRoomPageController* library)
{
    library_ = library;
}

bool LibraryFileDropTarget::acceptsDrops() const
{
    if (importing_ || !library_) {
        return false;
    }
    // A check that was set replaces the default test completely, visibility included.
    if (isTopmost_) {
        return isTopmost_();
    }
    return isVisible() && !DesktopDialog::topmostOver(this) && !DefaultModalBottomSheet::openOver(this);
}

QStringList LibraryFileDropTarget::droppedFiles(const QMimeData& data)
{
    QStringList files;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) {
            continue;
        }
        const QString path = url.toLocalFile();
        // Only folders are dropped here. A path that no longer exists passes, and
        // importDroppedBooks sorts it out later.
        if (!QFileInfo(path).isDir()) {
            files.append(path);
        }
    }
    return files;
}

bool LibraryFileDropTarget::holdsFolders(const QMimeData& data)
{
    const QList<QUrl> urls = data.urls();
    return std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& url) { return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir(); });
}

void LibraryFileDropTarget::setFileDragOver(bool over)
{
    if (fileDragOver_ == over) {
        return;
    }
    fileDragOver_ = over;
    overlay_->setVisible(over);
    overlay_->raise();
}

void LibraryFileDropTarget::dragEnterEvent(QDragEnterEvent* event)
{
    if (!acceptsDrops() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setFileDragOver(true);
}

void LibraryFileDropTarget::dragMoveEvent(QDragMoveEvent* event)
{
    // Asked again on each move, since a dialog may open or an import may start after the drag has
    // entered.
    if (acceptsDrops()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void LibraryFileDropTarget::dragLeaveEvent(QDragLeaveEvent* event)
{
    setFileDragOver(false);
    event->accept();
}

void LibraryFileDropTarget::dropEvent(QDropEvent* event)
{
    if (!acceptsDrops()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Copied into a list now, because the event's data is only valid while this handler runs.
    const QStringList files = droppedFiles(*event->mimeData());
    // Qt sends no leave event after a drop, so the overlay has to be hidden here.
    setFileDragOver(false);
    // Folders are left out of a drop: a person who dropped one is told so.
    if (holdsFolders(*event->mimeData())) {
        showDefaultToast(S::texts().dropFoldersNotImported());
    }
    // The coroutine is static and gets a guarded pointer and its own list, so it holds no
    // reference into this call. A drop of folders alone gives an empty list, on which it returns
    // at once.
    launchShown(importDroppedBooks(QPointer<LibraryFileDropTarget>(this), files), QStringLiteral("book room drag import"));
}

void LibraryFileDropTarget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout manages the two children; both get the full rectangle by hand, in step with each
    // other.
    if (body_) {
        body_->setGeometry(rect());
    }
    overlay_->setGeometry(rect());
}

QCoro::Task<> LibraryFileDropTarget::importDroppedBooks(QPointer<LibraryFileDropTarget> self, QStringList files)
{
    if (files.isEmpty() || !self) {
        co_return;
    }
    self->setFileDragOver(false);
    QPointer<BookRoomPageController> library = self->library_;
    if (!library) {
        co_return;
    }
    // Nothing is awaited before this line, so the flag is already set when dropEvent returns and a
    // second drop is refused.
    self->importing_ = true;
    QString failure;
    try {
        QStringList existing;
        for (const QString& file : files) {
            // Checked just before the import; if nothing is left, the controller is not called and
            // no picker or error appears.
            if (QFileInfo(file).isFile()) {
                existing.append(file);
            }
        }
        if (!existing.isEmpty()) {
            co_await library->importFromExternalFiles(existing);
        }
    } catch (const std::exception& error) {
        // Only the text is carried out of the handler, so the dialog opens after the exception is
        // gone.
        failure = userErrorText(error);
    }
    if (!failure.isEmpty() && self) {
        showErrorDialog(failure);
    }
    // The widget may have been destroyed during the await. If it lives, the flag is cleared after
    // success and after a caught error alike, or the target would refuse drops from then on.
    if (self) {
        self->importing_ = false;
    }
}
