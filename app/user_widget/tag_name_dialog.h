#pragma once

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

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

    // Completes when the dialog has closed; true after a confirmed name.
    QCoro::Task<bool> run(QPointer<QWidget> context) const;
};
