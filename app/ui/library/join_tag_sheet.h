#pragma once

#include "app/ui/library/library_page_sheets.h"

#include <QList>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

class NewNameRow;
class QListWidget;
class QPushButton;

// The content of the tag sheet: the tags to tick and a name field that makes a new one
// (listed, not ticked: the reader picks it). "Add Tag", enabled while something is
// ticked, answers the ticked tags in list order.
class JoinTagSheet : public QWidget {
    Q_OBJECT
public:
    // `tags`: rows of `Tags`.
    explicit JoinTagSheet(QList<QVariantMap> tags, QWidget* parent = nullptr);

    void setChecked(qint64 tagId, bool checked);
    // Stores a tag of the typed name; a name in use or an empty one is refused.
    QCoro::Task<> createTag();
    void confirm();

signals:
    void answered(SelectedTagsResult result);

private:
    void addRow(const QVariantMap& tag, bool checked);

    void refreshConfirm();

    QListWidget* list_;
    NewNameRow* newName_;
    QPushButton* confirm_ = nullptr;
};
