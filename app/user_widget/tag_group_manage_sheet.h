#pragma once

#include <QList>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QVBoxLayout;
class TagBookPageController;

// The tag groups of the current source: create, rename and delete them. Group names are
// kept exactly as typed; the database's unique names decide what is a duplicate.
class TagGroupManageSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxContentWidth = 720;

    explicit TagGroupManageSheet(TagBookPageController& tags, QWidget* parent = nullptr);

    // Opens the sheet titled "Tag Groups" over `context`; completes when it has closed.
    static QCoro::Task<> showSheet(QPointer<QWidget> context, QPointer<TagBookPageController> tags);

    const QList<QVariantMap>& groups() const { return groups_; }
    bool isLoading() const { return loading_; }
    QCoro::Task<> loadGroups();
    // What the dialogs' "Confirm" does with a typed name; true when the dialog may close.
    QCoro::Task<bool> confirmCreate(QString name);
    QCoro::Task<bool> confirmRename(qint64 groupId, QString name);
    QCoro::Task<> confirmDelete(qint64 groupId);

private:
    void rebuildList();
    // Empty names refused, `store` false as a duplicate; then the groups and tags reload.
    QCoro::Task<bool> storeGroupName(QString name, std::function<QCoro::Task<bool>()> store, QString success);
    QCoro::Task<> createGroup();
    QCoro::Task<> editGroup(QVariantMap group);
    QCoro::Task<> deleteGroup(QVariantMap group);

    QPointer<TagBookPageController> tags_;
    QList<QVariantMap> groups_;
    bool loading_ = true;
    QWidget* list_ = nullptr;
    QVBoxLayout* column_ = nullptr;
};
