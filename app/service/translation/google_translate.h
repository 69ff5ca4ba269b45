#pragma once

#include "app/service/translation/translate_interface.h"

#include <QHash>

// Google Cloud Translation, basic edition v2: the text, target and key posted as JSON.
class GoogleTranslate : public TranslateInterface {
public:
    static inline const QString defaultBase = QStringLiteral("https://translation.googleapis.com");

    explicit GoogleTranslate(TranslateEndpoint endpoint = {});
    QCoro::Task<QString> translateText(QString text, QString from, QString to) override;

    // App code -> Google code, the 25 languages the translate page offers.
    static const QHash<QString, QString>& googleLangCodes();

private:
    QCoro::Task<QString> request(QString text, QString source, QString target, TranslateCredentials keys);

    TranslateEndpoint endpoint_;
};
