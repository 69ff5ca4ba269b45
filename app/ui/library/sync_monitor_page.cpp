/*
 * Fills the page with one centred label, whose text is read once, while the page is built.
 */
#include "app/ui/library/sync_monitor_page.h"

#include "app/generated/l10n.h"

#include <QLabel>
#include <QVBoxLayout>

SyncMonitorPage::SyncMonitorPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("syncMonitorPage"));
    auto* layout = new QVBoxLayout(this);
    auto* state = new QLabel(S::texts().noSyncInfo());
    state->setObjectName(QStringLiteral("syncState"));
    state->setAlignment(Qt::AlignCenter);
    layout->addWidget(state, 1);
}
