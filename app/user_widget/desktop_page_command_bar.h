#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

#include <optional>

class QHBoxLayout;

// The header bar of a desktop page: an optional leading control (usually a back
// button), the title taking the remaining width, and the actions at the right. It turns
// transparent while an app background picture is shown.
class DesktopPageCommandBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 76;

    DesktopPageCommandBar(QWidget* title, QWidget* leading = nullptr, const QList<QWidget*>& actions = {},
                          int actionSpacing = 8, std::optional<QColor> backgroundColor = std::nullopt,
                          QWidget* parent = nullptr);

    QWidget* title() const { return title_; }
    QWidget* leading() const { return leading_; }
    const QList<QWidget*>& actions() const { return actions_; }
    // The fill in force now: none over a background picture.
    QColor background() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* title_;
    QWidget* leading_;
    QList<QWidget*> actions_;
    std::optional<QColor> backgroundColor_;
};
