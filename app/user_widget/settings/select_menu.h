#pragma once

#include "app/user_widget/settings/select_menu_placement.h"

#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class AnimationController;
class QGraphicsOpacityEffect;
class QScrollArea;

// One entry of a select menu, its value held as a QVariant.
struct SelectMenuEntry {
    std::function<QWidget*()> leading; // shown in a 24-point box
    QIcon icon;
    QString imagePath;
    QString title;
    QVariant value;
    std::optional<QColor> color; // of title, icon and check mark
    bool enabled = true;
};

namespace detail {
class MorphingMenu;
}

// The application's drop-down. The caller builds the closed control from the title of
// the selected entry; a tap on it opens a menu in an overlay over the window that grows
// out of the control into a 200-point list of 56-point rows, below the control when it
// fits, else above. Picking an entry reports it at once and closes the menu with the
// reverse animation.
class SelectMenuCore : public QWidget {
    Q_OBJECT
public:
    // Makes the closed control; the title is none when no entry has the selected value.
    using Builder = std::function<QWidget*(const std::optional<QString>& title)>;
    struct Options {
        std::chrono::milliseconds duration{160};
        double borderRadius = 4;
        bool hideWhileOpen = false; // the closed control fades out while the menu is open
        bool overlap = false;       // the first row covers the control
        bool forceDown = false;     // always opens downward
    };

    SelectMenuCore(Builder builder, QList<SelectMenuEntry> entries, QVariant selected, Options options,
                   QWidget* parent = nullptr);
    ~SelectMenuCore() override;

    void setEntries(QList<SelectMenuEntry> entries);
    void setSelected(QVariant selected);
    const QList<SelectMenuEntry>& entries() const { return entries_; }
    const QVariant& selected() const { return selected_; }
    int selectedIndex() const;
    QWidget* closedControl() const { return closed_; }

    bool isOpen() const { return open_; }
    // The overlay while it is shown (also while it closes); nullptr otherwise.
    detail::MorphingMenu* menu() const { return menu_; }
    void toggleMenu();
    void openMenu();
    // Removes the overlay at once, without the animation.
    void closeMenu();

signals:
    void picked(const QVariant& value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class detail::MorphingMenu;
    // The animated close began: the control comes back while the menu shrinks.
    void closingStarted();
    void rebuildClosed();
    void setClosedVisible(bool visible);

    Builder builder_;
    QList<SelectMenuEntry> entries_;
    QVariant selected_;
    Options options_;
    QWidget* closed_ = nullptr;
    QGraphicsOpacityEffect* closedOpacity_ = nullptr;
    AnimationController* closedFade_ = nullptr;
    QPointer<detail::MorphingMenu> menu_;
    bool open_ = false;
};

// An entry of a typed select menu.
template <typename T>
struct SelectMenuItem {
    std::function<QWidget*()> leading;
    QIcon icon;
    QString imagePath;
    QString title;
    T value;
    std::optional<QColor> color;
    bool enabled = true;
};

// The select menu over values of T (texts, flags, integers, numbers).
template <typename T>
class SelectMenu : public SelectMenuCore {
public:
    SelectMenu(Builder builder, const QList<SelectMenuItem<T>>& items, std::optional<T> selected,
               std::function<void(T)> onChanged, Options options = {}, QWidget* parent = nullptr)
        : SelectMenuCore(std::move(builder), toEntries(items), toVariant(selected), options, parent)
    {
        QObject::connect(this, &SelectMenuCore::picked, this, [onChanged = std::move(onChanged)](const QVariant& value) {
            if (onChanged) {
                onChanged(value.value<T>());
            }
        });
    }

    void setItems(const QList<SelectMenuItem<T>>& items) { setEntries(toEntries(items)); }
    void setSelectedValue(std::optional<T> selected) { setSelected(toVariant(selected)); }

private:
    static QVariant toVariant(const std::optional<T>& value) { return value ? QVariant::fromValue(*value) : QVariant(); }
    static QList<SelectMenuEntry> toEntries(const QList<SelectMenuItem<T>>& items)
    {
        QList<SelectMenuEntry> entries;
        for (const SelectMenuItem<T>& item : items) {
            entries.append({item.leading, item.icon, item.imagePath, item.title, QVariant::fromValue(item.value),
                            item.color, item.enabled});
        }
        return entries;
    }
};

namespace detail {

// The open menu: a barrier over the whole window and the morphing box anchored to the
// closed control.
class MorphingMenu : public QWidget {
    Q_OBJECT
public:
    MorphingMenu(SelectMenuCore* owner, QWidget* window, SelectMenuPlacement placement, QSizeF controlSize,
                 double duration, bool overlap);
    ~MorphingMenu() override;

    const SelectMenuPlacement& placement() const { return placement_; }
    bool scrolls() const { return scrollArea_ != nullptr; }
    QScrollArea* scrollArea() const { return scrollArea_; }
    // The menu box now, in window coordinates.
    QRectF boxRect() const { return box_; }
    double progress() const; // 0 closed .. 1 open, through the curve
    bool isClosing() const { return closing_; }
    // The row widgets, first entry first.
    const QList<QWidget*>& rows() const { return rows_; }
    void handleClose();
    void rebuildRows();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void scrollToSelected();
    QRectF controlRect() const;

    QPointer<SelectMenuCore> owner_;
    QPointer<QWidget> window_;
    SelectMenuPlacement placement_;
    QSizeF controlSize_;
    bool overlap_;
    double contentHeight_ = 0;
    AnimationController* expand_ = nullptr;
    AnimationController* scroll_ = nullptr;
    QWidget* clip_ = nullptr;
    QWidget* content_ = nullptr;
    QGraphicsOpacityEffect* contentOpacity_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    QList<QWidget*> rows_;
    QRectF box_;
    bool closing_ = false;
};

} // namespace detail
