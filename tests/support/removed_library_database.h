#pragma once

#include "app/database_controller/database_controller.h"
#include "tests/support/async_test.h"

#include <QFile>

// Closes the library database and removes its file, so that a test starts from nothing.
// Work an earlier test of the same process left running waits for the removal, and
// then opens a fresh file.
inline void removeLibraryDatabase()
{
    runTask(DatabaseController::instance().replaceDatabaseFile([] { QFile::remove(DatabaseController::databasePath()); }));
}
