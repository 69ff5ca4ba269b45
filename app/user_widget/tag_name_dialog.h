#pragma once

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QObject;
class QWidget;

// The one-field name dialog of tags and tag groups: "Confirm" hands the text as typed to
// `confirm`, which shows its own toasts and answers whether the dialog may close; a
// refused name stays in the field.
struct TagNameDialog {
    QString objectName;
    QString title;
    QString label;
    QString hint;
    QString initialText;
    std::function<QCoro::Task<bool>(QString)> confirm;

    // A `confirm` that runs only while `owner` lives; once it is gone, names are refused.
    static std::function<QCoro::Task<bool>(QString)> whileAlive(QPointer<QObject> owner,
                                                                std::function<QCoro::Task<bool>(QString)> confirm);

    // Completes when the dialog has closed; true after a confirmed name.
    QCoro::Task<bool> run(QPointer<QWidget> context) const;
};
