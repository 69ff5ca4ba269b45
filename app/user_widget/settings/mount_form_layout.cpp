/*
 * Gives the mount forms their common frame and offers two helpers for while a form is in use. Both
 * `install` overloads end in the same construction: a row of two buttons and the form's content
 * are handed to an `EditorSheetLayout`, which fills the form. The helper that marks a running test
 * finds its button by object name, so that name links it to `install`.
 */
#include "app/user_widget/settings/mount_form_layout.h"

#include "app/generated/l10n.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/editor_sheet_layout.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace MountFormLayout {

// The usual form: the first button gets the name "mountTest", which `TestBusy` looks for.
void install(QWidget* form, QWidget* content, std::function<void()> onTest, std::function<void()> onConfirm)
{
    install(form, content, {S::current().clickToTest(), QStringLiteral("mountTest"), false}, std::move(onTest),
            std::move(onConfirm));
}

void install(QWidget* form, QWidget* content, const FirstButton& first, std::function<void()> onFirst,
             std::function<void()> onConfirm)
{
    const S& s = S::current();
    auto* actions = new QWidget;
    auto* buttons = new QHBoxLayout(actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    const ColorScheme scheme = DesktopTheme::of(form);
    const QColor primary = DesktopTheme::roleOr(scheme, QStringLiteral("primary"), QStringLiteral("primary"));
    const QColor onPrimary = DesktopTheme::roleOr(scheme, QStringLiteral("onPrimary"), QStringLiteral("onPrimary"));
    auto* test = new QPushButton(first.text);
    // With any other name than "mountTest", `TestBusy` finds no button in this form and does
    // nothing.
    test->setObjectName(first.objectName);
    const QColor outline =
        first.destructive ? DesktopTheme::roleOr(scheme, QStringLiteral("error"), QStringLiteral("error")) : primary;
    test->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 4px; padding: 8px; }")
                            .arg(DesktopTheme::css(outline)));
    // The form is the context object, so neither callback is called once the form has been
    // destroyed.
    QObject::connect(test, &QPushButton::clicked, form, std::move(onFirst));
    auto* confirm = new QPushButton(s.sure());
    confirm->setObjectName(QStringLiteral("mountConfirm"));
    confirm->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 4px; padding: 8px; }")
            .arg(DesktopTheme::css(primary), DesktopTheme::css(onPrimary)));
    QObject::connect(confirm, &QPushButton::clicked, form, std::move(onConfirm));
    buttons->addWidget(test, 1);
    buttons->addWidget(confirm, 1);

    EditorSheetLayout::Options options;
    options.content = content;
    options.actions = actions;
    options.contentPadding = QMargins(10, 10, 10, 10);
    // Becomes the form's own layout, so `form` must not have one yet; `install` is called once for
    // each form.
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new EditorSheetLayout(options));
}

// A null form or one without the button is accepted, and both ends of the guard then do nothing.
TestBusy::TestBusy(QWidget* form)
    : button_(form ? form->findChild<QPushButton*>(QStringLiteral("mountTest")) : nullptr)
{
    if (button_) {
        text_ = button_->text();
        button_->setText(S::current().connecting() + QStringLiteral("…"));
        button_->setEnabled(false);
    }
}

TestBusy::~TestBusy()
{
    // The form may be closed while the server is still being awaited; the guarded pointer is null
    // by then and there is nothing to restore.
    if (button_) {
        button_->setText(text_);
        button_->setEnabled(true);
    }
}

void clear(QLayout* layout)
{
    // `takeAt` hands the item over to the caller, so it is deleted below. Deleting an item does
    // not delete its widget, which is dealt with separately.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            // Without a parent nothing else would delete the widget, so the `deleteLater` that
            // follows is required.
            old->setParent(nullptr);
            old->deleteLater();
        }
        delete item;
    }
}

} // namespace MountFormLayout
