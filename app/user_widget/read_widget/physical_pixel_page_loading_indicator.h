#pragma once

#include <QPointer>
#include <QWidget>

class PhysicalPixelPageBounds;
class PhysicalPixelSpinner;

// What a page shows while its image loads. Inside a page frame it draws nothing and counts
// itself with the frame, which shows one spinner however many placeholders it holds;
// elsewhere it shows its own spinner.
class PhysicalPixelPageLoadingIndicator : public QWidget {
    Q_OBJECT
public:
    explicit PhysicalPixelPageLoadingIndicator(QWidget* parent = nullptr);
    ~PhysicalPixelPageLoadingIndicator() override;

    PhysicalPixelPageBounds* frame() const { return frame_; }
    bool drawsOwnSpinner() const;
    // Looks the frame up again (done on every parent change and show).
    void updateScope();

protected:
    bool event(QEvent* event) override;

private:
    QPointer<PhysicalPixelPageBounds> frame_;
    PhysicalPixelSpinner* spinner_;
};
