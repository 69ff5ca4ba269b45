#pragma once

#include "app/user_widget/dialog_theme.h"
#include "platform/shared_future.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>

class QLabel;
class S;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

// A modal dialog drawn inside the window it opens on: the barrier dims the window, the
// panel in the dialog theme holds a title, the content and a row of actions. Input to the
// rest of the window is held back while it is open. It deletes itself once closed.
class DesktopDialog : public QWidget {
    Q_OBJECT
public:
    // The theme comes from the colours in force at `context`; the dialog covers
    // `context`'s window.
    DesktopDialog(QWidget* context, const QString& title, QWidget* content = nullptr);
    ~DesktopDialog() override;

    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    // Actions sit at the right, in the order added.
    QPushButton* addAction(const QString& text, std::function<void()> onPressed);
    const QList<QPushButton*>& actions() const { return actions_; }
    // Whether a tap on the barrier closes the dialog (with no result).
    void setBarrierDismissible(bool dismissible) { barrierDismissible_ = dismissible; }
    bool isBarrierDismissible() const { return barrierDismissible_; }

    const DialogTheme& theme() const { return theme_; }
    QString title() const;

    void open();
    // Closes with a result; later calls do nothing.
    void close(QVariant result = {});
    bool isClosed() const { return closed_; }
    // Completes with the result when the dialog closes.
    SharedFuture<QVariant> result() const { return result_.future(); }

    // A dialog's plain-text body in the theme's content look.
    QLabel* createContentText(const QString& text) const;

    // The texts for a dialog at `context`: its localization scope's, else the ones in force.
    static const S& textsAt(const QWidget* context);

    // The dialog open over this widget's window, topmost first; nullptr when none.
    static DesktopDialog* topmostOver(const QWidget* widget);

signals:
    void closed(const QVariant& result);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void layoutPanel();
    bool belongsToDialog(const QObject* object) const;

    DialogTheme theme_;
    QPointer<QWidget> window_;
    // Where the keyboard was when the dialog opened: a sheet's field gets it back.
    QPointer<QWidget> previousFocus_;
    QWidget* panel_ = nullptr;
    QLabel* title_ = nullptr;
    QVBoxLayout* panelLayout_ = nullptr;
    QHBoxLayout* actionsLayout_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* contentHolder_ = nullptr;
    QList<QPushButton*> actions_;
    bool barrierDismissible_ = true;
    bool closed_ = false;
    // An input event the dialog left unused, on its way up to the window.
    const QEvent* leaving_ = nullptr;
    Completer<QVariant> result_;
};
