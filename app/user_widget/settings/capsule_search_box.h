#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;
class QToolButton;

// The rounded search field. It does not watch its text: the clear icon is shown or
// hidden when the owner redraws the box (`refresh`).
class CapsuleSearchBox : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString hint;
        QMargins padding;
        std::function<void(QString)> onChanged;
        std::function<void(QString)> onSubmitted;
        std::function<void()> onCleared;
    };
    explicit CapsuleSearchBox(Options options, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QToolButton* clearButton() const { return clear_; }
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* field_;
    QToolButton* clear_;
    QMargins padding_;
};
