/*
 * Lays out a folder glyph and a group name in one of two forms, chosen by whether actions are
 * passed. Without them it is a plain heading; with them it is a framed row of fixed height with
 * edit and delete buttons that call the given functions.
 */
#include "app/user_widget/tag_group_row.h"

#include "app/generated/l10n.h"
#include "app/user_widget/desktop_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace detail {

// The owner is the connection's context, so the action is no longer called once the owner is
// destroyed. The action must not be empty, as calling an empty std::function throws.
QToolButton* tagGroupRowButton(const QString& name, const QString& glyph, const QString& tip, std::function<void()> action,
                               QWidget* owner)
{
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setText(glyph);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    QObject::connect(button, &QToolButton::clicked, owner, std::move(action));
    return button;
}

} // namespace detail

TagGroupRow::TagGroupRow(const QString& name, std::optional<Actions> actions, QWidget* parent)
    : QFrame(parent), name_(new QLabel)
{
    auto* row = new QHBoxLayout(this);
    auto* folder = new QLabel(QStringLiteral("📁"));
    folder->setObjectName(QStringLiteral("tagGroupFolder"));
    name_->setText(name);
    name_->setTextFormat(Qt::PlainText);
    QFont font = name_->font();
    font.setWeight(actions ? QFont::DemiBold : QFont::Bold);
    name_->setFont(font);
    row->addWidget(folder);
    row->addWidget(name_, 1);
    if (!actions) {
        // A header over the group's tiles: the glyph small and muted, no frame.
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        QFont small = folder->font();
        // Scales relative to the current font: 10 points become 8.5.
        small.setPointSizeF(small.pointSizeF() * 0.85);
        folder->setFont(small);
        QPalette palette = folder->palette();
        palette.setColor(QPalette::WindowText, DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("onSurfaceVariant"),
                                                                     QStringLiteral("onSurface")));
        folder->setPalette(palette);
        name_->setObjectName(QStringLiteral("tagSectionTitle"));
        return;
    }
    setFixedHeight(60);
    setFrameShape(QFrame::StyledPanel);
    setAttribute(Qt::WA_Hover);
    row->setContentsMargins(14, 0, 8, 0);
    name_->setObjectName(QStringLiteral("tagGroupName"));
    // Ignoring the text's width keeps a long name from widening the row or pushing the buttons
    // out; the label takes the space that is left.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    const S& s = S::texts();
    // The functions are moved out of this constructor's own copy of the actions, so actions must
    // not be used for them afterwards.
    row->addWidget(detail::tagGroupRowButton(QStringLiteral("tagGroupEdit"), QStringLiteral("✎"), s.editInformation(),
                                             std::move(actions->edit), this));
    row->addWidget(detail::tagGroupRowButton(QStringLiteral("tagGroupDelete"), QStringLiteral("🗑"), s.delete_(),
                                             std::move(actions->remove), this));
}
