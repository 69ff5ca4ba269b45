#pragma once

#include "platform/shared_future.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;

// The application's standard modal sheet: it rises from the bottom of the window over a
// dimmed barrier, with a title, a close button and the content the builder makes.
// A tap on the barrier, Escape or the close button closes it.
class DefaultModalBottomSheet : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QWidget* context = nullptr;
        QString title;
        double heightFactor = 0.5; // of the window's height
        std::function<QWidget*()> builder;
        bool dismissible = true;
    };

    // Completes when the sheet has been closed.
    static QCoro::Task<> show(Options options);

    // The sheet open over this widget's window; nullptr when none.
    static DefaultModalBottomSheet* openOver(const QWidget* widget);
    ~DefaultModalBottomSheet() override;

    QString title() const;
    QWidget* content() const { return content_; }
    void close();
    bool isClosed() const { return closed_; }
    SharedFuture<void> closedFuture() const { return closed_ ? SharedFuture<void>::ready() : done_.future(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    explicit DefaultModalBottomSheet(Options options, QWidget* window);
    void layoutPanel();

    QPointer<QWidget> window_;
    // Gets the keyboard back when the sheet closes.
    QPointer<QWidget> previousFocus_;
    QWidget* panel_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* content_ = nullptr;
    double heightFactor_;
    bool dismissible_;
    bool closed_ = false;
    Completer<void> done_;
};
