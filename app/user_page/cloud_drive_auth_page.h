#pragma once

#include <qcoro/qcorotask.h>

// Sign-in to cloud drives; the connection settings pages bring it.
class CloudDriveAuthPage {
public:
    // Starts listening for OAuth returns and resumes an authorisation left pending.
    static QCoro::Task<> initializeReturns();
};
