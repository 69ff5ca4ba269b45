#pragma once

#include "app/model/cloud_mount.h"
#include "app/page_controller/cloud_oauth_sign_in_flow.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// The OneDrive and Dropbox sign-in for a mount (new, or again for an existing one) or for
// sync: a broker session, the browser on its link, a poll every 2 s (at once when the
// browser returns or the window comes back), then the result stored and the matching
// sheet opened. The pending sign-in stays in the keychain from the session to the end, so
// a restart finishes it.
class CloudDriveAuthPage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString provider; // "onedrive" or "dropbox"
        std::optional<CloudMount> mount;
        std::optional<PendingCloudOAuth> pending;
        bool sync = false;
    };

    // Start-up: the return handler that reopens this page for a stored pending sign-in.
    static QCoro::Task<> initializeReturns();
    // Pushes the page on the root navigator; nullptr without one.
    static CloudDriveAuthPage* open(QWidget* context, QString provider, std::optional<CloudMount> mount, bool sync,
                                    std::optional<PendingCloudOAuth> pending = std::nullopt);

    CloudDriveAuthPage(Options options, CloudOAuthSignInFlow::Environment environment, QWidget* parent = nullptr);
    ~CloudDriveAuthPage() override;

    // The message of a failure code; the general one for an empty or unknown code.
    static QString errorText(const QString& code);
    // The broker a sign-in uses: always the configured one. A stored address of another
    // origin is not used; its host is given back so the page can say so.
    struct BrokerChoice {
        QString address;
        QString foreignHost;
        bool operator==(const BrokerChoice&) const = default;
    };
    static BrokerChoice chooseBroker(const QString& configured, const QString& stored);

    bool isSyncMode() const { return syncMode_; }
    bool isBusy() const { return busy_; }
    bool isPolling() const { return polling_; }
    bool isFinished() const { return finished_; }
    QString errorMessage() const { return error_; }
    const std::optional<PendingCloudOAuth>& pending() const { return pending_; }
    bool pollScheduled() const { return pollTimer_.isActive(); }
    QString title() const;
    // While no broker is set up: the address field and its Save.
    QLineEdit* brokerField() const { return brokerField_; }

    void start();
    void poll();
    void returnToApp();
    void cancel();
    // Saves the broker address typed into the set-up field (https only), then starts.
    void saveBroker();

signals:
    // The flow ended: true once the result was stored.
    void done(bool stored);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    static QCoro::Task<> runStart(QPointer<CloudDriveAuthPage> self);
    static QCoro::Task<> runPoll(QPointer<CloudDriveAuthPage> self);
    static QCoro::Task<> runSave(QPointer<CloudDriveAuthPage> self);
    static QCoro::Task<> runCancel(QPointer<CloudDriveAuthPage> self);
    static QCoro::Task<> returnHandler(QPointer<CloudDriveAuthPage> self);
    void showError(const QString& code);
    void schedulePoll();
    void finishAndLeave(std::optional<CloudMount> openSheetFor);
    void rebuild();
    QString storedBroker() const;

    Options options_;
    CloudOAuthSignInFlow::Environment environment_;
    bool syncMode_ = false;
    QString broker_;
    QString foreignHost_;
    std::optional<PendingCloudOAuth> pending_;
    bool resumePending_ = false;
    bool syncBegun_ = false;
    std::optional<QString> syncBindingId_;
    bool finished_ = false;
    bool busy_ = false;
    // The address form is shown again over a saved address, to correct it.
    bool changingBroker_ = false;
    bool polling_ = false;
    QString error_;
    QTimer pollTimer_;
    QVBoxLayout* body_ = nullptr;
    QLineEdit* brokerField_ = nullptr;
};
