#pragma once

#include <QColor>
#include <QGradientStops>
#include <QImage>
#include <QWidget>

#include <functional>

// The wide card of a recently read book: the cover fading out from the left edge under
// the title, subtitle, progress and the action, on the book's colour darkened.
class DesktopRecentReadCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 320;
    static constexpr int cardHeight = 180;
    // Room around the card for the hover growth.
    static constexpr int hoverMargin = 6;
    static constexpr double hoverScale = 1.035;

    DesktopRecentReadCard(QImage cover, QString title, QString subtitle, QString progressLabel, QString actionLabel,
                          QColor colour, std::function<void()> onTap, QWidget* parent = nullptr);

    // The colour blended 42 % of the way towards black.
    static QColor surfaceColour(QColor colour);
    // The opacity stops of the cover's fade over a faded area `width` wide.
    static QGradientStops coverFadeStops(double width);
    // Where the cover's opaque part ends, as a fraction of the faded width.
    static double coverFadeSolidEnd(double width);

    bool isHovered() const { return hovered_; }
    const QString& title() const { return title_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage fadedCover(QSize size) const;

    QImage cover_;
    QString title_;
    QString subtitle_;
    QString progressLabel_;
    QString actionLabel_;
    QColor colour_;
    std::function<void()> onTap_;
    bool hovered_ = false;
};
