/*
 * Builds the questions of a sync run, shows them and turns the answers into decisions. Each public
 * coroutine goes through show(), which yields the value of the chosen button, or an empty QVariant
 * when there was no window or no choice. Callers compare that value with the one that permits the
 * change, so a missing answer never upgrades, removes or publishes anything. Cancellation is
 * checked after a question and before its answer is used; resolveConflict leaves that check to its
 * caller.
 */
#include "app/page_controller/sync/sync_questions.h"

#include "app/errors/app_version_too_low.h"
#include "app/errors/cloud_not_update.h"
#include "app/generated/l10n.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/sync/sync_database_files.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/main_controller.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

namespace {

// The buttons of a question, as pairs of text and value (no braced lists across a wait).
QList<UserNotice::Answer> questionAnswers(QString text, QString value, QString otherText = {}, QString otherValue = {})
{
    QList<UserNotice::Answer> answers;
    answers.append(UserNotice::Answer{text, value});
    // Without a second text the question gets a single button, as the notice about a newer library
    // does.
    if (!otherText.isEmpty()) {
        answers.append(UserNotice::Answer{otherText, otherValue});
    }
    return answers;
}

} // namespace

// Waits until the question is closed. Throws if the run is already cancelled, so no dialog opens
// for a run that is ending.
QCoro::Task<QVariant> SyncQuestions::show(QString title, QString text, QList<UserNotice::Answer> answers)
{
    sync_.transferCancelToken().throwIfCancelled();
    if (!sync_.isForeground()) {
        // Questions wait for the user: the run starts again in the foreground.
        sync_.deferRunToForeground();
        // If deferring cancelled the token, the run leaves here by exception, before any question
        // is built.
        sync_.transferCancelToken().throwIfCancelled();
    }
    UserNotice::Question question{title, text, answers};
    // Over the main page: the window's notice shows no dialog without one.
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    QWidget* context = main ? main->context() : nullptr;
    const std::shared_ptr<UserNotice::Shown> shown = UserNotice::current().ask(context, std::move(question));
    if (!shown) {
        // An invalid QVariant converts to an empty string, which matches none of the answer
        // values.
        co_return QVariant();
    }
    // The cancel callback holds only a weak pointer, so it does not keep a finished question
    // alive; the coroutine's own shared pointer keeps it alive during the wait.
    std::weak_ptr<UserNotice::Shown> weak = shown;
    sync_.transferCancelToken().onCancel([weak]() {
        if (auto open = weak.lock(); open && !open->isClosed()) {
            open->close(QVariant());
        }
    });
    const QVariant answer = co_await awaitShared(shown->result());
    co_return answer;
}

// Compares the copy's schema with the one this program uses: if that were 7, a copy at 8 throws,
// one at 7 returns false and one at 6 asks first.
QCoro::Task<bool> SyncQuestions::checkUpdate(QString cloudPath)
{
    const int version = co_await SyncDatabaseFiles::readSchemaVersion(cloudPath);
    const S& texts = S::current();
    if (version > SyncDatabaseFiles::schemaVersion) {
        co_await show(texts.appVersionTooLow(), texts.appVersionTooLowHint(), questionAnswers(texts.sure(), QStringLiteral("ok")));
        // Checked before the throw, so that a cancelled run is reported as cancelled and not as a
        // refused version.
        sync_.transferCancelToken().throwIfCancelled();
        throw AppVersionTooLow();
    }
    if (version == SyncDatabaseFiles::schemaVersion) {
        co_return false;
    }
    const QVariant answer = co_await show(texts.databaseUpdate(), texts.databaseUpdateHint(),
                                          questionAnswers(texts.cancel(), QStringLiteral("cancel"), texts.sure(), QStringLiteral("confirm")));
    sync_.transferCancelToken().throwIfCancelled();
    if (answer.toString() != QLatin1String("confirm")) {
        throw CloudNotUpdate();
    }
    // Changes only the local file at cloudPath; SyncRun::publish decides later whether the
    // upgraded copy goes to the server.
    co_await SyncDatabaseFiles::upgradeToCurrentSchema(cloudPath);
    co_return true;
}

