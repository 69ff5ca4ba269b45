#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class DesktopDialog;
class QVBoxLayout;
class SettingsPageController;

// "Translate": which service translates, and the dialogs in which the user enters each
// service's keys. Holds nothing itself; rebuilds whenever the settings controller notifies.
class TranslateSettings : public QWidget {
    Q_OBJECT
public:
    // `settings`: the settings the page shows and changes (none: the page stays empty).
    explicit TranslateSettings(SettingsPageController* settings, QWidget* parent = nullptr);

    // Writes one secure value; by default `MainController::putSecureData`.
    using SecureWriter = std::function<QCoro::Task<>(QString key, QString value)>;

    // The keys dialog of "baidu", "bing" or "google". It stays open on an empty field and
    // closes once both values are stored and the settings reloaded.
    static DesktopDialog* showConfigDialog(QWidget* context, SettingsPageController* settings, const QString& service,
                                           SecureWriter write = {});

private:
    void rebuild();

    QPointer<SettingsPageController> settings_;
    QWidget* body_;
    QVBoxLayout* rows_;
};
