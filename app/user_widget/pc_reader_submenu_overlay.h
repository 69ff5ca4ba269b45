#pragma once

#include <QWidget>

#include <functional>

class QLabel;
namespace detail {
class ReaderMenuTransition;
}

// The panel that takes the bottom panel's place for speech, search and the automatic
// page turn: a back button and title over the submenu's own controls. It takes no pointer
// input while hidden.
class PcReaderSubmenuOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 720;
    static constexpr int panelHeight = 132;

    PcReaderSubmenuOverlay(const QString& title, const QString& backLabel, std::function<void()> onBack,
                           QWidget* content, QWidget* parent = nullptr);

    // The controls below the header; the overlay takes the widget over.
    void setContent(QWidget* content);
    void setMenuVisible(bool visible, bool reduceMotion);
    bool menuVisible() const { return visible_; }
    // The panel moves to the top of the page, clear of something the reader must see below.
    void setAtTop(bool atTop);
    bool atTop() const { return atTop_; }
    // Where the panel sits in an overlay of `area`.
    static QRect panelPlace(QSize area, bool atTop);
    QWidget* panel() const { return panel_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    bool visible_ = false;
    bool atTop_ = false;
    QWidget* panel_;
    QWidget* content_ = nullptr;
    detail::ReaderMenuTransition* slide_;
};
