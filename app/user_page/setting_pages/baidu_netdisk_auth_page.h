#pragma once

#include "app/model/cloud_mount.h"
#include "app/service/cloud/baidu_netdisk_oauth_client.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;
class QVBoxLayout;
class QWebEngineProfile;
class QWebEngineView;

// The Baidu Netdisk sign-in: the broker's sign-in page in an embedded view of its own
// (off the record, dropped with the page), a poll every 2 s (at once when the view
// reaches the broker's completion address), then the tokens stored for a new mount, a
// mount signed in again or sync, and the matching sheet opened.
class BaiduNetdiskAuthPage : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        std::function<std::shared_ptr<BaiduNetdiskOAuthClient>(const QString& backendUrl)> client;
        std::function<QCoro::Task<QString>()> clientInstanceId;
        QString appVersion;
        // Where a stored result goes; the application's by default (the controllers).
        std::function<QCoro::Task<std::optional<CloudMount>>(BaiduOAuthResult, std::optional<CloudMount>)> saveMount;
        std::function<QCoro::Task<>(BaiduOAuthResult)> saveSync;
        static Environment application(bool forSync);
    };

    // Pushes the page on the root navigator; nullptr without one.
    static BaiduNetdiskAuthPage* open(QWidget* context, std::optional<CloudMount> mount, bool forSync);

    BaiduNetdiskAuthPage(std::optional<CloudMount> mount, bool forSync, Environment environment,
                         QWidget* parent = nullptr);
    ~BaiduNetdiskAuthPage() override;

    // The messages of the failure codes; the general one for others.
    static QString errorText(const QString& code);
    // Only web addresses load in the view: http and https.
    static bool allowsNavigation(const QUrl& url);
    // Whether the address is the broker's completion page.
    static bool isCompletionUrl(const QString& broker, const QUrl& url);

    QString errorMessage() const { return error_; }
    const QString& sessionId() const { return sessionId_; }
    bool isSaving() const { return saving_; }
    bool holdsResult() const { return held_.has_value(); }
    bool pollRunning() const { return pollTimer_.isActive(); }
    QWebEngineView* view() const { return view_; }

    void startAuth();
    void pollNow();
    // A navigation the view is about to make: false refuses it.
    bool navigationRequested(const QUrl& url);

signals:
    void done(bool stored);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    static QCoro::Task<> runStart(QPointer<BaiduNetdiskAuthPage> self);
    static QCoro::Task<> runPoll(QPointer<BaiduNetdiskAuthPage> self);
    bool isActive() const;
    void showError(const QString& code);
    void rebuild();
    void clearBody();
    void leave(std::optional<CloudMount> openSheetFor);

    std::optional<CloudMount> mount_;
    bool forSync_ = false;
    Environment environment_;
    QString broker_;
    QString foreignHost_;
    std::shared_ptr<BaiduNetdiskOAuthClient> client_;
    QString authUrl_;
    QString sessionId_;
    QString error_;
    std::optional<BaiduOAuthResult> held_;
    QTimer pollTimer_;
    bool starting_ = false;
    bool polling_ = false;
    bool saving_ = false;
    QVBoxLayout* body_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* view_ = nullptr;
};
