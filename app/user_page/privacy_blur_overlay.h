#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace detail {

// What lies under the privacy lock: the window content taken once, blurred and darkened,
// so nothing of the private library can be read while the app is away.
class PrivacyBlurOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr double blurSigma = 18.0;
    static constexpr int tintAlpha = 90;

    // `source` is the content to cover; its picture is taken now and on each resize.
    PrivacyBlurOverlay(QWidget* source, QWidget* parent = nullptr);

    const QImage& blurred() const { return blurred_; }
    // A Gaussian blur of `sigma` pixels in both directions (three box passes).
    static QImage gaussianBlurred(const QImage& image, double sigma);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void capture();

    QPointer<QWidget> source_;
    QImage blurred_;
    bool capturing_ = false;
};

} // namespace detail
