#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
namespace detail {
class ReaderMenuTransition;
}

// The readers' desktop menu over the reading area: a header bar (leave, title and
// chapter, extra actions, close) sliding in from above and a bottom panel (progress, the
// reader's actions ending with full screen, and a trailing group) sliding in from below.
// It takes no pointer input while hidden, and between its two panels never.
class PcReaderMenuOverlay : public QWidget {
    Q_OBJECT
public:
    struct Config {
        QString leaveLabel;
        QString closeLabel;
        QString fullScreenLabel;
        std::function<void()> onLeave;
        std::function<void()> onClose;
        std::function<void()> onToggleFullScreen;
        std::vector<QWidget*> headerActions;
        QWidget* progress = nullptr;
        std::vector<QWidget*> actions;
        QWidget* trailing = nullptr;
    };

    static constexpr int maxWidth = 960;
    static constexpr int headerHeight = 60;
    static constexpr int panelHeight = 116;

    explicit PcReaderMenuOverlay(Config config, QWidget* parent = nullptr);

    void setMenuVisible(bool visible, bool reduceMotion);
    bool menuVisible() const { return visible_; }
    void setTitles(const QString& title, const QString& subtitle);

    QWidget* header() const { return header_; }
    QWidget* panel() const { return panel_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    void elideTitles();

    Config config_;
    bool visible_ = false;
    QWidget* header_;
    QWidget* panel_;
    QLabel* title_;
    QLabel* subtitle_;
    detail::ReaderMenuTransition* headerSlide_;
    detail::ReaderMenuTransition* panelSlide_;
};
