#pragma once

#include "app/database_controller/database_controller.h"
#include "tests/support/async_test.h"

#include <QFile>

// Closes the library database and removes its file, so that a test starts from nothing.
// Work an earlier test of the same process left running may open the old file again
// between the close and the removal; the second close drops such a connection, as SQLite
// refuses every write on a removed file ("attempt to write a readonly database").
inline void removeLibraryDatabase()
{
    runTask(DatabaseController::instance().closeDatabase());
    QFile::remove(DatabaseController::databasePath());
    runTask(DatabaseController::instance().closeDatabase());
}
