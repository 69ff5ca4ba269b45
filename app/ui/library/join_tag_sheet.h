#pragma once

#include "app/ui/library/library_page_sheets.h"

#include <QList>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

class NewNameRow;
class QListWidget;

// The content of the tag sheet: the tags to tick and a name field that makes a new one
// (ticked at once). "Confirm" answers the ticked tags in list order.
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

    QListWidget* list_;
    NewNameRow* newName_;
};
