#pragma once

#include "app/model/cloud_mount.h"
#include "app/service/cloud/cloud_file_info.h"
#include "app/user_widget/baidu_folder_picker.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class CloudMountController;
class DefaultModalBottomSheet;

// The sheet that adds or edits a Komga ("komga") or Kavita ("kavita") mount: the server
// form with "Password or API Key", server libraries and no scan settings.
class KomgaEditPage {
public:
    // Opens the sheet over `context`'s window and returns at once with it.
    static DefaultModalBottomSheet* show(QWidget* context, CloudMountController& controller,
                                         std::optional<CloudMount> mount = std::nullopt,
                                         const QString& sourceType = QStringLiteral("komga"));
};

// What the library picker yields: the whole server is path "/" named "/".
struct KomgaLibrarySelection {
    QString path;
    QString name;
    bool operator==(const KomgaLibrarySelection&) const = default;
};

// "Select Library": the whole server, then the server's libraries (the folders of "/"
// whose kind is "library"), in natural order.
class KomgaLibraryPicker : public QWidget {
    Q_OBJECT
public:
    // The picker sheet over `context`'s window; none when it was closed without a choice.
    // A failed connection closes it with "Connection Failed".
    static QCoro::Task<std::optional<KomgaLibrarySelection>> show(BaiduFolderPicker::Loader loader, QWidget* context,
                                                                 QString currentPath);

    KomgaLibraryPicker(std::shared_ptr<CloudInterface> service, QString currentPath,
                       std::function<void(KomgaLibrarySelection)> onSelect, QWidget* parent = nullptr);
    ~KomgaLibraryPicker() override;

    bool isLoading() const { return loading_; }
    bool hasFailed() const { return failed_; }
    const QList<CloudFileInfo>& libraries() const { return libraries_; }
    void load();
    // Whether the tile of `path` shows as the current choice ("/" for the whole server).
    bool isCurrent(const QString& path) const;
    void select(const KomgaLibrarySelection& selection);

    // The libraries of a root listing, sorted.
    static QList<CloudFileInfo> serverLibraries(const QList<CloudFileInfo>& entries);

signals:
    void stateChanged();

private:
    static QCoro::Task<> runLoad(QPointer<KomgaLibraryPicker> self, std::shared_ptr<CloudInterface> service,
                                 int generation);
    void rebuild();

    std::shared_ptr<CloudInterface> service_;
    QString currentPath_;
    std::function<void(KomgaLibrarySelection)> onSelect_;
    bool loading_ = true;
    bool failed_ = false;
    QList<CloudFileInfo> libraries_;
    int generation_ = 0;
    bool closed_ = false;
    QWidget* body_ = nullptr;
};
