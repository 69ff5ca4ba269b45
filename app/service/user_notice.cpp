/*
 * Holds the one process-wide notice object and the fallback used while no widget implementation is
 * installed. The slot is a function-local static that starts with the fallback and gets it back on
 * null, so current() dereferences it without a check. The fallback's coroutines finish without
 * suspending and its dialog handles are null, so a caller that awaits or asks goes on at once with
 * no answer.
 */
#include "app/service/user_notice.h"

#include "app/generated/l10n.h"
#include "app/service/app_update_info.h"
#include "platform/diagnostics.h"

namespace {

// Before start-up installs the widgets, and in tools without a screen: every notice is
// a diagnostics line, every question goes unanswered.
class LoggingUserNotice : public UserNotice {
public:
    const S& textsAt(const QWidget*) override { return S::current(); }
    void showToast(const QString& message) override
    {
        debugLog(QStringLiteral("toast"), QStringLiteral("No main page for the toast: ") + message);
    }
    void showError(const QString& message) override
    {
        debugLog(QStringLiteral("dialog"), QStringLiteral("No main page for the error dialog: ") + message);
    }
    // The callback is dropped without being run: nobody confirmed, so the action behind it must
    // not happen.
    QCoro::Task<> confirm(QWidget*, QString title, QString, std::function<void()>) override
    {
        debugLog(QStringLiteral("dialog"), QStringLiteral("No main page for the dialog: ") + title);
        co_return;
    }
    std::shared_ptr<Shown> ask(QWidget*, Question question) override
    {
        debugLog(QStringLiteral("dialog"), QStringLiteral("No main page for the dialog: ") + question.title);
        return nullptr;
    }
    QCoro::Task<std::optional<QString>> enterPassword(QWidget*, QString, QString) override { co_return std::nullopt; }
    std::shared_ptr<Shown> askPrivacyPassword(QWidget*, QString, std::function<QCoro::Task<>(QString)>,
                                              std::function<void()>) override
    {
        return nullptr;
    }
    QCoro::Task<> showUpdate(QWidget*, AppUpdateInfo, QString, bool) override { co_return; }
    QCoro::Task<> showNotesSheet(QWidget*, QString, QString, double) override { co_return; }
    QCoro::Task<std::shared_ptr<void>> waitModalTurn(QPointer<QWidget>) override
    {
        co_return std::shared_ptr<void>();
    }
    void openRoute(const QString& route) override { debugLog(QStringLiteral("No navigator for the route ") + route); }
};

std::shared_ptr<UserNotice>& installed()
{
    static std::shared_ptr<UserNotice> notice = std::make_shared<LoggingUserNotice>();
    return notice;
}

} // namespace

UserNotice& UserNotice::current()
{
    // The reference is borrowed from the slot, so it should not be kept across a call to
    // install().
    return *installed();
}

std::shared_ptr<UserNotice> UserNotice::install(std::shared_ptr<UserNotice> notice)
{
    // The old notice is moved out before the slot is refilled, so the caller gets it alive and can
    // install it again to restore it.
    std::shared_ptr<UserNotice> previous = std::move(installed());
    installed() = notice ? std::move(notice) : std::make_shared<LoggingUserNotice>();
    return previous;
}
