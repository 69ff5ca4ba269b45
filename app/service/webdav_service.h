#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// A WebDAV sync target, as far as checking that it answers goes.
class WebdavService {
public:
    virtual ~WebdavService() = default;
    // True when the folder at `address` answers a depth-0 listing with these credentials;
    // a refusal or any other answer is false, a transport failure raises HttpError.
    virtual QCoro::Task<bool> connect(QString address, QString account, QString password);
};
