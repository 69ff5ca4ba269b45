#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

// How the library's sheets open and close: the standard modal sheet over the context's
// window at a share of its height, closed by the content once it has answered.
class LibrarySheetFrame {
public:
    static QCoro::Task<> show(QPointer<QWidget> context, QString title, double heightFactor,
                              std::function<QWidget*()> builder);
    // Shows what `make` builds until it emits `done`, which closes the sheet. True when
    // `done` came, false when the sheet was dismissed.
    template <typename Content, typename... Args>
    static QCoro::Task<bool> showUntil(QPointer<QWidget> context, QString title, double heightFactor,
                                       std::function<Content*()> make, void (Content::*done)(Args...));
    // The same for content that answers through the `done` it is built with, a page this
    // layer only knows as a widget.
    static QCoro::Task<bool> showUntil(QPointer<QWidget> context, QString title, double heightFactor,
                                       std::function<QWidget*(std::function<void()> done)> make);
    // Closes the sheet that holds `content`; nothing when it is in none.
    static void close(QWidget* content);
};

template <typename Content, typename... Args>
QCoro::Task<bool> LibrarySheetFrame::showUntil(QPointer<QWidget> context, QString title, double heightFactor,
                                               std::function<Content*()> make, void (Content::*done)(Args...))
{
    auto answered = std::make_shared<bool>(false);
    // A named builder, not a temporary of the co_await: g++ 12 destroys those twice.
    const std::function<QWidget*()> builder = [make, done, answered]() -> QWidget* {
        Content* content = make();
        QObject::connect(content, done, content, [content, answered]() {
            *answered = true;
            close(content);
        });
        return content;
    };
    co_await show(context, title, heightFactor, builder);
    const bool result = *answered;
    co_return result;
}
