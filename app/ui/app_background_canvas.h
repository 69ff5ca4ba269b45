#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "app/model/background_image_fit.h"

class MainController;

// Draws the app background picture once, at the root of the window: the page background
// colour, the picture fitted to the area, a veil of the surface colour as strong as the
// transparency setting, and the child above it. A canvas inside another one, or one made
// before the main controller is registered, draws nothing and only holds its child.
//
// The outermost drawing canvas is the background scope of everything inside it: it tells
// whether a picture is shown (`isActive`) and signals when that changes.
class AppBackgroundCanvas : public QWidget {
    Q_OBJECT
public:
    explicit AppBackgroundCanvas(QWidget* child = nullptr, QWidget* parent = nullptr);
    ~AppBackgroundCanvas() override;

    void setChild(QWidget* child);
    QWidget* child() const { return child_; }

    // The canvas that draws for `widget` (the widget itself included), or null.
    static AppBackgroundCanvas* scopeOf(const QWidget* widget);
    // Whether this canvas is the one that draws.
    bool isDrawing() const { return scopeOf(this) == this; }
    // True exactly while this canvas draws and a background path is set.
    bool isActive() const { return active_; }

    // Where a picture of size `image` lands in `area`: crop covers it keeping the aspect
    // ratio, centred (the overflow lies outside the area); stretch is the area itself.
    static QRect fittedRect(QSize image, QSize area, BackgroundImageFit fit);

signals:
    void activeChanged(bool active);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class AppPageBackground;
    // Re-reads the controller and whether this canvas draws; updates the scope flag.
    void refresh();
    void connectController();
    void takePreparedImage();
    void setSuppressed(bool suppressed);

    QPointer<QWidget> child_;
    QPointer<MainController> controller_;
    bool suppressed_ = false; // a page wrapper shown where no background belongs
    bool active_ = false;
    QString path_;
    BackgroundImageFit fit_ = BackgroundImageFit::crop;
    int transparency_ = 72;
    QImage image_;   // decoded picture of path_, null until loaded or when it failed
    QPixmap scaled_; // image_ fitted to the current size and fit
    QSize scaledFor_;
    BackgroundImageFit scaledFit_ = BackgroundImageFit::crop;
};
