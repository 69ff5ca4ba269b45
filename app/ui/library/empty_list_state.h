#pragma once

#include <QIcon>
#include <QWidget>

class QPainter;

// The placeholder of an empty list: a faint icon over a centred message. Compact, its
// height is that of its content; otherwise it fills its space.
class EmptyListState : public QWidget {
    Q_OBJECT
public:
    static constexpr int iconSize = 48;
    static constexpr int gap = 8;
    static constexpr int sidePadding = 16;

    EmptyListState(QIcon icon, QString message, bool compact, QWidget* parent = nullptr);

    const QString& message() const { return message_; }
    QSize sizeHint() const override;
    // What a list shows while it loads: an indeterminate bar in the middle of its space.
    static QWidget* busyIndicator();
    // A whole page body while it loads: the bar over `text`, centred in its space.
    static QWidget* loadingBody(const QString& text);
    // Draws the placeholder centred in `rect`; views that paint their own pieces use it.
    static void paint(QPainter& painter, const QRect& rect, const QIcon& icon, const QString& message,
                      const QWidget* themed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon icon_;
    QString message_;
    bool compact_;
};