UserNotice::Question SyncQuestions::conflictQuestion(const QString& lastSyncTime, const std::optional<SyncChangeCounts>& local,
                                                     const std::optional<SyncChangeCounts>& server)
{
    const S& texts = S::current();
    QString text = texts.mergeHint() + QLatin1Char('\n') + texts.local() + QStringLiteral(" : ") + lastSyncTime + QLatin1Char('\n');
    // Counts that are missing leave out their line; the question and both answers remain the same.
    if (server) {
        text += texts.syncCoverCloudReplaces(SyncChangeSummary::text(*server)) + QLatin1Char('\n');
    }
    if (local) {
        text += (local->isEmpty() ? texts.syncNoLocalChanges() : texts.syncCoverLocalReplaces(SyncChangeSummary::text(*local)))
                + QLatin1Char('\n');
    }
    // The button values come from syncMergeKindText, so that syncMergeKindFromAnswer can read them
    // back in resolveConflict.
    return {texts.dataConflict(),
            text + texts.coverLocalWarning(),
            questionAnswers(texts.coverCloud(), syncMergeKindText(SyncMergeKind::fromLocal), texts.coverLocal(),
                            syncMergeKindText(SyncMergeKind::fromCloud))};
}

QCoro::Task<std::optional<SyncMergeKind>> SyncQuestions::resolveConflict(QString lastSyncTime, std::optional<SyncChangeCounts> local,
                                                                          std::optional<SyncChangeCounts> server)
{
    auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
    // Without a settings controller the user is asked.
    const QString rule = settings ? settings->syncConflictResolution() : QStringLiteral("ask");
    // A stored "fromLocal" or "fromCloud" settles it without a dialog. "ask" gives none here and
    // goes on to the question; any other text, "null" and "first" included, throws below.
    if (const std::optional<SyncMergeKind> stored = syncMergeKindFromAnswer(rule)) {
        co_return stored;
    }
    if (rule != QLatin1String("ask")) {
        throw ArgumentError(QStringLiteral("Invalid argument (syncConflictResolution): ") + rule);
    }
    const UserNotice::Question question = conflictQuestion(lastSyncTime, local, server);
    const QVariant answer = co_await show(question.title, question.text, question.answers);
    // No answer gives none, on which SyncRun::attempt abandons the run.
    co_return syncMergeKindFromAnswer(answer.toString());
}

QCoro::Task<bool> SyncQuestions::removeBooksNotOnServer(QStringList titles)
{
    const UserNotice::Question question = booksNotOnServerQuestion(titles);
    const QVariant answer = co_await show(question.title, question.text, question.answers);
    sync_.transferCancelToken().throwIfCancelled();
    // Dismissing the dialog counts as "keep".
    co_return answer.toString() == QLatin1String("remove");
}

QCoro::Task<bool> SyncQuestions::publishOverDamaged(QString reason, QString keptName)
{
    const UserNotice::Question question = damagedServerQuestion(reason, keptName);
    const QVariant answer = co_await show(question.title, question.text, question.answers);
    sync_.transferCancelToken().throwIfCancelled();
    // False for "cancel" and for no answer; SyncRun::setDamagedAside then fails the run before it
    // touches the server's file.
    co_return answer.toString() == QLatin1String("publish");
}

UserNotice::Question SyncQuestions::booksNotOnServerQuestion(const QStringList& titles)
{
    const S& texts = S::current();
    // Titles while they fit a dialog; the count says the rest.
    constexpr int shownTitles = 10;
    // With 12 titles, ten are listed and an ellipsis follows, while the text is still given the
    // full count of 12.
    QStringList shown = titles.mid(0, shownTitles);
    if (titles.size() > shownTitles) {
        shown.append(QStringLiteral("…"));
    }
    return {texts.syncBooksNotOnServerTitle(), texts.syncBooksNotOnServer(titles.size(), shown.join(u'\n')),
            questionAnswers(texts.syncKeepBooks(), QStringLiteral("keep"), texts.syncRemoveBooks(), QStringLiteral("remove"))};
}

UserNotice::Question SyncQuestions::damagedServerQuestion(const QString& reason, const QString& keptName)
{
    const S& texts = S::current();
    return {texts.syncServerLibraryDamaged(), texts.syncServerLibraryDamagedHint(reason, keptName),
            questionAnswers(texts.cancel(), QStringLiteral("cancel"), texts.syncPublishThisLibrary(), QStringLiteral("publish"))};
}
