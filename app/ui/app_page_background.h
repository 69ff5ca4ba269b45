#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>

class AppBackgroundCanvas;

// Wraps one main page so that, while the app background picture is shown, the page's own
// background turns transparent and the picture shows through. Shown inside a pop-up
// window (a dialog, a sheet, a menu), inside another wrapped page, or before the main
// controller is registered, it leaves the page as it is.
class AppPageBackground : public QWidget {
    Q_OBJECT
public:
    explicit AppPageBackground(QWidget* page, QWidget* parent = nullptr);

    QWidget* page() const { return page_; }
    // Whether this wrapper currently gives its page the see-through theme scope.
    bool isWrapping() const { return wrapping_; }

    // Whether a background picture is shown behind `context`: the active flag of the
    // drawing canvas above it, false when there is none.
    static bool isActive(const QWidget* context);
    // `color` with its alpha replaced by `opacity` while a picture is shown behind
    // `context`, else `color` unchanged. For panels and bars that would hide the picture.
    static QColor surfaceColor(const QWidget* context, QColor color, double opacity = 0.0);
    // Calls `onChange` with the new flag whenever `isActive(context)` changes, until
    // `context` is destroyed. The flag is checked again when `context` is reparented or
    // shown and whenever its canvas signals a change.
    static void watch(QWidget* context, std::function<void(bool)> onChange);

protected:
    bool event(QEvent* event) override;

private:
    static bool inPopup(const QWidget* widget);
    void refresh();
    void applyTheme();

    QPointer<QWidget> page_;
    AppBackgroundCanvas* canvas_ = nullptr;
    QWidget* themeScope_ = nullptr;
    QPointer<AppBackgroundCanvas> scope_;
    bool wrapping_ = false;
    bool themed_ = false;
};
