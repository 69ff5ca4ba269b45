#pragma once

#include "app/service/cloud/cloud_file_info.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class CloudInterface;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QResizeEvent;
class QStackedLayout;
class QToolButton;

// The remote file picker: walks the folders of a connected store and picks book files,
// also from several folders, for the import. It only lists; nothing on the server changes.
class CloudFileBrowser : public QWidget {
    Q_OBJECT
public:
    static const QStringList& novelExtensions();
    static const QStringList& comicExtensions();

    // The picked entries in picking order once "Start Import" is pressed; none when the
    // sheet was closed any other way.
    static QCoro::Task<std::optional<QList<CloudFileInfo>>> showCloudFileBrowser(QStringList allowedExtensions,
                                                                  std::shared_ptr<CloudInterface> cloud,
                                                                  QPointer<QWidget> context);

    CloudFileBrowser(std::shared_ptr<CloudInterface> cloud, QStringList allowedExtensions,
                     std::function<void(QList<CloudFileInfo>)> onImport, QWidget* parent = nullptr);

    const QString& currentPath() const { return currentPath_; }
    bool canGoBack() const { return !history_.isEmpty(); }
    const QList<CloudFileInfo>& entries() const { return entries_; }
    QList<CloudFileInfo> selection() const;
    bool isLoading() const { return loading_; }
    bool hasFailed() const { return failed_; }
    bool isAllowedFile(const CloudFileInfo& entry) const;
    QList<CloudFileInfo> currentAllowedFiles() const;
    // "1023 B", "1.5 KB", "1.0 GB"; empty for no size.
    static QString formatSize(qint64 size);

    QCoro::Task<> loadFiles();
    QCoro::Task<> navigateToFolder(CloudFileInfo folder);
    QCoro::Task<> navigateBack();
    // A tap: a folder opens, an allowed file toggles, any other file does nothing.
    void activate(const CloudFileInfo& entry);
    void toggleFileSelection(const CloudFileInfo& entry);
    // All of this folder's allowed files, or none of them when all were picked.
    void toggleCurrentFolderSelection();
    void startImport();

signals:
    void changed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeFolderToggle();
    void rebuild();
    void rebuildBar();
    QListWidgetItem* makeTile(const CloudFileInfo& entry);

    std::shared_ptr<CloudInterface> cloud_;
    QStringList allowed_;
    std::function<void(QList<CloudFileInfo>)> onImport_;
    QString currentPath_ = QStringLiteral("/");
    QStringList history_;
    QList<CloudFileInfo> entries_;
    QList<std::pair<QString, CloudFileInfo>> selection_; // picking order
    bool loading_ = true;
    bool failed_ = false;
    int loadGeneration_ = 0;

    QToolButton* back_ = nullptr;
    QLabel* path_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* import_ = nullptr;
    QStackedLayout* body_ = nullptr;
    QWidget* loadingView_ = nullptr;
    QWidget* failedView_ = nullptr;
    QWidget* emptyView_ = nullptr;
    QListWidget* grid_ = nullptr;
    QToolButton* folderToggle_ = nullptr;
};
