#pragma once

#include <QString>
#include <QVariantMap>

// The reader's global (or one book's own) text rules: the JSON text of the rule list and
// the JSON text of the enabled rule ids. Both are validated on construction.
class NativeTextRuleSettings {
public:
    NativeTextRuleSettings(QString rules, QString enabled);

    static NativeTextRuleSettings fromMap(const QVariantMap& row);
    QVariantMap toMap() const;

    // Keys "nativeTextRules" and "nativeEnabledTextRules"; any other key is an ArgumentError.
    static void validate(const QString& key, const QString& value);
    static QString columnFor(const QString& key);
    static bool containsKey(const QString& key);

    const QString& rules() const { return rules_; }
    const QString& enabled() const { return enabled_; }

private:
    QString rules_;
    QString enabled_;
};
