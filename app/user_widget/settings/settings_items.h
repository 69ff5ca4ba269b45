#pragma once

#include "app/user_widget/settings/select_menu.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AnimationController;
class QLabel;
class QToolButton;

// The rows a settings group stacks. They hold no setting: the page gives each its value
// and an action, and rebuilds the row when the value changes.

// The on/off control of a switch row.
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {44, 26}; }
    // Shown disabled and never toggled; a tap calls `onTap` (when given) instead.
    void setLocked(bool locked, std::function<void()> onTap = {});
    bool isLocked() const { return locked_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool locked_ = false;
    std::function<void()> onLockedTap_;
};

class SwitchSettingsItem : public QWidget {
    Q_OBJECT
public:
    SwitchSettingsItem(const QIcon& icon, const QString& title, bool value, std::function<void(bool)> onChanged,
                       bool enabled = true, std::function<void()> onDisabledTap = {}, QWidget* trailing = nullptr,
                       QWidget* parent = nullptr);
    SettingsSwitch* toggle() const { return switch_; }

private:
    SettingsSwitch* switch_;
};

class SelectionSettingsItem : public QWidget {
    Q_OBJECT
public:
    SelectionSettingsItem(const QIcon& icon, const QString& title, const QString& selected,
                          const QList<SelectMenuItem<QString>>& items, std::function<void(QString)> onChanged,
                          QWidget* parent = nullptr);
    SelectMenu<QString>* menu() const { return menu_; }
    // The text of the closed control: the selected choice's title, empty when none.
    QString shownTitle() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    SelectMenu<QString>* menu_;
};

class NumberSettingsItem : public QWidget {
    Q_OBJECT
public:
    NumberSettingsItem(const QIcon& icon, const QString& title, const QString& value, std::function<void()> onIncrease,
                       std::function<void()> onDecrease, QWidget* parent = nullptr);
    QToolButton* decreaseButton() const { return minus_; }
    QToolButton* increaseButton() const { return plus_; }
    QLabel* valueLabel() const { return value_; }

    // A step of a bounded number: `store` gets the new value, or, past a bound, nothing
    // is stored and "Title: min~max" is shown.
    static void step(const QString& title, int current, int delta, int minimum, int maximum,
                     const std::function<void(int)>& store);

private:
    QToolButton* minus_;
    QToolButton* plus_;
    QLabel* value_;
};

class DefaultSettingsItem : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QIcon icon;
        QString imagePath; // replaces the icon
        QString title;
        std::optional<QString> subtitle;
        QWidget* trailing = nullptr;
        std::function<void()> onTap;
        QMargins padding{16, 0, 16, 0};
        bool selected = false;
        bool pageBackground = false;
        bool twoLine = false;
    };
    explicit DefaultSettingsItem(Options options, QWidget* parent = nullptr);

    bool isHovered() const { return hovered_; }
    bool hasChevron() const { return chevron_ != nullptr; }
    // The fill for the current state, as the row paints it once its animation settles.
    QColor targetBackground() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void restyle();
    // The secondary labels take the current scheme's ink: set once, they would keep the
    // mode the row was made in.
    void applyVariantInk();

    Options options_;
    QWidget* chevron_ = nullptr;
    QList<QWidget*> variantLabels_;
    bool hovered_ = false;
    bool focused_ = false;
    QColor from_;
    QColor to_;
    QColor border_;
    AnimationController* fade_ = nullptr;
};

// A row that hands the group's whole width to its child.
class FullWidthSettingsItem : public QWidget {
    Q_OBJECT
public:
    explicit FullWidthSettingsItem(QWidget* child, bool naturalHeight = false, QWidget* parent = nullptr);
    bool naturalHeight() const { return naturalHeight_; }
    QWidget* child() const { return child_; }

private:
    QWidget* child_;
    bool naturalHeight_;
};

// A card of rows with an optional title above and footer below.
class GroupSettings : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QString footer;
        QList<QWidget*> rows;
        QMargins padding;
        bool compact = false;
    };
    explicit GroupSettings(Options options, QWidget* parent = nullptr);

    static int rowHeight(bool compact) { return compact ? 48 : 60; }
    QLabel* titleLabel() const { return title_; }
    QLabel* footerLabel() const { return footer_; }
    QWidget* container() const { return container_; }
    int dividerCount() const { return dividers_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Slot {
        QPointer<QWidget> row;
        QWidget* slot = nullptr;
        QWidget* divider = nullptr; // the line under it, none for the last
    };
    void followHiddenRows();
    void applyVariantInk(); // the title's and footer's, in the current mode

    QList<Slot> slots_;
    QLabel* title_ = nullptr;
    QLabel* footer_ = nullptr;
    QWidget* container_ = nullptr;
    int dividers_ = 0;
};
