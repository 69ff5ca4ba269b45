/*
 * Stands in for the screen: calls that would show something append their arguments to public
 * lists, which a test reads afterwards. Confirmations and password prompts are answered at once
 * from fields set beforehand, while other questions stay open as handles until the test closes
 * them or chooses an answer. Installing keeps the notice that was there before, and uninstalling
 * hands it back.
 */
#pragma once

#include "app/generated/l10n.h"
#include "app/service/app_update_info.h"
#include "app/service/user_notice.h"
#include "platform/diagnostics.h"

#include <QStringList>

// Installed over the widgets' notice for the life of a test: records what the lower
// layers show and ask, answers their questions as scripted.
class RecordingUserNotice : public UserNotice {
public:
    struct Asked {
        QString title;
        QString text;
        QStringList answers;
        bool dismissible = true;
        const QWidget* context = nullptr; // the widget it was asked over
    };
    // An open question the test closes with `close`.
    class RecordedShown : public Shown {
    public:
        explicit RecordedShown(Question question) : question_(std::move(question)) {}
        SharedFuture<QVariant> result() const override { return closed_.future(); }
        void close(QVariant answer) override
        {
            // The first answer wins: a later close changes nothing and does not run onClosed
            // again.
            if (closed_.isCompleted()) {
                return;
            }
            // Completed before the callback runs, so onClosed already sees isClosed() as true and
            // a close() from inside it returns at once.
            closed_.complete(answer);
            if (question_.onClosed) {
                question_.onClosed(answer);
            }
        }
        bool isClosed() const override { return closed_.isCompleted(); }
        // Presses the answer at `index`, as its button does.
        void choose(int index)
        {
            // A copy, so the answer outlives whatever the callbacks do to this object. The index
            // must lie within the question's answers.
            const Answer answer = question_.answers.at(index);
            // The result and onClosed come first, then the answer's own onChosen.
            close(answer.value);
            if (answer.onChosen) {
                answer.onChosen();
            }
        }

    private:
        Question question_;
        Completer<QVariant> closed_;
    };

    RecordingUserNotice() = default;
    static std::shared_ptr<RecordingUserNotice> install()
    {
        auto notice = std::make_shared<RecordingUserNotice>();
        notice->previous_ = UserNotice::install(notice);
        return notice;
    }
    // Puts back the notice this one replaced.
    void uninstall() { UserNotice::install(std::move(previous_)); }

    const S& textsAt(const QWidget*) override { return S::current(); }
    // Logged as well, in the words the widgets log a message no page shows.
    void showToast(const QString& message) override
    {
        toasts.append(message);
        // The message ends the line, which lets ToastRecorder::saw() find it by its ending.
        debugLog(QStringLiteral("toast"), QStringLiteral("No main page for the toast: ") + message);
    }
    void showError(const QString& message) override
    {
        errors.append(message);
        debugLog(QStringLiteral("dialog"), QStringLiteral("No main page for the error dialog: ") + message);
    }
    QCoro::Task<> confirm(QWidget*, QString title, QString content, std::function<void()> onConfirm) override
    {
        confirms.append({title, content});
        // QCoro tasks start running when called, so onConfirm has run by the time confirm()
        // returns, even if the caller does not await it.
        if (confirmAnswer && onConfirm) {
            onConfirm();
        }
        co_return;
    }
    std::shared_ptr<Shown> ask(QWidget* context, Question question) override
    {
        // Taken down before the question is moved into its handle below.
        Asked asked{question.title, question.text, {}, question.dismissible, context};
        for (const Answer& answer : question.answers) {
            asked.answers.append(answer.text);
        }
        questions.append(asked);
        auto shown = std::make_shared<RecordedShown>(std::move(question));
        // Appended together with the entry in `questions`, here and in askPrivacyPassword(), so
        // both lists share an index: questions[1] is answered through open[1]. Closed handles stay
        // in the list.
        open.append(shown);
        return shown;
    }
    QCoro::Task<std::optional<QString>> enterPassword(QWidget*, QString fileName, QString error) override
    {
        passwordQuestions.append({fileName, error});
        std::optional<QString> answer = passwordAnswer;
        co_return answer;
    }
    std::shared_ptr<Shown> askPrivacyPassword(QWidget*, QString title, std::function<QCoro::Task<>(QString)>,
                                              std::function<void()>) override
    {
        // Neither callback is kept, so no typed password is checked here; closing the handle only
        // settles its result.
        questions.append({title, {}, {}, false});
        auto shown = std::make_shared<RecordedShown>(Question{title});
        open.append(shown);
        return shown;
    }
    QCoro::Task<> showUpdate(QWidget*, AppUpdateInfo info, QString downloadUrl, bool required) override
    {
        // Three items even for an optional update, whose last one is empty.
        updates.append({info.latestVersion(), downloadUrl, required ? QStringLiteral("required") : QString()});
        co_return;
    }
    QCoro::Task<> showNotesSheet(QWidget*, QString title, QString markdown, double) override
    {
        sheets.append({title, markdown});
        co_return;
    }
    QCoro::Task<std::shared_ptr<void>> waitModalTurn(QPointer<QWidget>) override
    {
        ++modalTurns;
        // An empty handle at once: modal turns are counted, not queued.
        co_return std::shared_ptr<void>();
    }
    void openRoute(const QString& route) override { routes.append(route); }

    QStringList toasts;
    QStringList errors;
    QList<QStringList> confirms;          // title, content
    QList<Asked> questions;
    QList<std::shared_ptr<RecordedShown>> open;
    QList<QStringList> passwordQuestions; // file name, error
    QList<QStringList> updates;           // version, address, "required"
    QList<QStringList> sheets;            // title, notes
    QStringList routes;
    int modalTurns = 0;
    // While false, confirm() records the question and leaves its action undone.
    bool confirmAnswer = false;
    // Given to each password prompt alike; unset, the prompt returns no password.
    std::optional<QString> passwordAnswer;

private:
    // Moved out by uninstall(), so it can be put back once per install().
    std::shared_ptr<UserNotice> previous_;
};
