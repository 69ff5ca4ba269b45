#pragma once

#include "app/model/reader_image_effects.h"
#include "app/user_widget/box_fit.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class ReaderImageSource;
class ReaderRawImage;

// A page image from an image source, drawn through the effects. It plays gaplessly: the old
// picture stays until the new source has decoded. A picture that fails to load shows the
// error view (the owner's, or "Load Failed"), and first lets a reader reopened at launch
// report itself ready, so the launch screen never waits for a page that failed.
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

    ReaderRawImage* rawImage() const { return raw_; }
    bool failed() const { return error_ != nullptr; }
    QSize sizeHint() const override;

signals:
    void imageLoaded();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showError(const QString& message);

    ReaderRawImage* raw_;
    QWidget* error_ = nullptr;
    std::shared_ptr<ReaderImageSource> source_;
    quint64 generation_ = 0;
};
