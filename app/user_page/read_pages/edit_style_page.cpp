/*
 * Sets up a style sheet with an appearance and a typography tab and fills both from the values it
 * holds. New values replace the old ones as a whole and lead to a refresh, which runs both
 * builders, while rows and buttons are found by object name in the current content. A change of
 * flow mode is stored first, then applied, then announced.
 */
#include "app/user_page/read_pages/edit_style_page.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "platform/controller_registry.h"

#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

EditStylePage::EditStylePage(QString tag, Values values, Actions actions, QWidget* parent)
    : QWidget(parent), tag_(std::move(tag)), values_(std::move(values)), actions_(std::move(actions))
{
    setObjectName(QStringLiteral("editStylePage"));
    const S& texts = S::texts();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Each tab scrolls on its own, so each keeps its place while the other is shown.
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("style-tabs"));
    const auto tab = [this](const QString& name, const QString& title) {
        auto* scroll = new QScrollArea(tabs_);
        scroll->setObjectName(name);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        tabs_->addTab(scroll, title);
        return scroll;
    };
    appearanceScroll_ = tab(QStringLiteral("nativeStyleAppearance"), texts.nativeStyleAppearance());
    typographyScroll_ = tab(QStringLiteral("nativeStyleTypography"), texts.nativeStyleTypography());
    column->addWidget(tabs_);
    refresh();
}

// Looks in the appearance tab first, so a name used in both tabs gives the row there. A tab
// without content is skipped, and an unknown name gives null.
QWidget* EditStylePage::row(const QString& name) const
{
    for (QWidget* tab : {appearance_, typography_}) {
        if (QWidget* found = tab ? tab->findChild<QWidget*>(name) : nullptr) {
            return found;
        }
    }
    return nullptr;
}

QPushButton* EditStylePage::pickBackgroundButton() const
{
    return appearance_ ? appearance_->findChild<QPushButton*>(QStringLiteral("style-pick-background")) : nullptr;
}

QPushButton* EditStylePage::removeBackgroundButton() const
{
    return appearance_ ? appearance_->findChild<QPushButton*>(QStringLiteral("style-remove-background")) : nullptr;
}

void EditStylePage::setValues(Values values)
{
    values_ = std::move(values);
    refresh();
}

// The page may be closed during any wait, so self is tested before each use of a member. The
// settings controller is reloaded even when the page is gone, because the stored mode has changed
// all the same.
QCoro::Task<> EditStylePage::storeFlowMode(QString mode)
{
    QPointer<EditStylePage> self(this);
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putData(QStringLiteral("flowMode"), mode);
    }
    if (self) {
        co_await applyStyle();
    }
    if (self && self->actions_.flowModeChanged) {
        self->actions_.flowModeChanged();
    }
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        co_await settings->initReaderData();
    }
}

void EditStylePage::refresh()
{
    ++refreshes_;
    buildAppearance();
    buildTypography();
}
