#pragma once

#include "app/model/color_scheme.h"
#include "app/ui/desktop_app_shell.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>

#include <map>
#include <memory>

class QScrollArea;
class QVBoxLayout;

namespace detail {

// The look of a rail item in one state; transitions blend between two looks.
struct RailItemLook {
    QColor fill;
    QColor foreground;
    QColor border;
    double bar = 0.0; // the selection bar's presence, 0 to 1
};

// One 48 px entry of the rail: an icon, a label and its state colours. Hover and keyboard
// focus live here, so they survive the owner handing over new inputs.
class DesktopRailItem : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int itemHeight = 48;
    static constexpr int animationMs = 160;

    explicit DesktopRailItem(QWidget* parent = nullptr);
    ~DesktopRailItem() override;

    void setContent(QString label, QIcon icon, QString assetImagePath);
    void setSelectedState(bool selected);
    void setLookContext(const ColorScheme& scheme, bool backgroundActive);

    bool isItemSelected() const { return selected_; }
    bool isHovered() const { return hovered_; }
    bool isKeyboardFocused() const { return keyboardFocused_; }
    RailItemLook targetLook() const;
    RailItemLook currentLook() const;
    int labelWeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // Destinations and sources differ only in how a selected item is coloured.
    virtual bool isSourceItem() const = 0;

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void retarget();

    QString label_;
    QIcon icon_;
    QString assetImagePath_;
    bool selected_ = false;
    bool hovered_ = false;
    bool keyboardFocused_ = false;
    ColorScheme scheme_;
    bool backgroundActive_ = false;
    RailItemLook from_;
    RailItemLook to_;
    bool lookKnown_ = false;
    std::unique_ptr<AnimationController> blend_;
};

class DesktopNavigationItem : public DesktopRailItem {
    Q_OBJECT
public:
    DesktopNavigationItem(int index, QWidget* parent = nullptr);
    int index() const { return index_; }
    void setDestination(const DesktopShellDestination& destination, bool selected);

protected:
    bool isSourceItem() const override { return false; }

private:
    int index_;
};

class DesktopLibrarySourceItem : public DesktopRailItem {
    Q_OBJECT
public:
    explicit DesktopLibrarySourceItem(QString key, QWidget* parent = nullptr);
    const QString& key() const { return key_; }
    void setSource(const DesktopLibrarySource& source, bool selected);

protected:
    bool isSourceItem() const override { return true; }

private:
    QString key_;
};

// One line of text cut with an ellipsis to the width it gets.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString fullText_;
};

class DesktopNavigationSectionHeader : public ElidedLabel {
    Q_OBJECT
public:
    explicit DesktopNavigationSectionHeader(QWidget* parent = nullptr);
    void setTitle(const QString& title, QColor color);
};

// The rail: brand, the scrolling list of destinations and library sources, the owner's
// footer, and the last destination pinned at the bottom.
class DesktopNavigation : public QWidget {
    Q_OBJECT
public:
    explicit DesktopNavigation(QWidget* parent = nullptr);
    ~DesktopNavigation() override;

    void setInputs(const DesktopAppShellInputs& inputs, bool backgroundActive);

    // For tests and accessibility checks: the items as shown now, in rail order.
    std::vector<DesktopNavigationItem*> destinationItems() const;
    std::vector<DesktopLibrarySourceItem*> sourceItems() const;
    DesktopNavigationSectionHeader* sectionHeader() const { return header_; }
    QWidget* sectionGap() const { return sectionGap_; }
    ElidedLabel* brandTitle() const { return brandTitle_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DesktopNavigationItem* destinationItem(int index);
    DesktopLibrarySourceItem* sourceItem(const QString& key);

    ColorScheme scheme_;
    bool backgroundActive_ = false;
    QLabel* brandIcon_;
    ElidedLabel* brandTitle_;
    QWidget* topDivider_;
    QScrollArea* scroll_;
    QVBoxLayout* listLayout_;
    QWidget* sectionGap_;
    DesktopNavigationSectionHeader* header_;
    QVBoxLayout* footerLayout_;
    QPointer<QWidget> footer_;
    QWidget* bottomDivider_;
    QWidget* bottomGap_;
    QVBoxLayout* pinnedLayout_;
    std::map<int, DesktopNavigationItem*> destinations_;
    std::map<QString, DesktopLibrarySourceItem*> sources_;
    std::vector<DesktopNavigationItem*> listed_;
    std::vector<DesktopLibrarySourceItem*> listedSources_;
    DesktopNavigationItem* pinned_ = nullptr;
};

} // namespace detail
