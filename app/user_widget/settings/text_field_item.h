#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

class QLineEdit;

// A form row of an icon, an optional prefix and a borderless text field; a masked one
// shows "•" for every character.
class TextFieldItem : public QWidget {
    Q_OBJECT
public:
    TextFieldItem(const QIcon& icon, const QString& hint, bool masked = false, const QString& prefix = {},
                  QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QString text() const;
    void setText(const QString& text);

private:
    QLineEdit* field_ = nullptr;
};
