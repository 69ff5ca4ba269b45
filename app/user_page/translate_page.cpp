#include "app/user_page/translate_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/settings_page_controller.h"
#include "platform/controller_registry.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TranslatePage::TranslatePage(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text))
{
    setObjectName(QStringLiteral("translatePage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(15, 10, 15, 15);
    auto* source = new QPlainTextEdit(text_);
    source->setObjectName(QStringLiteral("translate-source"));
    source->setReadOnly(true);
    column->addWidget(source, 1);
    const auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
    const QString engine = settings ? settings->translateEngine() : QString();
    if (!engine.isEmpty()) {
        auto* service = new QLabel(S::texts().translateEngine() + QStringLiteral(": ") + engine);
        service->setObjectName(QStringLiteral("translate-engine"));
        column->addWidget(service);
    }
}
