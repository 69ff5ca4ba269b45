#pragma once

#include <QPointer>
#include <QString>

#include <functional>

class QLayout;
class QPushButton;
class QWidget;

// The frame every mount form shares: its fields scrolling above the "Click to Test" and
// "Confirm" row.
namespace MountFormLayout {
// Lays `content` and the two buttons out in `form`.
void install(QWidget* form, QWidget* content, std::function<void()> onTest, std::function<void()> onConfirm);
// The outlined button left of "Confirm" in place of "Click to Test" (in the error colour
// when destructive).
struct FirstButton {
    QString text;
    QString objectName;
    bool destructive = false;
};
void install(QWidget* form, QWidget* content, const FirstButton& first, std::function<void()> onFirst,
             std::function<void()> onConfirm);
// While it lives, the form's test button reads "Connecting" and takes no clicks: a slow
// server can take its whole time-out to answer.
class TestBusy {
public:
    explicit TestBusy(QWidget* form);
    ~TestBusy();
    TestBusy(const TestBusy&) = delete;
    TestBusy& operator=(const TestBusy&) = delete;

private:
    QPointer<QPushButton> button_;
    QString text_;
};
// Empties a layout that is built again: the old widgets leave the tree at once (a button
// of theirs may still be in its signal) and are deleted later.
void clear(QLayout* layout);
} // namespace MountFormLayout
