#pragma once

#include "platform/message_registry.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The process-wide state behind every localized text: the default locale name and the
// table registry. UI thread only, not locked. Tests may make their own instance.
class MessageLocalization {
public:
    static MessageLocalization& global();

    // The locale name in force; reading it while unset sets "en_US".
    QString defaultLocale();
    void setDefaultLocale(QString localeName) { defaultLocale_ = std::move(localeName); }

    // Null until the first table is registered; then the same registry for good.
    MessageRegistry* lookup() { return lookup_.get(); }
    MessageRegistry& initializeLookup();

    // The text of `key` in the table of the default locale, applied to the arguments;
    // `defaultText` (arguments already written in) when no table or no entry answers.
    QString message(const QString& defaultText, const QString& key, const QStringList& arguments = {});

    // Back to the state at start; for tests.
    void reset();

private:
    std::optional<QString> defaultLocale_;
    std::unique_ptr<MessageRegistry> lookup_;
};
