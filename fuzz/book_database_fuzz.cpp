// Any bytes as the library database "bookData.db": open it the way the app does
// (creating or upgrading the schema on the way), run the repair pass, close it.
#include "app/database_controller/database_controller.h"
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"

#include <QDir>
#include <QFileInfo>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir home;
    static const bool ready = [] {
        qputenv("TARVO_HOME", home.path().toUtf8());
        fuzz::ensureApplication();
        return true;
    }();
    (void)ready;
    const QString path = DatabaseController::databasePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    for (const QString& leftover : {path + QStringLiteral("-journal"), path + QStringLiteral("-wal"),
                                    path + QStringLiteral("-shm")}) {
        QFile::remove(leftover);
    }
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    DatabaseController& controller = DatabaseController::instance();
    try {
        runTask(controller.database());
        runTask(controller.repairDatabaseSchema());
    } catch (const TarvoError&) {
    }
    try {
        runTask(controller.closeDatabase());
    } catch (const TarvoError&) {
    }
    return 0;
}
