#pragma once

#include "app/ui/library/library_page_sheets.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

class CapsuleSearchBox;
class DesktopSelectionChip;
class QPushButton;
class QVBoxLayout;
class TagBookPageController;

// The content of the "Add Tag" sheet: a search box, "Create Label" and "Add Tag", and the
// tags of the tag controller as chips to choose, narrowed by the search. It follows the
// controller: a tag made here or elsewhere is listed at once (not chosen). "Add Tag",
// enabled while something is chosen, answers the chosen tags in the controller's order.
class JoinTagSheet : public QWidget {
    Q_OBJECT
public:
    JoinTagSheet(QPointer<TagBookPageController> tags, QSet<qint64> initialSelected = {}, QWidget* parent = nullptr);

    void setFilter(const QString& text);
    // The chip of a tag, when it is shown.
    DesktopSelectionChip* chip(qint64 tagId) const;
    bool isSelected(qint64 tagId) const { return selected_.contains(tagId); }
    // Chooses a tag or lets it go, as a tap on its chip does.
    void toggle(qint64 tagId);
    // "Create Label": the name prompt, then the new tag in the controller.
    QCoro::Task<> createTag();
    void confirm();

signals:
    void answered(SelectedTagsResult result);

private:
    void rebuild();
    void refreshConfirm();

    QPointer<TagBookPageController> tags_;
    QSet<qint64> selected_;
    QString filter_;
    CapsuleSearchBox* search_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QWidget* chips_ = nullptr;
    QWidget* empty_ = nullptr;
    QList<DesktopSelectionChip*> shownChips_;
};
