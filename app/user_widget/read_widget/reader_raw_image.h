#pragma once

#include "app/model/reader_image_effects.h"
#include "app/model/box_fit.h"

#include <QImage>
#include <QWidget>

#include <optional>

// A decoded page image drawn into the widget's box by its fit and alignment, through the
// image effects when they change anything. Identity effects draw the plain image and never
// run the effect program.
class ReaderRawImage : public QWidget {
    Q_OBJECT
public:
    explicit ReaderRawImage(QWidget* parent = nullptr);

    void setImage(QImage image, double scale = 1.0);
    const QImage& image() const { return image_; }
    void setFit(std::optional<BoxFit> fit);
    void setAlignment(BoxAlignment alignment);
    // Smooth sampling on the plain path; the effect path always samples the nearest texel.
    void setSmooth(bool smooth);
    void setInvertColors(bool invert);
    void setEffects(ReaderImageEffects effects);
    const ReaderImageEffects& effects() const { return effects_; }

    // Paints `image` into `box` as the widget does. `cache` keeps the last effect output,
    // reused while image, rectangles and effects stay the same.
    struct EffectCache {
        qint64 imageKey = 0;
        QRectF source;
        QSizeF destination;
        ReaderImageEffects effects;
        bool invert = false;
        QImage output;
        int runs = 0;
    };
    static void paintImage(QPainter& painter, const QRectF& box, const QImage& image, double scale,
                           std::optional<BoxFit> fit, BoxAlignment alignment, bool smooth, bool invert,
                           const ReaderImageEffects& effects, EffectCache& cache);
    // Times the effect program ran (for tests).
    int effectRuns() const { return cache_.runs; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    double scale_ = 1.0;
    std::optional<BoxFit> fit_;
    BoxAlignment alignment_;
    bool smooth_ = true;
    bool invert_ = false;
    ReaderImageEffects effects_;
    EffectCache cache_;
};
