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
    // Closes the sheet that holds `content`; nothing when it is in none.
    static void close(QWidget* content);
};
