#pragma once

#include "app/service/user_notice.h"

// The port's one implementation on the screen: toasts, dialogs and sheets over the main
// page, pages on the main navigator. Installed at start-up.
class WidgetUserNotice : public UserNotice {
public:
    // Installs a WidgetUserNotice with the reading pages and the launch scope the
    // services open books into (once is enough; again does no harm).
    static void install();

    const S& textsAt(const QWidget* context) override;
    void showToast(const QString& message) override;
    void showError(const QString& message) override;
    QCoro::Task<> confirm(QWidget* context, QString title, QString content, std::function<void()> onConfirm) override;
    std::shared_ptr<Shown> ask(QWidget* context, Question question) override;
    QCoro::Task<std::optional<QString>> enterPassword(QWidget* context, QString fileName, QString error) override;
    std::shared_ptr<Shown> askPrivacyPassword(QWidget* context, QString title,
                                              std::function<QCoro::Task<>(QString)> onSubmit,
                                              std::function<void()> onCancel) override;
    QCoro::Task<> showUpdate(QWidget* context, AppUpdateInfo info, QString downloadUrl, bool required) override;
    QCoro::Task<> showNotesSheet(QWidget* context, QString title, QString markdown, double heightFactor) override;
    QCoro::Task<std::shared_ptr<void>> waitModalTurn(QPointer<QWidget> window) override;
    void openRoute(const QString& route) override;
};
