/*
 * Combines the global rules and switches, reached through the main controller, with those of the
 * open book, kept by the rule store. load and enabled join the two parts, and active filters the
 * rules by the switched-on ids and then resolves their fonts. select and save go the other way:
 * they split a whole list into its global and book parts and write a part only when it differs
 * from what is stored.
 */
#include "app/service/native_text_rules_service.h"

#include "app/service/main_controller.h"
#include "app/service/native_text_rule_store.h"
#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace {

// Text that is not a JSON array gives an empty list instead of an error, since Qt then returns an
// empty array.
QStringList idList(const QString& json)
{
    QStringList ids;
    for (const QJsonValue& id : QJsonDocument::fromJson(json.toUtf8()).array()) {
        ids.append(id.toString());
    }
    return ids;
}

// The compact form, such as ["a","b"], is also what select compares with the book's stored text.
QString idJson(const QStringList& ids)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
}

QString emptyList()
{
    return QStringLiteral("[]");
}

} // namespace

NativeTextRulesService::NativeTextRulesService(MainController& main, NativeTextRuleFonts fonts)
    : main_(&main), fonts_(std::move(fonts))
{
}

bool NativeTextRulesService::hasBook() const
{
    return main_->activeBookId().has_value();
}

QCoro::Task<NativeTextRuleSettings> NativeTextRulesService::bookSettings() const
{
    // Two empty lists stand for a missing book, so load, enabled and select can join or split
    // without a case of their own.
    if (!hasBook()) {
        co_return NativeTextRuleSettings(emptyList(), emptyList());
    }
    co_return co_await NativeTextRuleStore::readBook(*main_->activeBookId(), main_->activeBookIsStream());
}

QCoro::Task<QList<ReaderTextRule>> NativeTextRulesService::load() const
{
    const QString key = NativeTextRuleSettings::rulesKey;
    const QString fallback = emptyList();
    const QString global = co_await main_->getGlobalData(key, fallback);
    QList<ReaderTextRule> rules = ReaderTextRule::decode(global);
    const NativeTextRuleSettings book = co_await bookSettings();
    rules.append(ReaderTextRule::decode(book.rules()));
    co_return rules;
}

QCoro::Task<QStringList> NativeTextRulesService::enabled() const
{
    const QString key = NativeTextRuleSettings::enabledKey;
    const QString fallback = emptyList();
    QString global = co_await main_->getData(key, fallback);
    // An empty stored text counts as no switches and is replaced before validation sees it.
    if (global.isEmpty()) {
        global = fallback;
    }
    NativeTextRuleSettings::validate(key, global);
    QStringList ids = idList(global);
    const NativeTextRuleSettings book = co_await bookSettings();
    ids.append(idList(book.enabled()));
    // The first occurrence stays: global a, b and book b, c give a, b, c.
    ids.removeDuplicates();
    co_return ids;
}

QCoro::Task<QList<ReaderTextRule>> NativeTextRulesService::active() const
{
    const QStringList ids = co_await enabled();
    // Used for lookup only; the order comes from load. With rules a, b, c and the ids c, a
    // switched on, the result is a, c. An id without a rule drops out.
    const QSet<QString> on(ids.begin(), ids.end());
    const QList<ReaderTextRule> all = co_await load();
    QList<ReaderTextRule> rules;
    for (const ReaderTextRule& rule : all) {
        if (on.contains(rule.id)) {
            rules.append(rule);
        }
    }
    QList<ReaderTextRule> resolved = co_await fonts_.resolve(rules);
    co_return resolved;
}

QCoro::Task<> NativeTextRulesService::select(QStringList ids) const
{
    ids.removeDuplicates();
    const NativeTextRuleSettings book = co_await bookSettings();
    // Decides where each id goes: those of the book's rules to the book, the rest, unknown ids
    // included, to the global part.
    QSet<QString> bookIds;
    for (const ReaderTextRule& rule : ReaderTextRule::decode(book.rules())) {
        bookIds.insert(rule.id);
    }
    QStringList globalPart;
    QStringList bookPart;
    for (const QString& id : ids) {
        (bookIds.contains(id) ? bookPart : globalPart).append(id);
    }
    const QString key = NativeTextRuleSettings::enabledKey;
    const QString fallback = emptyList();
    const QString storedText = co_await main_->getData(key, fallback);
    const QStringList storedList = idList(storedText);
    const QSet<QString> stored(storedList.begin(), storedList.end());
    const QSet<QString> wanted(globalPart.begin(), globalPart.end());
    // Compared as sets, so going from a, b to b, a does not write the global switches.
    if (wanted != stored) {
        const QString value = idJson(globalPart);
        co_await main_->putData(key, value);
    }
    const QString bookEnabled = idJson(bookPart);
    if (hasBook() && bookEnabled != book.enabled()) {
        // The book's rules and switches are written as a pair, so the unchanged rules text has to
        // go along.
        NativeTextRuleSettings changed(book.rules(), bookEnabled);
        co_await NativeTextRuleStore::writeBook(*main_->activeBookId(), main_->activeBookIsStream(), std::move(changed));
    }
}

QCoro::Task<> NativeTextRulesService::save(QList<ReaderTextRule> rules) const
{
    // Validated as one list before the split, because ids must be unique across both parts.
    NativeTextRuleSettings::validate(NativeTextRuleSettings::rulesKey, ReaderTextRule::encode(rules));
    QList<ReaderTextRule> globalRules;
    QList<ReaderTextRule> bookRules;
    for (const ReaderTextRule& rule : rules) {
        (rule.bookOnly ? bookRules : globalRules).append(rule);
    }
    if (!hasBook() && !bookRules.isEmpty()) {
        throw StateError(QStringLiteral("Book rules require an active book"));
    }
    // Maps each stored id to whether a book owns it. A new id is not in the map and may go to
    // either side; a stored global rule that comes back with bookOnly set is refused.
    QHash<QString, bool> owners;
    const QList<ReaderTextRule> current = co_await load();
    for (const ReaderTextRule& rule : current) {
        owners.insert(rule.id, rule.bookOnly);
    }
    for (const ReaderTextRule& rule : rules) {
        if (owners.contains(rule.id) && owners.value(rule.id) != rule.bookOnly) {
            throw StateError(QStringLiteral("Text rule ownership cannot be changed"));
        }
    }
    const QString key = NativeTextRuleSettings::rulesKey;
    const QString fallback = emptyList();
    const QString globalText = ReaderTextRule::encode(globalRules);
    const QString storedGlobal = co_await main_->getGlobalData(key, fallback);
    // Compared as encoded text, so a mere change of order is written too; load relies on the
    // stored order.
    if (globalText != storedGlobal) {
        co_await main_->putGlobalData(key, globalText);
    }
    if (!hasBook()) {
        co_return;
    }
    const NativeTextRuleSettings book = co_await bookSettings();
    const QString bookText = ReaderTextRule::encode(bookRules);
    // The same rules text means the same ids, so the book's switches need no pruning either.
    if (bookText == book.rules()) {
        co_return;
    }
    QSet<QString> kept;
    for (const ReaderTextRule& rule : bookRules) {
        kept.insert(rule.id);
    }
    // Drops the switches of rules that are gone: with a, b, c switched on and only a and c kept, a
    // and c remain. A newly added rule is not switched on here.
    QStringList enabled;
    for (const QString& id : idList(book.enabled())) {
        if (kept.contains(id)) {
            enabled.append(id);
        }
    }
    NativeTextRuleSettings changed(bookText, idJson(enabled));
    co_await NativeTextRuleStore::writeBook(*main_->activeBookId(), main_->activeBookIsStream(), std::move(changed));
}
