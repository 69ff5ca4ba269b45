#pragma once

#include "app/errors/startup_failure.h"

#include <QWidget>

#include <functional>

class QPlainTextEdit;

// The page a failed start ends on: what happened, what to do, and a report to copy.
class StartupFailurePage : public QWidget {
    Q_OBJECT
public:
    // Puts the text on the clipboard; throws when the clipboard refuses it.
    using ClipboardWriter = std::function<void(const QString&)>;

    explicit StartupFailurePage(const StartupFailure& failure, QWidget* parent = nullptr);

    // "Tarvo", the operating system with its version, then the failure's diagnostics.
    static QString diagnosticsReport(const StartupFailure& failure);
    const QString& report() const { return report_; }
    void setClipboardWriter(ClipboardWriter writer) { clipboard_ = std::move(writer); }
    void copyReport();

private:
    QString report_;
    ClipboardWriter clipboard_;
};
