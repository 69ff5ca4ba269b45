#pragma once

#include <QIcon>
#include <QPointer>
#include <QRect>
#include <QToolButton>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class AnimationController;
class QGraphicsOpacityEffect;

// One row of a panel that grows out of a toolbar button, or a divider between groups.
struct MorphingMenuRow {
    QString key; // the row's object name
    QString icon; // a glyph
    QString imagePath; // shown instead of the icon when given
    QString label;
    bool divider = false;
    std::optional<bool> selected; // none: the row has no selected state
    bool enabled = true;
    std::function<void()> onTap;
    QIcon picture; // a line icon, tinted like the label; shown instead of the glyph when given
};

// Which side of its button a panel opens to and how tall it may be: pure.
struct MorphingMenuPlacement {
    static constexpr int width = 220;
    // A wider label widens the panel up to this, so that no label of a short menu is cut.
    static constexpr int maxWidth = 360;

    bool upward = false;
    bool alignLeft = false; // left edges lined up, else right edges
    int maxHeight = 0;
    int panelWidth = width;

    // `button` in window coordinates; `needed` is what the panel reserves.
    static MorphingMenuPlacement compute(QRect button, int windowHeight, int needed, int panelWidth = width);
    // The width that shows every row's label whole (bold, beside the selection mark), within
    // `width` and `maxWidth`.
    static int widthFor(const QList<MorphingMenuRow>& rows, const QFont& font);
    // The panel's box for a `width` × `height` size, anchored at the button's corner.
    QRect boxFor(QRect button, int width, int height) const;

    bool operator==(const MorphingMenuPlacement&) const = default;
};

namespace detail {
class MorphingMenuPanel;
}

// A 40 × 40 toolbar button whose panel grows out of its corner in a layer over the
// window: a tap outside the panel shrinks it back, a second press on the button removes
// it at once. The kinds of menu give the rows and the heights.
class MorphingMenuButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int rowHeight = 56;
    static constexpr std::chrono::milliseconds animationDuration{300};

    ~MorphingMenuButton() override;

    bool isOpen() const { return open_; }
    // The panel while it is shown, also while it shrinks.
    detail::MorphingMenuPanel* panel() const { return panel_; }
    virtual void toggleMenu();
    void openMenu();
    // Removes the panel at once.
    void closeMenu();
    // The height the panel reserves when placed.
    virtual int neededHeight() const = 0;
    // The colour of a floating menu: the high surface container in a dark theme (the
    // surface where the theme has none), the surface in a light one.
    static QColor menuSurface(const QWidget* widget);

signals:
    // The panel has gone (after its shrinking, or at once).
    void menuClosed();

protected:
    explicit MorphingMenuButton(QWidget* parent);
    virtual QList<MorphingMenuRow> rows() = 0;
    // The rows' own height, shown up to the placement's limit.
    virtual int contentHeight() const { return neededHeight(); }
    virtual bool scrolls() const { return false; }
    // The panel's rows again, after a choice changed what is selected.
    void refreshPanel();
    // Sets the glyph at the button's icon size.
    void setGlyph(const QString& glyph);

private:
    friend class detail::MorphingMenuPanel;
    void closingStarted();

    QPointer<detail::MorphingMenuPanel> panel_;
    bool open_ = false;
};

namespace detail {

// The layer over the window that holds a button's panel: it takes every tap outside the
// panel and shrinks the panel back into the button.
class MorphingMenuPanel : public QWidget {
    Q_OBJECT
public:
    MorphingMenuPanel(MorphingMenuButton* host, QWidget* window, MorphingMenuPlacement placement,
                      QList<MorphingMenuRow> rows, int contentHeight, bool scrolls);
    ~MorphingMenuPanel() override;

    const MorphingMenuPlacement& placement() const { return placement_; }
    int contentHeight() const { return contentHeight_; }
    bool isClosing() const { return closing_; }
    // The panel's box in window coordinates at the present frame.
    QRect box() const { return box_; }
    QWidget* content() const { return content_; }
    void setRows(QList<MorphingMenuRow> rows);
    const QList<MorphingMenuRow>& rows() const { return rows_; }
    // The keys of the rows marked selected, in order.
    QStringList selectedRows() const;
    // Shrinks back and then lets the host remove the panel.
    QCoro::Task<> handleClose();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<> runClose(QPointer<MorphingMenuPanel> self);
    // To the widget that had the keyboard before, when the panel has it (or nothing does).
    void giveFocusBack();
    double progress() const;
    void relayout();

    QPointer<MorphingMenuButton> host_;
    QPointer<QWidget> window_;
    // Had the keyboard before the panel took it for Escape; gets it back when it goes.
    QPointer<QWidget> focusBefore_;
    MorphingMenuPlacement placement_;
    QList<MorphingMenuRow> rows_;
    int contentHeight_;
    bool scrolls_;
    QWidget* clip_;
    QWidget* content_ = nullptr;
    QGraphicsOpacityEffect* contentOpacity_ = nullptr;
    AnimationController* animation_;
    QRect box_;
    bool closing_ = false;
};

} // namespace detail
