#pragma once

#include "app/service/native_text_rule_font.h"
#include "reader_core/src/layout/reader_text_rule/reader_text_rule.h"

#include <QList>

#include <optional>

// The user fonts of the `Fonts` table whose files are in the documents folder's "font" folder.
class NativeTextRuleFonts {
public:
    // Without a folder the application's documents folder is asked on each call.
    explicit NativeTextRuleFonts(std::optional<QString> documentsPath = std::nullopt);

    QCoro::Task<QList<NativeTextRuleFont>> available() const;
    // The rules with every font that cannot be loaded taken off; only wanted fonts are loaded.
    QCoro::Task<QList<ReaderTextRule>> resolve(QList<ReaderTextRule> rules) const;

private:
    std::optional<QString> documentsPath_;
};
