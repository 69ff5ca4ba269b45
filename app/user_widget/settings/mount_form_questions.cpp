/*
 * Puts a question through the current `UserNotice` and turns the id of the chosen button into a
 * typed answer. Both coroutines wait for the shared result and compare it with the ids they gave
 * the buttons, so the ids in the list and in the comparisons must stay the same.
 */
#include "app/user_widget/settings/mount_form_questions.h"

#include "app/generated/l10n.h"
#include "app/service/user_notice.h"

#include <QPointer>
#include <QWidget>

namespace MountFormQuestions {

QCoro::Task<std::optional<bool>> askPreserveLibraries(QWidget* context)
{
    UserNotice& notice = UserNotice::current();
    const S& s = notice.textsAt(context);
    const auto shown = notice.ask(context, {s.serverChanged(), s.preserveCloudLibrariesHint(),
                                            {{s.cancel(), QStringLiteral("cancel")},
                                             {s.discardCloudLibraries(), QStringLiteral("discard")},
                                             {s.preserveCloudLibraries(), QStringLiteral("keep")}}});
    // If no notice could be shown, the answer is an invalid variant. Its text is empty and matches
    // no id, so the question counts as cancelled.
    const QVariant answer = shown ? co_await awaitShared(shown->result()) : QVariant();
    if (answer.toString() == QLatin1String("keep")) {
        co_return true;
    }
    if (answer.toString() == QLatin1String("discard")) {
        co_return false;
    }
    // Kept apart from false, so that the caller can tell giving up from discarding.
    co_return std::nullopt;
}

QCoro::Task<bool> askCleartextPassword(QWidget* context)
{
    UserNotice& notice = UserNotice::current();
    const S& s = notice.textsAt(context);
    const auto shown = notice.ask(context, {s.cleartextPasswordTitle(), s.cleartextPasswordWarning(),
                                            {{s.cancel(), QStringLiteral("cancel")},
                                             {s.cleartextPasswordContinue(), QStringLiteral("continue")}}});
    const QVariant answer = shown ? co_await awaitShared(shown->result()) : QVariant();
    // Only the explicit choice gives true; cancelling, dismissing or showing nothing gives false.
    co_return answer.toString() == QLatin1String("continue");
}

} // namespace MountFormQuestions
