#pragma once

#include <QString>
#include <QVariantMap>

// A set of text rules and the ids of those switched on, each kept as its JSON text.
class NativeTextRuleSettings {
public:
    static inline const QString rulesKey = QStringLiteral("nativeTextRules");
    static inline const QString enabledKey = QStringLiteral("nativeEnabledTextRules");

    // Both texts are validated; a bad one is a format error.
    NativeTextRuleSettings(QString rules, QString enabled);

    static NativeTextRuleSettings fromMap(const QVariantMap& row);
    QVariantMap toMap() const;

    static void validate(const QString& key, const QString& value);
    static QString columnFor(const QString& key);
    static bool containsKey(const QString& key);

    const QString& rules() const { return rules_; }
    const QString& enabled() const { return enabled_; }
    QString valueFor(const QString& key) const;

private:
    QString rules_;
    QString enabled_;
};
