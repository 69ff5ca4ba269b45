#include "app/user_widget/app_theme_color_picker.h"

#include "app/generated/l10n.h"
#include "app/user_widget/desktop_dialog.h"

#include <QColorDialog>

void AppThemeColorPicker::show(QWidget* context, QColor initial, std::function<void(QColor)> picked, const QString& title)
{
    if (!context) {
        return;
    }
    const S* scoped = S::maybeOf(context);
    const S& texts = scoped ? *scoped : S::texts();
    auto* dialog = new DesktopDialog(context, title);
    dialog->setObjectName(QStringLiteral("appThemeColorPicker"));
    // The toolkit's colour chooser, shown inside the dialog rather than as a window.
    auto* chooser = new QColorDialog(initial.isValid() ? initial : QColor(Qt::white));
    chooser->setWindowFlags(Qt::Widget);
    chooser->setOptions(QColorDialog::DontUseNativeDialog | QColorDialog::NoButtons);
    chooser->setObjectName(QStringLiteral("appThemeColorChooser"));
    chooser->setMinimumSize(560, 360);
    dialog->setContent(chooser);
    dialog->addAction(texts.cancel(), [dialog] { dialog->close(); });
    dialog->addAction(texts.sure(), [dialog, chooser, picked = std::move(picked)] {
        QColor colour = chooser->currentColor();
        colour.setAlpha(255);
        dialog->close(true);
        if (picked) {
            picked(colour);
        }
    });
    dialog->open();
}
