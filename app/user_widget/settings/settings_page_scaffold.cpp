/*
 * Assembles a settings page from nested layouts: a column with the command bar on top and the body
 * below, wrapped in the app background. The scrollable option picks the body's frame once, at
 * construction. Scrolling pages go through CentredColumn, which recomputes its side margins on
 * every resize; the others give the body all the space left.
 */
#include "app/user_widget/settings/settings_page_scaffold.h"

#include "app/ui/app_page_background.h"
#include "app/user_widget/desktop_page_command_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Keeps its column at most 920 wide and centred, by the side margins.
class CentredColumn : public QWidget {
public:
    explicit CentredColumn(QWidget* column)
    {
        layout_ = new QHBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->addWidget(column);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // At 1200 wide each side gets (1200 - 920) / 2 = 140; at 800 the difference is negative
        // and the margins stay 0. The page padding lies inside the 920, so the default 28 on each
        // side leaves 864 for the body.
        const int side = std::max(0, (width() - SettingsPageScaffold::maxBodyWidth) / 2);
        layout_->setContentsMargins(side, 0, side, 0);
        QWidget::resizeEvent(event);
    }

private:
    QHBoxLayout* layout_;
};

} // namespace

// A missing body is replaced by an empty widget, so body() is not null after construction.
SettingsPageScaffold::SettingsPageScaffold(Options options, QWidget* parent)
    : QWidget(parent), body_(options.body ? options.body : new QWidget)
{
    setObjectName(QStringLiteral("SettingsPageScaffold"));
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* title = new QLabel(options.title);
    title->setObjectName(QStringLiteral("SettingsPageTitle"));
    QFont font = title->font();
    font.setPixelSize(30);
    font.setBold(true);
    title->setFont(font);
    title->setTextFormat(Qt::PlainText);
    // Keeps a long title from setting the minimum width of the page.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(new DesktopPageCommandBar(title, nullptr, options.actions));
    if (options.scrollable) {
        scroll_ = new QScrollArea;
        scroll_->setObjectName(QStringLiteral("SettingsPageScroll"));
        scroll_->setFrameShape(QFrame::NoFrame);
        // Makes the content follow the viewport's width, which is what brings CentredColumn its
        // resize events.
        scroll_->setWidgetResizable(true);
        scroll_->viewport()->setAutoFillBackground(false);
        auto* padded = new QWidget;
        padded->setObjectName(QStringLiteral("SettingsPageColumn"));
        auto* inner = new QVBoxLayout(padded);
        inner->setContentsMargins(options.padding);
        inner->addWidget(body_);
        // Takes up the spare height, so a short body stays at the top.
        inner->addStretch(1);
        scroll_->setWidget(new CentredColumn(padded));
        column->addWidget(scroll_, 1);
    } else {
        // No scroll area is made here, so scrollArea() returns null and the body must scroll by
        // itself if it needs to.
        auto* padded = new QWidget;
        auto* inner = new QVBoxLayout(padded);
        inner->setContentsMargins(options.padding);
        inner->addWidget(body_);
        column->addWidget(padded, 1);
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AppPageBackground(page));
}
