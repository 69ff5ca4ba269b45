#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QWidget>

class ZoomablePage;

// A page image shown over the whole window (the spliced pages of the image readers): it
// slides up and fades in, zooms and pans, closes on a tap and saves the bytes on a long
// press or a right click. It takes every pointer event, so nothing beneath reacts.
// It deletes itself when closed.
class FullscreenImagePreviewer : public QWidget {
    Q_OBJECT
public:
    // Opens over `context`'s window; nullptr without one or when the bytes hold no image.
    static FullscreenImagePreviewer* show(QWidget* context, const QByteArray& bytes);

    ZoomablePage* zoomablePage() const { return zoomable_; }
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

private:
    FullscreenImagePreviewer(QWidget* window, QByteArray bytes, QImage image);

    QByteArray bytes_;
    QImage image_;
    ZoomablePage* zoomable_ = nullptr;
};
