#pragma once

#include <QMargins>
#include <QWidget>

class QScrollArea;

// The frame of every settings sub-page: the app background behind it, a header bar with
// the title and the actions, and the body, scrolling in a centred column of at most 920
// points for pages made of groups, or filling the page for pages with their own list.
class SettingsPageScaffold : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxBodyWidth = 920;
    // The padding of pages made of groups.
    static QMargins groupPadding() { return {28, 20, 28, 32}; }

    struct Options {
        QString title;
        QWidget* body = nullptr;
        QList<QWidget*> actions;
        bool scrollable = true;
        QMargins padding = groupPadding();
    };
    explicit SettingsPageScaffold(Options options, QWidget* parent = nullptr);

    QWidget* body() const { return body_; }
    QScrollArea* scrollArea() const { return scroll_; }

private:
    QWidget* body_;
    QScrollArea* scroll_ = nullptr;
};
