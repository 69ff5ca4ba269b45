#pragma once

#include "platform/tarvo_error.h"

// Another device refreshed the Baidu Netdisk tokens since they were stored here.
class BaiduTokenOutOfSync : public TarvoError {
public:
    BaiduTokenOutOfSync() : TarvoError(QStringLiteral("BaiduTokenOutOfSync")) {}
    QString toString() const override { return QStringLiteral("BaiduTokenOutOfSync"); }
};
