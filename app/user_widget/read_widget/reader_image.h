#pragma once

#include "app/model/reader_image_effects.h"
#include "app/model/box_fit.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class ReaderImage;
class ReaderImageAnimation;
class ReaderImageSource;
class ReaderRawImage;

// Wraps the shown picture: given the raw image (drawn with the effects) and the number of
// the frame it shows (none before the first frame), answers the widget to show in its
// place, usually one that holds `raw`; null shows `raw` itself. Asked again on every frame;
// a widget other than the one shown before takes its place, and the image owns it.
using ReaderImageFrameBuilder =
    std::function<QWidget*(ReaderImage* image, ReaderRawImage* raw, std::optional<int> frameNumber)>;

// A page image from an image source, drawn through the effects. It plays gaplessly: the old
// picture stays until the new source has decoded. A picture that fails to load shows the
// error view (the owner's, or "Load Failed"), and first lets a reader reopened at launch
// report itself ready, so the launch screen never waits for a page that failed. Animated
// pictures play while the view is shown and pause while it is hidden.
class ReaderImage : public QWidget {
    Q_OBJECT
public:
    explicit ReaderImage(QWidget* parent = nullptr);
    ~ReaderImage() override;

    void setSource(std::shared_ptr<ReaderImageSource> source);
    void setEffects(ReaderImageEffects effects);
    void setFit(std::optional<BoxFit> fit);
    // Builds the error view; without one the widget shows "Load Failed".
    std::function<QWidget*(QWidget* parent, const QString& error)> errorBuilder;
    // Asked at once with the current frame, then on every frame.
    void setFrameBuilder(ReaderImageFrameBuilder builder);

    // The frame shown, counted from 0; none before the first.
    std::optional<int> frameNumber() const { return frameNumber_; }
    // The player of an animated picture; null for a still one.
    ReaderImageAnimation* animation() const { return animation_; }

    ReaderRawImage* rawImage() const { return raw_; }
    bool failed() const { return error_ != nullptr; }
    QSize sizeHint() const override;

signals:
    void imageLoaded();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showError(const QString& message);
    void showFrame(QImage image, int frameNumber);
    void buildFrame();

    ReaderRawImage* raw_;
    QWidget* shown_; // raw_ or what the frame builder wrapped it in
    QWidget* error_ = nullptr;
    ReaderImageFrameBuilder frameBuilder_;
    std::optional<int> frameNumber_;
    ReaderImageAnimation* animation_ = nullptr;
    std::shared_ptr<ReaderImageSource> source_;
    quint64 generation_ = 0;
};
