#pragma once

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;

// The largest visible page image of a reader's page view (ties go to the one nearest the
// centre), only its visible part, at most one pixel per logical pixel and 1600 pixels on
// its longer side, as RGBA8888. None when nothing is shown.
std::optional<QImage> captureReaderPageImage(QWidget* pageView);

namespace detail {
class PageColorArea;
}

// Picks one pixel of the page on screen by pointer, drag or arrow keys; answers its colour
// without alpha, or none when cancelled.
class ReaderPageColorPicker : public QDialog {
    Q_OBJECT
public:
    ReaderPageColorPicker(QPointer<QWidget> pageView, QColor initial, QWidget* parent = nullptr);
    ~ReaderPageColorPicker() override;

    static QCoro::Task<std::optional<QColor>> show(QWidget* context, QPointer<QWidget> pageView, QColor initial);
    using QDialog::show;

    // Selects the pixel at a position in image pixels, clamped to the image.
    void selectPixel(double fx, double fy);
    const QColor& currentColor() const { return current_; }
    std::optional<QPoint> selectedPixel() const { return selected_; }
    bool captureFailed() const { return failed_; }
    bool isCaptured() const { return !image_.isNull(); }
    const QImage& image() const { return image_; }
    QPushButton* confirmButton() const { return confirm_; }
    QWidget* imageArea() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void capture();
    void showState();

    QPointer<QWidget> pageView_;
    QImage image_;
    QColor current_;
    std::optional<QPoint> selected_;
    bool failed_ = false;
    bool started_ = false;
    detail::PageColorArea* area_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* swatch_ = nullptr;
    QLabel* hex_ = nullptr;
    QPushButton* confirm_ = nullptr;
};
