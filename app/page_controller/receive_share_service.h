#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

class SharedFilesChannel;

// Hands the files shared to the application (at launch and while it runs) to the
// library import. Errors stay here: the import shows its own messages.
class ReceiveShareService {
public:
    // Once per run: installs the channel's handler, then fetches what was shared at launch.
    // Uses the channel of the running instance when none is given.
    static QCoro::Task<> init(SharedFilesChannel* channel = nullptr);
    // The channel's handler: "onSharedFiles" with a list of paths imports them; every
    // other method is ignored.
    static void handleMethod(const QString& method, const QVariant& arguments);
    static QCoro::Task<> processSharedFiles(QStringList paths);

private:
    static bool installed_;
};
