/*
 * Shows one sliding panel with a back button, a title and an exchangeable content widget. The
 * constructor builds the fixed head, hands the content to setContent and creates the transition
 * before the first place. Visibility goes through the transition, while a resize or a change of
 * edge goes through place, which moves panel and mask together.
 */
#include "app/user_widget/pc_reader_submenu_overlay.h"

#include "app/ui/reader_menu_icons.h"

#include "app/user_widget/pc_reader_menu_icon_action.h"
#include "app/user_widget/reader_menu_transition.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

PcReaderSubmenuOverlay::PcReaderSubmenuOverlay(const QString& title, const QString& backLabel,
                                               std::function<void()> onBack, QWidget* content, QWidget* parent)
    : QWidget(parent)
{
    panel_ = detail::makeReaderMenuSurface(this, QStringLiteral("pc-reader-submenu-panel"));
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* head = new QWidget(panel_);
    head->setFixedHeight(50);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(6, 0, 10, 0);
    auto* back = new PcReaderMenuIconAction(readerMenuIcon(ReaderMenuIcon::back), backLabel, std::move(onBack),
                                            false, head);
    back->setObjectName(QStringLiteral("pc-reader-submenu-back-action"));
    row->addWidget(back);
    row->addWidget(detail::makeReaderMenuVerticalDivider(head));
    auto* label = new QLabel(title, head);
    QFont font = label->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    row->addWidget(label, 1);
    column->addWidget(head);
    auto* line = new QFrame(panel_);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    column->addWidget(line);
    // Needs panel_ and its column layout to be in place already. The content comes last in the
    // column, below the head and the line.
    setContent(content);
    slide_ = new detail::ReaderMenuTransition(panel_, QPointF(0, 0.08));
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    place();
}

void PcReaderSubmenuOverlay::setContent(QWidget* content)
{
    // Deleting the old widget also takes it out of the layout; on the first call content_ is null
    // and nothing happens. A null content is replaced by an empty widget, so content_ is valid
    // afterwards.
    delete content_;
    content_ = content ? content : new QWidget;
    content_->setParent(panel_);
    // The stretch gives the content all height left by the head and line: 132 - 50 - 1 = 81 px.
    static_cast<QVBoxLayout*>(panel_->layout())->addWidget(content_, 1);
}

void PcReaderSubmenuOverlay::setMenuVisible(bool visible, bool reduceMotion)
{
    visible_ = visible;
    // Input stops as soon as the panel is told to hide, without waiting for the transition.
    setAttribute(Qt::WA_TransparentForMouseEvents, !visible);
    slide_->setVisible(visible, reduceMotion);
}

void PcReaderSubmenuOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void PcReaderSubmenuOverlay::setAtTop(bool atTop)
{
    if (atTop == atTop_) {
        return;
    }
    atTop_ = atTop;
    place();
}

QRect PcReaderSubmenuOverlay::panelPlace(QSize area, bool atTop)
{
    // Static and free of widget state, so a caller can work out the rectangle for either edge
    // without moving the panel.
    return detail::readerMenuPanelPlace(area, maxWidth, panelHeight, atTop);
}

void PcReaderSubmenuOverlay::place()
{
    const QRect panel = panelPlace(size(), atTop_);
    slide_->setPlace(panel);
    // The mask has to follow the panel, or it would be clipped at its new place. The extra 12 px
    // above and below make a band of 156 px.
    setMask(QRegion(panel.adjusted(0, -12, 0, 12)));
}
