#pragma once

#include "app/model/native_text_rule_settings.h"
#include "app/service/native_text_rule_fonts.h"

#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

class MainController;

// Global rules and the open book's rules, combined: global rules first, each list in its
// stored order. The global switches follow the book's style ("nativeEnabledTextRules"),
// a book's own switches live in its record.
class NativeTextRulesService {
public:
    NativeTextRulesService(MainController& main, NativeTextRuleFonts fonts);

    bool hasBook() const;
    QCoro::Task<QList<ReaderTextRule>> load() const;
    // Ids in order, global part first, without repeats.
    QCoro::Task<QStringList> enabled() const;
    // The switched-on rules in rule order, fonts that will not load taken off.
    QCoro::Task<QList<ReaderTextRule>> active() const;
    // Stores a whole new set of switched-on ids; a change of order alone writes nothing.
    QCoro::Task<> select(QStringList ids) const;
    // Stores a whole new rule list. Checks everything before the first write: unique
    // ids, an open book for book rules, no rule changing owner.
    QCoro::Task<> save(QList<ReaderTextRule> rules) const;

private:
    QCoro::Task<NativeTextRuleSettings> bookSettings() const;

    MainController* main_;
    NativeTextRuleFonts fonts_;
};
