#pragma once

#include "platform/shared_future.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AppUpdateInfo;
class S;

// What services and controllers need from the screen: toasts, error dialogs, questions
// and pages by route. They never include a widget; the widgets' implementation is
// installed once at start-up (and by the test runner), a test may install a recording
// one. `context` is the widget a dialog opens over (the main page, as a plain QWidget).
class UserNotice {
public:
    // An open dialog as the caller sees it.
    class Shown {
    public:
        virtual ~Shown() = default;
        // Completes with the answer when it closes; an invalid one when dismissed.
        virtual SharedFuture<QVariant> result() const = 0;
        // Closes with `answer`; later calls do nothing.
        virtual void close(QVariant answer = {}) = 0;
        virtual bool isClosed() const = 0;
    };

    struct Answer {
        QString text;
        QVariant value;             // the result the dialog closes with
        std::function<void()> onChosen = {}; // after it closed
    };
    // A title, a plain-text body and the answers as buttons, in order from the left.
    struct Question {
        QString title;
        QString text = {};
        QList<Answer> answers = {};
        bool dismissible = true; // whether a tap outside closes it (with no answer)
        std::function<void(const QVariant& answer)> onClosed = {};
    };

    virtual ~UserNotice() = default;

    // The one installed; until then one that only logs and answers nothing.
    static UserNotice& current();
    // Installs `notice` and returns the one it replaces; null puts the logging one back.
    static std::shared_ptr<UserNotice> install(std::shared_ptr<UserNotice> notice);

    // The texts of `context`'s localization scope, else the ones in force.
    virtual const S& textsAt(const QWidget* context) = 0;

    // A short message near the bottom of the main page; toasts queue.
    virtual void showToast(const QString& message) = 0;
    // "Error", the message, "Copy" and "Confirm".
    virtual void showError(const QString& message) = 0;
    // The title, the content, "Confirm" and "Cancel"; `onConfirm` runs on "Confirm".
    // Completes once shown: callers act inside `onConfirm`.
    virtual QCoro::Task<> confirm(QWidget* context, QString title, QString content,
                                  std::function<void()> onConfirm = {}) = 0;
    // Opens `question` at once; none when there is nothing to show it on.
    virtual std::shared_ptr<Shown> ask(QWidget* context, Question question) = 0;
    // "Enter Password" naming the file and, after a wrong try, `error`: the text entered,
    // none when cancelled.
    virtual QCoro::Task<std::optional<QString>> enterPassword(QWidget* context, QString fileName, QString error) = 0;
    // The privacy-mode password: `onSubmit` checks a text and closes the dialog through
    // the handle when right; `onCancel` on "Cancel". Only its buttons close it.
    virtual std::shared_ptr<Shown> askPrivacyPassword(QWidget* context, QString title,
                                                      std::function<QCoro::Task<>(QString)> onSubmit,
                                                      std::function<void()> onCancel) = 0;
    // A new version: its number and notes (or, when required, the hint that this one is
    // too old) and "Update", which opens `downloadUrl`. Completes when it closes.
    virtual QCoro::Task<> showUpdate(QWidget* context, AppUpdateInfo info, QString downloadUrl, bool required) = 0;
    // A bottom sheet with Markdown notes; completes when it closes.
    virtual QCoro::Task<> showNotesSheet(QWidget* context, QString title, QString markdown, double heightFactor) = 0;
    // Modals nobody asked for at that moment take turns over the window: completes with
    // the turn once earlier ones ended and nothing else is open; held while it lives.
    virtual QCoro::Task<std::shared_ptr<void>> waitModalTurn(QPointer<QWidget> window) = 0;
    // Pushes the page of `route` (such as "/import-log") on the main navigator.
    virtual void openRoute(const QString& route) = 0;
};
