#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// A name field with its create button and the line that says why a name was refused.
// Its parts are named `<prefix>NewName`, `<prefix>Create` and `<prefix>Error`.
class NewNameRow : public QWidget {
    Q_OBJECT
public:
    NewNameRow(const QString& prefix, const QString& hint, const QString& buttonText, QWidget* parent = nullptr);

    // The typed name, trimmed.
    QString name() const;
    void showError(const QString& reason);
    // Empties the field and hides the error.
    void reset();

signals:
    // The button or Return.
    void submitted();

private:
    QLineEdit* field_;
    QLabel* error_;
};
