#pragma once

#include "platform/tarvo_error.h"

// The Baidu Netdisk authorisation must be bound again (a fresh sign-in).
class BaiduTokenBindingRequired : public TarvoError {
public:
    BaiduTokenBindingRequired() : TarvoError(QStringLiteral("BaiduTokenBindingRequired")) {}
    QString toString() const override { return QStringLiteral("BaiduTokenBindingRequired"); }
};
