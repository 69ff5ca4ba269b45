/*
 * Lays out a protocol menu, a host field, a colon and a port field, and keeps the chosen protocol
 * in protocol_. A pick in the menu runs through setProtocol, which stores the value, updates the
 * menu and then emits the signal. The closed menu is drawn by a callback built here, and
 * shownProtocol finds that callback's label again by its object name.
 */
#include "app/user_widget/settings/url_input_row.h"

#include "app/generated/l10n.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/select_menu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

QColor urlRowRole(const QWidget* widget, const char* name)
{
    return DesktopTheme::roleOr(DesktopTheme::of(widget), QLatin1String(name), QStringLiteral("onSurface"));
}

QLineEdit* urlRowField(const QString& hint, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(hint);
    field->setFrame(false);
    QFont font = field->font();
    font.setPixelSize(15);
    field->setFont(font);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    return field;
}

} // namespace

UrlInputRow::UrlInputRow(QStringList protocols, const QString& protocol, const QString& portHint, QWidget* parent)
    : QWidget(parent), protocols_(std::move(protocols)), protocol_(protocol)
{
    setObjectName(QStringLiteral("UrlInputRow"));
    const S& s = S::current();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QList<SelectMenuItem<QString>> items;
    for (const QString& p : protocols_) {
        items.append({.title = p + QStringLiteral("://"), .value = p});
    }
    const auto closed = [this](const std::optional<QString>& title) -> QWidget* {
        // The box is returned without a parent, so whoever calls the builder has to adopt it.
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("UrlProtocolBox"));
        const QColor primary = urlRowRole(this, "primary");
        // The "#UrlProtocolBox" selector keeps the tint on the box; a bare rule would also reach
        // the labels inside it.
        box->setStyleSheet(QStringLiteral("#UrlProtocolBox { background: %1; border-radius: 8px; }")
                               .arg(DesktopTheme::css(DesktopTheme::withOpacity(primary, 0.08))));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(10, 6, 8, 6);
        row->setSpacing(4);
        // Without a title the text is made from protocol_, read at the time of the call and not
        // when the lambda was created.
        auto* label = new QLabel(title.value_or(protocol_ + QStringLiteral("://")), box);
        label->setObjectName(QStringLiteral("UrlProtocolText"));
        QFont font = label->font();
        font.setPixelSize(14);
        font.setWeight(QFont::Medium);
        label->setFont(font);
        auto* chevron = new QLabel(QStringLiteral("⌄"), box);
        QFont small = chevron->font();
        small.setPixelSize(12);
        chevron->setFont(small);
        const QString color = QStringLiteral("color: %1;").arg(DesktopTheme::css(primary));
        label->setStyleSheet(color);
        chevron->setStyleSheet(color);
        row->addWidget(label);
        row->addWidget(chevron);
        return box;
    };
    menu_ = new SelectMenu<QString>(closed, items, protocol_, [this](QString picked) { setProtocol(picked); }, {}, this);
    layout->addWidget(menu_);
    layout->addSpacing(8);

    host_ = urlRowField(s.domain(), this);
    host_->setObjectName(QStringLiteral("UrlHostField"));
    layout->addWidget(host_, 3);
    auto* colon = new QLabel(QStringLiteral(":"), this);
    colon->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(urlRowRole(this, "onSurfaceVariant"))));
    layout->addWidget(colon);
    layout->addSpacing(4);
    port_ = urlRowField(portHint, this);
    port_->setObjectName(QStringLiteral("UrlPortField"));
    port_->setFixedWidth(55);
    // This is only a hint for input methods; a hardware keyboard or a paste can still bring other
    // characters, hence the handler below.
    port_->setInputMethodHints(Qt::ImhDigitsOnly);
    // Digits only: whatever else is typed or pasted is dropped, the rest stays.
    connect(port_, &QLineEdit::textChanged, this, [this](const QString& text) {
        QString digits;
        for (const QChar c : text) {
            // Compares with ASCII '0' to '9' because QChar::isDigit would also accept the digits
            // of other scripts.
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
                digits.append(c);
            }
        }
        // setText fires textChanged again. The second pass finds nothing to drop, so the recursion
        // ends there.
        if (digits != text) {
            // Read before setText, which moves the cursor to the end. Typing "a" into "80" after
            // the 8 gives "8a0" with the cursor at 2; one character is dropped, so it returns to
            // 1.
            const int cursor = port_->cursorPosition() - static_cast<int>(text.size() - digits.size());
            port_->setText(digits);
            port_->setCursorPosition(std::max(0, cursor));
        }
    });
    layout->addWidget(port_);
}

void UrlInputRow::setProtocol(const QString& protocol)
{
    // Ends the call for an unchanged value, so protocolChanged reports real changes only and a
    // selection reported back by the menu cannot loop.
    if (protocol == protocol_) {
        return;
    }
    protocol_ = protocol;
    menu_->setSelectedValue(protocol_);
    emit protocolChanged(protocol_);
}

QString UrlInputRow::shownProtocol() const
{
    const auto* label = menu_->closedControl() ? menu_->closedControl()->findChild<QLabel*>(QStringLiteral("UrlProtocolText"))
                                               : nullptr;
    return label ? label->text() : QString();
}

QString UrlInputRow::portHintFor(const QString& firstProtocol, const QString& fallback)
{
    // The match is case-sensitive: "smb" gives 445, while "SMB" gets the fallback.
    if (firstProtocol == QLatin1String("smb")) {
        return QStringLiteral("445");
    }
    if (firstProtocol == QLatin1String("ftp")) {
        return QStringLiteral("21");
    }
    return fallback;
}
