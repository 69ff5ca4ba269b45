#pragma once

#include "reader_core/src/layout/page_layout/reader_hit.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class NovelImageGallery;
class NovelImageViewer;
class QToolButton;
class ZoomablePage;

// A picture shown over the whole window: it slides up and fades in, zooms and pans and
// closes on a tap. A page of the image readers (their spliced pages) saves its bytes on a
// long press or a right click; a text book's picture opens in the book's image gallery
// when its session is given, else alone. It takes every pointer event, so nothing
// beneath reacts. It deletes itself when closed.
class FullscreenImagePreviewer : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // Drawn instead of the bytes.
        std::optional<QString> svgSource;
        bool novelImage = false;
        bool reduceVisualEffects = false;
        // A text book's session, the hit of the picture and the jump to a place in it.
        QPointer<NativeReaderSession> session;
        std::optional<ReaderHit> hit;
        std::function<QCoro::Task<>(QString location)> onNavigate;
    };

    // Opens over `context`'s window; nullptr without one or when the bytes hold no image.
    static FullscreenImagePreviewer* show(QWidget* context, const QByteArray& bytes);
    static FullscreenImagePreviewer* show(QWidget* context, const QByteArray& bytes, Options options);

    // The image readers' zoomable page; nullptr for a text book's picture.
    ZoomablePage* zoomablePage() const { return zoomable_; }
    // A text book's picture: the gallery with a session, else the lone viewer.
    NovelImageGallery* gallery() const { return gallery_; }
    NovelImageViewer* novelViewer() const { return novelViewer_; }
    const QImage& image() const { return image_; }
    void closePreview();

signals:
    void closedPreview();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Nothing beneath the preview gets a pointer event.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    FullscreenImagePreviewer(QWidget* window, QByteArray bytes, QImage image, Options options);
    void buildNovelViewer(Options options);
    void placeClose();

    QByteArray bytes_;
    QImage image_;
    ZoomablePage* zoomable_ = nullptr;
    NovelImageGallery* gallery_ = nullptr;
    NovelImageViewer* novelViewer_ = nullptr;
    QToolButton* close_ = nullptr;
    // Where the keyboard was before the viewer opened: it goes back there on closing.
    QPointer<QWidget> previousFocus_;
};
