#pragma once

#include <QMargins>
#include <QIcon>
#include <QWidget>

#include <functional>

class QScrollArea;

// The layout of an editor sheet: the content taking the free height (scrolling unless it
// is fixed), a divider, and the action row kept clear of the edges.
class EditorSheetLayout : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QWidget* content = nullptr;
        QWidget* actions = nullptr;
        QMargins contentPadding;
        bool fixedContent = false;
    };
    explicit EditorSheetLayout(Options options, QWidget* parent = nullptr);
    QScrollArea* scrollArea() const { return scroll_; }

private:
    QScrollArea* scroll_ = nullptr;
};

// The large rounded button: primary-container fill, a press shrinks it to 93 %.
class DefaultButton : public QWidget {
    Q_OBJECT
public:
    DefaultButton(const QString& label, const QIcon& icon, int width, std::function<void()> onTap,
                  QWidget* parent = nullptr);
    double scale() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString label_;
    QIcon icon_;
    std::function<void()> onTap_;
    class AnimationController* press_;
};
