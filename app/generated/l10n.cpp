/*
 * Gives the program its texts in the chosen language. S::load canonicalizes the locale name, has a
 * fitting table registered, makes the name the default of the process-wide message lookup and
 * stores a new S as the current one. The text methods read no member of S: they pass an English
 * text and a key to that lookup, so the language belongs to the lookup and not to the S object.
 * Methods for fixed texts are generated from messages_en.def; those with arguments are written out
 * and use patterns generated from the same list.
 */
#include "app/generated/l10n.h"

#include "app/generated/app_localization_delegate.h"
#include "app/generated/intl/messages_all.h"
#include "platform/locale_code.h"
#include "platform/locale_name.h"
#include "platform/localizations_scope.h"
#include "platform/message_localization.h"
#include "platform/message_lookup.h"
#include "platform/tarvo_error.h"

namespace {

// The one place that holds the current S: load replaces it, resetForTesting empties it, current
// and texts read it. It is null until the first load.
std::shared_ptr<const S>& currentInstance()
{
    static std::shared_ptr<const S> instance;
    return instance;
}

// An empty country code leaves the language alone, dropping a script code as well.
QString localeNameOf(const LocaleCode& locale)
{
    // An absent country and an empty one differ: zh with script Hant and an empty country gives
    // "zh", while with no country at all the full toString form is used.
    if (locale.countryCode() && locale.countryCode()->isEmpty()) {
        return locale.languageCode();
    }
    return locale.toString();
}

// The English text travels with each request, so it is at hand when the lookup has no translation
// for the key.
QString fixedMessage(const QString& english, const QString& key)
{
    return MessageLocalization::global().message(english, key);
}

// The English pattern is filled in here, because the lookup receives it as a finished text. The
// arguments are passed on as well, since a translated pattern still has to be filled with them.
QString argumentMessage(const QString& englishPattern, const QString& key, const QStringList& arguments)
{
    return MessageLocalization::global().message(MessageLookup::format(englishPattern, arguments), key, arguments);
}

// QString::number ignores the locale and adds no group separators: 1234567 becomes "1234567" in
// each language.
QString decimal(qint64 value)
{
    return QString::number(value);
}

// First pass over the list: entries with arguments yield a function returning their English
// pattern, named after the key with Pattern appended. The other two macros expand to nothing but
// must be defined, as the list uses them too. All three are undefined afterwards so that the
// second pass can give them new meanings.
#define TARVO_MESSAGE(key, text)
#define TARVO_MESSAGE_RENAMED(key, accessor, text)
#define TARVO_MESSAGE_ARGS(key, pattern) \
    QString key##Pattern() { return QStringLiteral(pattern); }
#include "app/generated/intl/messages_en.def"
#undef TARVO_MESSAGE
#undef TARVO_MESSAGE_RENAMED
#undef TARVO_MESSAGE_ARGS

} // namespace

// The delegate's constexpr constructor lets this object be initialized at compile time, so it does
// not depend on the order in which static objects are set up.
const AppLocalizationDelegate S::delegate;

// Runs to its end before returning, so the future is already complete and current() works as soon
// as the call is back. The result of the registration is ignored on purpose of the rule below.
SharedFuture<std::shared_ptr<const S>> S::load(const LocaleCode& locale)
{
    const QString localeName = LocaleName::canonicalized(localeNameOf(locale));
    // A locale without table is no error: every text then stays English.
    messages_all::initializeMessages(localeName);
    // The default is the requested name in canonical form, even where the registered table has a
    // shorter one: a load for en_GB sets en_GB while the table may be en.
    MessageLocalization::global().setDefaultLocale(localeName);
    std::shared_ptr<const S> instance(new S());
    // One owner stays here and one goes to the caller, so an S kept by the caller outlives a later
    // load that replaces the current one.
    currentInstance() = instance;
    return SharedFuture<std::shared_ptr<const S>>::ready(std::move(instance));
}

// For code that must run after a load: reading too early throws a StateError instead of quietly
// giving English.
const S& S::current()
{
    const std::shared_ptr<const S>& instance = currentInstance();
    if (!instance) {
        throw StateError(QStringLiteral("No texts loaded: call S::load before reading S::current"));
    }
    return *instance;
}

// For code that may run before any load, such as reporting an early failure: it falls back to a
// static S instead of throwing. The fallback is built once and is not stored as the current
// instance, so current() still throws afterwards.
const S& S::texts()
{
    static const S english;
    const std::shared_ptr<const S>& instance = currentInstance();
    return instance ? *instance : english;
}

// Takes S from the scope around the context, not from the current instance, so it can throw even
// after a successful load when the context has no scope or the scope holds no S.
const S& S::of(const QObject* context)
{
    if (const S* found = maybeOf(context)) {
        return *found;
    }
    throw StateError(QStringLiteral("No texts loaded for this widget's localization scope"));
}

