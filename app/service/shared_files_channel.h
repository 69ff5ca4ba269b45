#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>

class QLocalServer;
class QLocalSocket;

// The desktop side of the channel "top.tarvo.reader/shared_files": files named on the
// command line are the files shared at launch, and a later launch hands its files to the
// running instance through a local socket in the user's runtime folder, then ends. Every
// path handed on is a copy in the shared-files inbox, which the import may delete.
class SharedFilesChannel : public QObject {
    Q_OBJECT
public:
    enum class Claim { primary, handedOver };
    using MethodHandler = std::function<void(const QString& method, const QVariant& arguments)>;

    // Limits of one hand-over message.
    static constexpr qsizetype maxMessageBytes = 1024 * 1024;
    static constexpr int maxPaths = 1000;
    static constexpr int maxPathLength = 4096;

    static QString defaultSocketPath();
    // The channel of this process once it is the primary instance, else null.
    static SharedFilesChannel* instance();

    explicit SharedFilesChannel(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SharedFilesChannel() override;

    // Becomes the one running instance, or hands `launchFiles` (and a sign-in's return,
    // when the browser started this launch) to the one that runs. Blocks for at most a
    // few seconds; call before the event loop starts.
    Claim start(const QStringList& launchFiles, bool oauthReturn = false);
    // Sends `paths` to the instance listening at `socketPath`; true once it confirmed.
    // Blocking, so it may run on any thread.
    static bool handOver(const QString& socketPath, const QStringList& paths, int timeoutMs = 3000,
                         bool oauthReturn = false);

    // "getInitialSharedFiles": the files named at launch, copied into the inbox.
    QCoro::Task<QStringList> getInitialSharedFiles();
    // Installs the handler of method calls from the native side ("onSharedFiles");
    // calls that came before it are delivered now.
    void setMethodCallHandler(MethodHandler handler);

signals:
    // A later launch asked for the running window.
    void activationRequested();
    // A later launch was the browser coming back from a sign-in: poll the broker now.
    void oauthReturned();

private:
    bool listen();
    void accept();
    void readFrom(QLocalSocket* socket);
    static bool samePeerUser(QLocalSocket* socket);
    QCoro::Task<> deliver(QStringList originals);
    void call(const QString& method, const QVariant& arguments);

    QString socketPath_;
    QLocalServer* server_ = nullptr;
    MethodHandler handler_;
    QList<std::pair<QString, QVariant>> queued_;
};
