/*
 * Gives a view its own proxy style that answers yes to the single-click activation hint and passes
 * other hints on, so activation changes while the rest of the style's behaviour stays.
 */
#include "app/user_widget/single_click_activation.h"

#include <QAbstractItemView>
#include <QProxyStyle>

namespace {

class SingleClickStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == QStyle::SH_ItemView_ActivateItemOnSingleClick) {
            return 1;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

void activateOnSingleClick(QAbstractItemView* view)
{
    // The proxy builds its own base style; the view owns it.
    auto* style = new SingleClickStyle;
    // QWidget::setStyle takes no ownership; without this parent nothing would delete the style
    // along with the view.
    style->setParent(view);
    view->setStyle(style);
}
