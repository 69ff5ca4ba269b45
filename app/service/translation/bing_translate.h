#pragma once

#include "app/service/translation/translate_interface.h"

#include <QHash>

// Microsoft Translator 3.0: the text posted as [{"Text": ...}] with the resource's key and
// region in headers.
class BingTranslate : public TranslateInterface {
public:
    static inline const QString defaultBase = QStringLiteral("https://api.cognitive.microsofttranslator.com");

    explicit BingTranslate(TranslateEndpoint endpoint = {});
    QCoro::Task<QString> translateText(QString text, QString from, QString to) override;

    // App code -> Microsoft code, the 25 languages the translate page offers.
    static const QHash<QString, QString>& bingLangCodes();

private:
    QCoro::Task<QString> request(QString text, QString from, QString to, TranslateCredentials keys);

    TranslateEndpoint endpoint_;
};
