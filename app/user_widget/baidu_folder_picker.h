#pragma once

#include "app/service/cloud/cloud_file_info.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QIcon>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class CloudInterface;
class QStackedLayout;
class QLabel;
class QToolButton;
class QPushButton;

// The folder chooser of every connection form: browses the folders of a connected store
// (any CloudInterface; it only lists) and yields the chosen folder's path.
class BaiduFolderPicker : public QWidget {
    Q_OBJECT
public:
    // Connects a store for the picker; none (or a failure) when it cannot.
    using Loader = std::function<QCoro::Task<std::shared_ptr<CloudInterface>>()>;

    // Opens the sheet over `context`'s window: the chosen path, none when it was closed
    // without a choice. With `cloudService` the loader is not used; with neither it fails
    // at once (ArgumentError "cloudService or cloudServiceLoader is required").
    static QCoro::Task<std::optional<QString>> show(QWidget* context, QString initialPath,
                                                    std::shared_ptr<CloudInterface> cloudService = {},
                                                    Loader cloudServiceLoader = {});

    BaiduFolderPicker(std::shared_ptr<CloudInterface> service, QString initialPath,
                      std::function<void(QString)> onSelect, QWidget* parent = nullptr);
    ~BaiduFolderPicker() override;

    const QString& currentPath() const { return currentPath_; }
    bool isLoading() const { return loading_; }
    bool hasFailed() const { return failed_; }
    const QList<CloudFileInfo>& folders() const { return folders_; }

    // Lists the current folder again; only the newest listing counts.
    void load();
    void enterFolder(const CloudFileInfo& folder);
    void goBack();
    // "Select Current Folder": the path as shown.
    void selectCurrent();
    // The folder above `path`: "/Books/Comics/" gives "/Books/", "/Books/" and "Books/" "/".
    static QString parentPath(const QString& path);
    // The entries a picker shows: folders not starting with ".", in natural pinyin order.
    static QList<CloudFileInfo> visibleFolders(const QList<CloudFileInfo>& entries);

signals:
    void stateChanged();

private:
    static QCoro::Task<> runLoad(QPointer<BaiduFolderPicker> self, std::shared_ptr<CloudInterface> service, QString path,
                                 int generation);
    void rebuild();

    std::shared_ptr<CloudInterface> service_;
    std::function<void(QString)> onSelect_;
    QString currentPath_;
    bool loading_ = true;
    bool failed_ = false;
    QList<CloudFileInfo> folders_;
    // The folder holds files but no folder: it is no empty folder, only one to select.
    bool onlyFiles_ = false;
    int generation_ = 0;
    bool disposed_ = false;
    QToolButton* back_ = nullptr;
    QLabel* path_ = nullptr;
    QWidget* body_ = nullptr;
};

namespace detail {

// The pieces the pickers share: centred progress with "Loading...", an error with "Retry",
// and a tile of an icon (a folder when none) over a name of two lines at most.
QWidget* folderPickerLoading(QWidget* parent);
QWidget* folderPickerFailure(const QString& message, const QString& name, std::function<void()> onRetry, QWidget* parent);
class FolderPickerTile : public QWidget {
public:
    FolderPickerTile(const QString& name, std::function<void()> onTap, QWidget* parent, QIcon picture = {},
                     bool current = false);
    bool isCurrent() const { return property("current").toBool(); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onTap_;
};

// Stands before the picker when the store must be connected first: progress, "Connection
// Failed" with Retry, then the picker for the connected store.
class CloudServiceLoadingGate : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(std::shared_ptr<CloudInterface>)>;
    CloudServiceLoadingGate(BaiduFolderPicker::Loader loader, Builder builder, QWidget* parent = nullptr);
    // With an action a failed connection runs it instead of showing "Connection Failed"
    // with Retry.
    void setFailureAction(std::function<void()> action) { onFailure_ = std::move(action); }
    ~CloudServiceLoadingGate() override;

    bool isConnecting() const { return connecting_; }
    bool hasFailed() const { return failed_; }
    bool hasService() const { return service_ != nullptr; }
    void connectService();

signals:
    void stateChanged();

private:
    static QCoro::Task<> runConnect(QPointer<CloudServiceLoadingGate> self, BaiduFolderPicker::Loader loader);
    void rebuild();

    BaiduFolderPicker::Loader loader_;
    Builder builder_;
    std::function<void()> onFailure_;
    std::shared_ptr<CloudInterface> service_;
    bool connecting_ = false;
    bool failed_ = false;
    bool disposed_ = false;
    QWidget* shown_ = nullptr;
};

} // namespace detail
