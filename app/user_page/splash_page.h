#pragma once

#include "app/model/background_image_fit.h"
#include "app/model/color_scheme.h"

#include <QImage>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

// The launch splash: the user's splash picture (dimmed) or the app's round book icon,
// with an indeterminate progress bar near the bottom.
class SplashPage : public QWidget {
    Q_OBJECT
public:
    explicit SplashPage(QString backgroundImagePath = {}, BackgroundImageFit fit = BackgroundImageFit::crop,
                        QWidget* parent = nullptr);

    const QString& backgroundImagePath() const { return backgroundImagePath_; }
    BackgroundImageFit backgroundImageFit() const { return fit_; }
    // Whether the picture file was read; a missing file leaves the dimmed empty page.
    bool hasImage() const { return !image_.isNull(); }
    // Where the progress bar lies in the page.
    QRect progressBarRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void paintImage(QPainter& painter) const;
    void paintIcon(QPainter& painter, const ColorScheme& scheme) const;
    void paintProgress(QPainter& painter, const ColorScheme& scheme) const;

    QString backgroundImagePath_;
    BackgroundImageFit fit_;
    QImage image_;
    QVariantAnimation progress_;
};
