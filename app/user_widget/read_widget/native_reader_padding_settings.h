#pragma once

#include "app/model/native_reader_padding.h"

#include <QList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

// The header, body and footer padding groups of the text reader's style sheet. It shows
// the padding it is given and hands each step or switch to its owner, which stores it and
// rebuilds the panel with the new padding. Every control is named by its style key.
class NativeReaderPaddingSettings : public QWidget {
    Q_OBJECT
public:
    using OnStep = std::function<QCoro::Task<>(QString key, double delta)>;
    using OnToggle = std::function<QCoro::Task<>(QString key, bool on)>;

    NativeReaderPaddingSettings(NativeReaderPadding padding, QList<QWidget*> bodyItems, OnStep onStep, OnToggle onToggle,
                                QWidget* parent = nullptr);

    void setPadding(NativeReaderPadding padding);
    const NativeReaderPadding& padding() const { return padding_; }

    // "3.5%", "14px": a whole number without its fraction.
    static QString shownValue(const QString& key, double value);
    static bool isSideKey(const QString& key);
    static double stepOf(const QString& key);
    static double maximumOf(const QString& key);

    QLabel* valueLabel(const QString& key) const;
    QPushButton* decreaseButton(const QString& key) const;
    QPushButton* increaseButton(const QString& key) const;
    QCheckBox* dividerSwitch(const QString& key) const;

private:
    void refresh();

    NativeReaderPadding padding_;
    OnStep onStep_;
    OnToggle onToggle_;
};
