#pragma once

#include <QPointer>
#include <QWidget>

class DesktopDialog;
class QVBoxLayout;
class SettingsPageController;

// "Translate": which service translates, and the dialogs in which the user enters each
// service's keys. Holds nothing itself; rebuilds whenever the settings controller notifies.
class TranslateSettings : public QWidget {
    Q_OBJECT
public:
    explicit TranslateSettings(QWidget* parent = nullptr);

    // The keys dialog of "baidu", "bing" or "google". It stays open on an empty field and
    // closes once both values are stored and the settings reloaded.
    static DesktopDialog* showConfigDialog(QWidget* context, SettingsPageController* settings, const QString& service);

private:
    void rebuild();

    QPointer<SettingsPageController> settings_;
    QWidget* body_;
    QVBoxLayout* rows_;
};
