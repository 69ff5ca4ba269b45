#pragma once

#include "app/user_widget/desktop_color_option.h"

#include <QList>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

class DesktopColorPicker;
class OutlinedTextField;
class QPlainTextEdit;
class QVBoxLayout;
class TagBookPageController;

// Edits one tag of the local or a flat library: name, description, colour and group, and
// deletes it. Nothing is written before "Save" or the confirmed delete.
class TagEditSheet : public QWidget {
    Q_OBJECT
public:
    TagEditSheet(QVariantMap tag, TagBookPageController& tags, QWidget* parent = nullptr);

    // Opens the sheet titled "Edit Tag" over `context`; completes when it has closed.
    static QCoro::Task<> showSheet(QPointer<QWidget> context, QPointer<TagBookPageController> tags, QVariantMap tag);

    // The colours a tag offers, "" (the theme's primary) first; the shared named colours
    // without "grey".
    static const QList<DesktopColorOption>& colorOptions();
    // The option's label; any other name is shown as it stands.
    static QString colorLabel(const QString& name);

    OutlinedTextField* nameField() const { return name_; }
    QPlainTextEdit* descriptionField() const { return description_; }
    DesktopColorPicker* colorPicker() const { return picker_; }
    const QString& selectedColor() const { return selectedColor_; }
    qint64 selectedGroupId() const { return selectedGroupId_; }
    bool groupsLoaded() const { return groupsLoaded_; }
    void selectGroup(qint64 groupId);
    void selectColor(const QString& name);

    // "Save": true when the tag was written and the sheet closes.
    QCoro::Task<bool> save();
    QCoro::Task<> confirmDelete();

private:
    QCoro::Task<> loadGroups();
    void rebuildGroups();
    void closeSheet();

    QPointer<TagBookPageController> tags_;
    QVariantMap tag_;
    OutlinedTextField* name_;
    QPlainTextEdit* description_;
    DesktopColorPicker* picker_ = nullptr;
    QString selectedColor_;
    qint64 selectedGroupId_ = 0;
    QList<QVariantMap> groups_;
    bool groupsLoaded_ = false;
    QWidget* groupBox_ = nullptr;
    QVBoxLayout* groupColumn_ = nullptr;
};
