#pragma once

#include "app/model/box_fit.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class PhysicalPixelPageLoadingIndicator;
class PhysicalPixelPageCornerOverlay;

// The frame of one page: the page scaled by the reader's fit and aligned (toward the spine
// inside a spread half), one loading spinner for everything that loads inside the page, and
// the page's corner badges stacked at its top-right corner. Placeholders and badges inside
// the page register here instead of drawing themselves; changes show after the current
// frame, so a registration never relays the frame out while it is being built.
class PhysicalPixelPageBounds : public QWidget {
    Q_OBJECT
public:
    PhysicalPixelPageBounds(QWidget* content, BoxFit fit, QWidget* parent = nullptr);
    ~PhysicalPixelPageBounds() override;

    QWidget* content() const { return content_; }
    void setFit(BoxFit fit);
    BoxFit fit() const { return fit_; }
    // Inside a spread half the frame aligns toward the spine; elsewhere it centres.
    void setAlignment(BoxAlignment alignment);
    BoxAlignment alignment() const { return alignment_; }

    void registerLoading(PhysicalPixelPageLoadingIndicator* placeholder);
    void unregisterLoading(PhysicalPixelPageLoadingIndicator* placeholder);
    void registerCornerOverlay(PhysicalPixelPageCornerOverlay* overlay, QWidget* badge);
    void unregisterCornerOverlay(PhysicalPixelPageCornerOverlay* overlay);

    int loadingCount() const { return loadingCount_; }
    int overlayVersion() const { return overlayVersion_; }
    bool spinnerVisible() const;
    // The badges in the corner, top first.
    std::vector<QWidget*> cornerBadges() const;
    QWidget* cornerColumn() const { return corner_; }

    // The frame a widget inside a page belongs to (the nearest one above it), or nullptr.
    static PhysicalPixelPageBounds* maybeOf(const QWidget* widget);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // Inset of the corner column from the frame's top and right edges.
    static constexpr int kCornerInset = 4;

signals:
    void loadingCountChanged(int count);
    void overlayVersionChanged(int version);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void scheduleLoadingUpdate();
    void scheduleOverlayUpdate();
    void layoutLayers();

    QPointer<QWidget> content_;
    BoxFit fit_;
    BoxAlignment alignment_;
    QWidget* spinner_;
    QWidget* corner_;
    std::vector<PhysicalPixelPageLoadingIndicator*> loaders_;
    std::vector<std::pair<PhysicalPixelPageCornerOverlay*, QPointer<QWidget>>> badges_;
    int loadingCount_ = 0;
    int overlayVersion_ = 0;
};