const S* S::maybeOf(const QObject* context)
{
    const LocalizationsScope* scope = LocalizationsScope::of(context);
    // Null covers both cases, no scope and a scope without S. The pointer owns nothing: it is good
    // while the scope keeps its S.
    return scope ? scope->resource<S>().get() : nullptr;
}

// Both parts have to go: dropping just the instance would leave the default locale and the
// registered tables in the lookup for the next test.
void S::resetForTesting()
{
    currentInstance().reset();
    MessageLocalization::global().reset();
}

// Second pass over the same list: each fixed text becomes a method of S named after its key, with
// the English text built in.
#define TARVO_MESSAGE(key, text) \
    QString S::key() const { return fixedMessage(QStringLiteral(text), QStringLiteral(#key)); }
// Here the method has a different name from the key. The lookup still uses the key, since the
// tables are filed under it.
#define TARVO_MESSAGE_RENAMED(key, accessor, text) \
    QString S::accessor() const { return fixedMessage(QStringLiteral(text), QStringLiteral(#key)); }
// Entries with arguments produce nothing in this pass, because the list gives no parameter names
// or types. Their methods follow by hand, so a new entry of this kind needs a body below.
#define TARVO_MESSAGE_ARGS(key, pattern)
#include "app/generated/intl/messages_en.def"
#undef TARVO_MESSAGE
#undef TARVO_MESSAGE_RENAMED
#undef TARVO_MESSAGE_ARGS

// The methods from here on share one shape: generated pattern, key, argument list. The compiler
// checks the pattern function's name, but not the key string, so a typo in the key still builds.
QString S::oauthBrokerConnecting(const QString& host) const
{
    return argumentMessage(oauthBrokerConnectingPattern(), QStringLiteral("oauthBrokerConnecting"), {host});
}

QString S::oauthBrokerExplained(const QString& name) const
{
    return argumentMessage(oauthBrokerExplainedPattern(), QStringLiteral("oauthBrokerExplained"), {name});
}

QString S::streamPageLoadFailed(const QString& host) const
{
    return argumentMessage(streamPageLoadFailedPattern(), QStringLiteral("streamPageLoadFailed"), {host});
}

QString S::streamPageLoadFailedReason(const QString& host, const QString& reason) const
{
    return argumentMessage(streamPageLoadFailedReasonPattern(), QStringLiteral("streamPageLoadFailedReason"), {host, reason});
}

// The count arrives as text and is inserted as given, unlike the qint64 counts further down, which
// go through decimal.
QString S::deleteFolderFromServer(const QString& folder, const QString& count) const
{
    return argumentMessage(deleteFolderFromServerPattern(), QStringLiteral("deleteFolderFromServer"), {folder, count});
}

QString S::removeFolderOnlyHere(const QString& folder, const QString& count) const
{
    return argumentMessage(removeFolderOnlyHerePattern(), QStringLiteral("removeFolderOnlyHere"), {folder, count});
}

QString S::cloudDriveAuthorize(const QString& name) const
{
    return argumentMessage(cloudDriveAuthorizePattern(), QStringLiteral("cloudDriveAuthorize"), {name});
}

QString S::cloudDriveBrowserHint(const QString& name) const
{
    return argumentMessage(cloudDriveBrowserHintPattern(), QStringLiteral("cloudDriveBrowserHint"), {name});
}

// Numbers become text before the lookup sees them, so a count of 1 is passed as "1" and this code
// makes no choice between singular and plural.
QString S::databaseRepairIssueCount(qint64 count) const
{
    return argumentMessage(databaseRepairIssueCountPattern(), QStringLiteral("databaseRepairIssueCount"),
                           {decimal(count)});
}

QString S::deleteSelectedTagsHint(qint64 count) const
{
    return argumentMessage(deleteSelectedTagsHintPattern(), QStringLiteral("deleteSelectedTagsHint"), {decimal(count)});
}

// Takes the last valid page, not the number that was refused.
QString S::invalidPageNumber(qint64 lastPage) const
{
    return argumentMessage(invalidPageNumberPattern(), QStringLiteral("invalidPageNumber"), {decimal(lastPage)});
}

QString S::goalMinutes(qint64 minutes) const
{
    return argumentMessage(goalMinutesPattern(), QStringLiteral("goalMinutes"), {decimal(minutes)});
}

QString S::goalTimeLeft(qint64 minutes) const
{
    return argumentMessage(goalTimeLeftPattern(), QStringLiteral("goalTimeLeft"), {decimal(minutes)});
}

QString S::listBookCount(qint64 count) const
{
    return argumentMessage(listBookCountPattern(), QStringLiteral("listBookCount"), {decimal(count)});
}

QString S::alsoDeleteServerFiles(qint64 count) const
{
    return argumentMessage(alsoDeleteServerFilesPattern(), QStringLiteral("alsoDeleteServerFiles"), {decimal(count)});
}

QString S::scanBoundBooks(qint64 count) const
{
    return argumentMessage(scanBoundBooksPattern(), QStringLiteral("scanBoundBooks"), {decimal(count)});
}

QString S::scanBoundDepth(qint64 levels) const
{
    return argumentMessage(scanBoundDepthPattern(), QStringLiteral("scanBoundDepth"), {decimal(levels)});
}

QString S::scanBoundFolders(qint64 count) const
{
    return argumentMessage(scanBoundFoldersPattern(), QStringLiteral("scanBoundFolders"), {decimal(count)});
}

QString S::scanRepeatedFolders(qint64 count) const
{
    return argumentMessage(scanRepeatedFoldersPattern(), QStringLiteral("scanRepeatedFolders"), {decimal(count)});
}

QString S::scanFinished(qint64 count) const
{
    return argumentMessage(scanFinishedPattern(), QStringLiteral("scanFinished"), {decimal(count)});
}

// The list carries no names, so position ties a value to its place in the pattern: 2 failed of 10
// is passed as "2", "10". Swapping the two would still compile.
QString S::booksNotMarked(qint64 failed, qint64 total) const
{
    return argumentMessage(booksNotMarkedPattern(), QStringLiteral("booksNotMarked"), {decimal(failed), decimal(total)});
}

QString S::fileNotDeletedOnServer(const QString& name) const
{
    return argumentMessage(fileNotDeletedOnServerPattern(), QStringLiteral("fileNotDeletedOnServer"), {name});
}

QString S::fileNotDownloaded(const QString& name) const
{
    return argumentMessage(fileNotDownloadedPattern(), QStringLiteral("fileNotDownloaded"), {name});
}

// The names come as one finished string; joining or shortening them is up to the caller.
QString S::filesNotDeletedOnServer(qint64 count, const QString& names) const
{
    return argumentMessage(filesNotDeletedOnServerPattern(), QStringLiteral("filesNotDeletedOnServer"),
                           {decimal(count), names});
}

QString S::filesNotDownloaded(qint64 count, const QString& names) const
{
    return argumentMessage(filesNotDownloadedPattern(), QStringLiteral("filesNotDownloaded"), {decimal(count), names});
}

QString S::logCount(const QString& count) const
{
    return argumentMessage(logCountPattern(), QStringLiteral("logCount"), {count});
}

QString S::notesCount(qint64 count) const
{
    return argumentMessage(notesCountPattern(), QStringLiteral("notesCount"), {decimal(count)});
}

QString S::pageJumpRange(qint64 lastPage) const
{
    return argumentMessage(pageJumpRangePattern(), QStringLiteral("pageJumpRange"), {decimal(lastPage)});
}

QString S::searchResultCount(qint64 count) const
{
    return argumentMessage(searchResultCountPattern(), QStringLiteral("searchResultCount"), {decimal(count)});
}

// The parts are inserted as they are, with no carrying or padding: 3,723 seconds has to arrive as
// 1, 2, 3, and 5 seconds reads "5", not "05".
QString S::seriesReadingTimeHours(qint64 hours, qint64 minutes, qint64 seconds) const
{
    return argumentMessage(seriesReadingTimeHoursPattern(), QStringLiteral("seriesReadingTimeHours"),
                           {decimal(hours), decimal(minutes), decimal(seconds)});
}

QString S::readTimeHoursMinutes(qint64 hours, qint64 minutes) const
{
    return argumentMessage(readTimeHoursMinutesPattern(), QStringLiteral("readTimeHoursMinutes"),
                           {decimal(hours), decimal(minutes)});
}

QString S::seriesBookCount(qint64 count) const
{
    return argumentMessage(seriesBookCountPattern(), QStringLiteral("seriesBookCount"), {decimal(count)});
}

QString S::seriesReadingTimeMinutes(qint64 minutes, qint64 seconds) const
{
    return argumentMessage(seriesReadingTimeMinutesPattern(), QStringLiteral("seriesReadingTimeMinutes"),
                           {decimal(minutes), decimal(seconds)});
}

// The three seriesReadingTime methods do not choose among themselves; the caller picks the one
// that fits the length.
QString S::seriesReadingTimeSeconds(qint64 seconds) const
{
    return argumentMessage(seriesReadingTimeSecondsPattern(), QStringLiteral("seriesReadingTimeSeconds"),
                           {decimal(seconds)});
}

// The value is inserted without conversion, so the caller passes it in the unit the text names.
QString S::streamCacheSizeMB(qint64 size) const
{
    return argumentMessage(streamCacheSizeMBPattern(), QStringLiteral("streamCacheSizeMB"), {decimal(size)});
}

QString S::ttsPauseAfterMinutes(qint64 minutes) const
{
    return argumentMessage(ttsPauseAfterMinutesPattern(), QStringLiteral("ttsPauseAfterMinutes"), {decimal(minutes)});
}

QString S::ttsPauseTimerRemaining(qint64 minutes) const
{
    return argumentMessage(ttsPauseTimerRemainingPattern(), QStringLiteral("ttsPauseTimerRemaining"),
                           {decimal(minutes)});
}

QString S::streamScanRemoveMissing(qint64 count) const
{
    return argumentMessage(streamScanRemoveMissingPattern(), QStringLiteral("streamScanRemoveMissing"), {decimal(count)});
}

QString S::sevenZipMethodUnsupported(const QString& method) const
{
    return argumentMessage(sevenZipMethodUnsupportedPattern(), QStringLiteral("sevenZipMethodUnsupported"), {method});
}

QString S::importComicAsComic(const QString& file) const
{
    return argumentMessage(importComicAsComicPattern(), QStringLiteral("importComicAsComic"), {file});
}

QString S::syncBooksNotOnServer(qint64 count, const QString& titles) const
{
    return argumentMessage(syncBooksNotOnServerPattern(), QStringLiteral("syncBooksNotOnServer"), {decimal(count), titles});
}

// The reason comes first here, while syncServerLibraryDamagedNotKept takes the kept name first.
// Both are strings, so the compiler does not notice a mix-up.
QString S::syncServerLibraryDamagedHint(const QString& reason, const QString& keptName) const
{
    return argumentMessage(syncServerLibraryDamagedHintPattern(), QStringLiteral("syncServerLibraryDamagedHint"), {reason, keptName});
}

QString S::syncServerLibraryDamagedKept(const QString& reason) const
{
    return argumentMessage(syncServerLibraryDamagedKeptPattern(), QStringLiteral("syncServerLibraryDamagedKept"), {reason});
}

QString S::syncServerLibraryDamagedNotKept(const QString& keptName, const QString& reason) const
{
    return argumentMessage(syncServerLibraryDamagedNotKeptPattern(), QStringLiteral("syncServerLibraryDamagedNotKept"),
                           {keptName, reason});
}

// Five numbers of one type in a fixed order: added, removed, notes, bookmarks, positions. Zeros
// are passed on like other values, so leaving out empty parts is not done here.
QString S::syncChangeSummary(qint64 added, qint64 removed, qint64 notes, qint64 bookmarks, qint64 positions) const
{
    return argumentMessage(syncChangeSummaryPattern(), QStringLiteral("syncChangeSummary"),
                           {decimal(added), decimal(removed), decimal(notes), decimal(bookmarks), decimal(positions)});
}

// The changes are a finished text placed inside this one, for instance the result of
// syncChangeSummary.
QString S::syncCoverCloudReplaces(const QString& changes) const
{
    return argumentMessage(syncCoverCloudReplacesPattern(), QStringLiteral("syncCoverCloudReplaces"), {changes});
}

QString S::syncCoverLocalReplaces(const QString& changes) const
{
    return argumentMessage(syncCoverLocalReplacesPattern(), QStringLiteral("syncCoverLocalReplaces"), {changes});
}

QString S::syncBooksNotUploaded(const QString& titles) const
{
    return argumentMessage(syncBooksNotUploadedPattern(), QStringLiteral("syncBooksNotUploaded"), {titles});
}

// The day is inserted as given, so the caller formats it for the reader's language; the same holds
// for the time in the two methods below.
QString S::syncKeptBookFiles(qint64 count, const QString& day) const
{
    return argumentMessage(syncKeptBookFilesPattern(), QStringLiteral("syncKeptBookFiles"), {decimal(count), day});
}

QString S::syncKeptLibrary(const QString& time) const
{
    return argumentMessage(syncKeptLibraryPattern(), QStringLiteral("syncKeptLibrary"), {time});
}

QString S::syncRestoreKeptCopyText(const QString& time) const
{
    return argumentMessage(syncRestoreKeptCopyTextPattern(), QStringLiteral("syncRestoreKeptCopyText"), {time});
}

// The current attempt goes before the total: the second of three is passed as "2", "3".
QString S::syncRetrying(qint64 attempt, qint64 attempts) const
{
    return argumentMessage(syncRetryingPattern(), QStringLiteral("syncRetrying"), {decimal(attempt), decimal(attempts)});
}
