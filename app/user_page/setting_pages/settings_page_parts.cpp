#include "app/user_page/setting_pages/settings_page_parts.h"

#include "app/page_controller/settings_page_controller.h"

#include <QApplication>
#include <QVBoxLayout>

QVBoxLayout* settingsRowsColumn(QWidget* body)
{
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(16);
    return rows;
}

void clearSettingsRows(QLayout* rows)
{
    // The row that was just switched has the keyboard: hidden, it would hand it on as Tab
    // does, and the scroll area would jump to wherever that lands.
    QWidget* focus = QApplication::focusWidget();
    if (focus && rows->parentWidget() && rows->parentWidget()->isAncestorOf(focus)) {
        focus->clearFocus();
    }
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

void frameSettingsPage(QWidget* page, const QString& objectName, SettingsPageController* settings, const QString& title,
                       QWidget* body, const std::function<void()>& rebuild)
{
    page->setObjectName(objectName);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(settingsScaffold(title, body));
    if (settings) {
        QObject::connect(settings, &SettingsPageController::changed, page, rebuild);
    }
    rebuild();
}
