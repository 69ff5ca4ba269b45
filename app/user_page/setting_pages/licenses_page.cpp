/*
 * Builds a fixed page of library licences: a command bar with the back button stays on top, and
 * everything else scrolls beneath it. The constructor assembles it all from AppPackageInfo and the
 * version line passed in, and nothing is updated afterwards.
 */
#include "app/user_page/setting_pages/licenses_page.h"

#include "app/generated/l10n.h"
#include "app/service/app_package_info.h"
#include "app/service/reader_book_route.h"
#include "app/ui/app_page_background.h"
#include "app/ui/reader_menu_icons.h"
#include "app/user_widget/desktop_icon_button.h"
#include "app/user_widget/desktop_page_command_bar.h"
#include "platform/page_navigator.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

LicensesPage::LicensesPage(const QString& versionLine, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("licenses-page"));
    const S& s = S::current();
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* back = new DesktopIconButton(readerMenuIcon(ReaderMenuIcon::back), s.back());
    back->setObjectName(QStringLiteral("licenses-back"));
    // Pops the navigator's top page, so it counts on this page being that one. Without a navigator
    // the click does nothing.
    connect(back, &QToolButton::clicked, this, []() {
        if (PageNavigator* navigator = ReaderBookRoute::navigator()) {
            navigator->pop();
        }
    });
    auto* title = new QLabel(s.licenses());
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(new DesktopPageCommandBar(title, back));

    auto* body = new QWidget;
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(28, 20, 28, 32);
    list->setSpacing(6);
    auto* icon = new QLabel;
    // Scaled to fit inside the square with its proportions kept: a 200 by 100 picture would become
    // 100 by 50.
    icon->setPixmap(QPixmap(QStringLiteral(":/assets/icon.png")).scaled(100, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setFixedSize(100, 100);
    list->addWidget(icon, 0, Qt::AlignHCenter);
    auto* name = new QLabel(QStringLiteral("Tarvo Reader"));
    QFont nameFont = name->font();
    nameFont.setPixelSize(24);
    name->setFont(nameFont);
    list->addWidget(name, 0, Qt::AlignHCenter);
    list->addWidget(new QLabel(versionLine), 0, Qt::AlignHCenter);
    auto* notice = new QLabel(AppPackageInfo::legalNotice());
    notice->setWordWrap(true);
    notice->setAlignment(Qt::AlignHCenter);
    // Keeps characters such as "<" in the notice from being read as markup; the rows below do the
    // same.
    notice->setTextFormat(Qt::PlainText);
    list->addWidget(notice);
    list->addSpacing(18);
    for (const AppPackageInfo::Library& library : AppPackageInfo::libraries()) {
        auto* row = new QLabel(library.name + QStringLiteral(" \u2014 ") + library.license);
        // All rows share this name, so look them up with findChildren(); findChild() returns just
        // one.
        row->setObjectName(QStringLiteral("license-row"));
        row->setTextFormat(Qt::PlainText);
        list->addWidget(row);
    }
    // Takes the spare height, so a short list stays at the top instead of spreading out.
    list->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the body follow the viewport's width, which the word-wrapped notice needs in order to
    // wrap.
    scroll->setWidgetResizable(true);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AppPageBackground(inner));
}
