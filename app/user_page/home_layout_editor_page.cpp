/*
 * Builds a scrolling list of section cards above Cancel and Save, and edits a private copy of the
 * sections. The copy in sections_ is the only state that counts: a stepper, switch or drag changes
 * it through replaceSection or moveSection, and both then throw the cards away and build new ones.
 * Because of that, a card's callbacks may hold its index and settings by value. Nothing leaves the
 * page until save or cancel emits finished, which happens at most once.
 */
#include "app/user_page/home_layout_editor_page.h"

#include "app/generated/l10n.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

HomeLayoutEditorPage::HomeLayoutEditorPage(const HomeLibraryLayout& layout, QWidget* parent)
    : QWidget(parent), sections_(layout.sections()), list_(new QWidget), listLayout_(new QVBoxLayout(list_))
{
    setObjectName(QStringLiteral("homeLayoutEditor"));
    const S& s = S::texts();
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(list_);
    listLayout_->setSpacing(10);
    outer->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout;
    auto* cancelButton = new QPushButton(s.cancel());
    cancelButton->setObjectName(QStringLiteral("homeLayoutCancel"));
    auto* saveButton = new QPushButton(s.save());
    saveButton->setObjectName(QStringLiteral("homeLayoutSave"));
    saveButton->setDefault(true);
    buttons->addWidget(cancelButton, 1);
    buttons->addWidget(saveButton, 1);
    outer->addLayout(buttons);
    connect(cancelButton, &QPushButton::clicked, this, &HomeLayoutEditorPage::cancel);
    connect(saveButton, &QPushButton::clicked, this, &HomeLayoutEditorPage::save);
    rebuildCards();
}

// Shares done_ with cancel, so a double click or a cancel after a save cannot emit finished a
// second time.
void HomeLayoutEditorPage::save()
{
    if (done_) {
        return;
    }
    // Set before the emit, so a slot that calls save or cancel again returns at the check above.
    done_ = true;
    emit finished(HomeLibraryLayout::fromSections(sections_));
}

void HomeLayoutEditorPage::cancel()
{
    if (done_) {
        return;
    }
    done_ = true;
    emit finished(std::nullopt);
}

void HomeLayoutEditorPage::moveSection(int from, int to)
{
    // Also turns away the -1 that dropIndexAt gives for an empty list, and a drop on the card's
    // own place, which needs no rebuild.
    if (from < 0 || from >= sections_.size() || to < 0 || to >= sections_.size() || from == to) {
        return;
    }
    // The target is the index after removal: moving 0 to 2 in A, B, C, D gives B, C, A, D.
    sections_.move(from, to);
    rebuildCards();
}

void HomeLayoutEditorPage::replaceSection(int index, const HomeSectionSettings& settings)
{
    if (index < 0 || index >= sections_.size()) {
        return;
    }
    sections_[index] = settings;
    rebuildCards();
}

QWidget* HomeLayoutEditorPage::card(int index) const
{
    // value() gives a null pointer for an index out of range instead of asserting.
    return cards_.value(index);
}

void HomeLayoutEditorPage::rebuildCards()
{
    // A rebuild often runs inside a signal or event of a widget on one of these cards, so they are
    // deleted only once control is back in the event loop. Until then they are hidden, or they
    // would show beside the new ones.
    for (QWidget* old : cards_) {
        old->hide();
        old->deleteLater();
    }
    cards_.clear();
    while (listLayout_->count() > 0) {
        // takeAt hands over the layout item, which must be deleted here. This frees the items and
        // the closing stretch, not the card widgets.
        delete listLayout_->takeAt(0);
    }
    for (int i = 0; i < sections_.size(); ++i) {
        QWidget* c = buildCard(i);
        cards_.append(c);
        listLayout_->addWidget(c);
    }
    listLayout_->addStretch(1);
}

// The row keeps no running value. Each button passes on the value shown plus or minus one, and the
// rebuild that follows makes a new row around the result.
QWidget* HomeLayoutEditorPage::numberRow(const QString& key, const QString& icon, const QString& label, int value,
                                         int minimum, int maximum, std::function<void(int)> change)
{
    auto* row = new QWidget;
    row->setObjectName(key);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(icon + QStringLiteral("  ") + label), 1);
    auto* minus = new QToolButton;
    minus->setObjectName(QStringLiteral("minus"));
    minus->setText(QStringLiteral("−"));
    // Switching the buttons off at the limits is what keeps the value in range; the click handlers
    // do not clamp.
    minus->setEnabled(value > minimum);
    auto* text = new QLabel(QString::number(value));
    text->setObjectName(QStringLiteral("value"));
    text->setAlignment(Qt::AlignCenter);
    text->setMinimumWidth(32);
    auto* plus = new QToolButton;
    plus->setObjectName(QStringLiteral("plus"));
    plus->setText(QStringLiteral("+"));
    plus->setEnabled(value < maximum);
    layout->addWidget(minus);
    layout->addWidget(text);
    layout->addWidget(plus);
    connect(minus, &QToolButton::clicked, this, [change, value]() { change(value - 1); });
    connect(plus, &QToolButton::clicked, this, [change, value]() { change(value + 1); });
    return row;
}

QWidget* HomeLayoutEditorPage::buildCard(int index)
{
    const S& s = S::texts();
    // A copy, because the callbacks below capture it and replaceSection overwrites the entry in
    // sections_.
    const HomeSectionSettings settings = sections_[index];
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("home-section-") + homeLibrarySectionName(settings.section));
    card->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(card);
    auto* header = new QHBoxLayout;
    auto* handle = new QLabel(QStringLiteral("☰"));
    handle->setObjectName(QStringLiteral("dragHandle"));
    handle->setCursor(Qt::OpenHandCursor);
    handle->setAccessibleName(s.homeReorder());
    handle->setToolTip(s.homeReorder());
    handle->installEventFilter(this);
    // eventFilter reads this to learn which section is dragged. It stays right because a move
    // rebuilds all cards with new indexes.
    handle->setProperty("sectionIndex", index);
    header->addWidget(handle);
    const QString title = homeSectionTitle(settings.section);
    auto* titleLabel = new QLabel;
    titleLabel->setToolTip(title);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    // Cut at 320 pixels so that a long title does not force the card wide; the tooltip keeps it
    // whole.
    titleLabel->setText(QFontMetrics(bold).elidedText(title, Qt::ElideRight, 320));
    header->addWidget(titleLabel, 1);
    if (!HomeSectionSettings::alwaysVisible(settings.section)) {
        auto* visible = new QCheckBox;
        visible->setObjectName(QStringLiteral("visible"));
        visible->setChecked(settings.visible);
        // Connected after setChecked, so that setting the first state does not call replaceSection
        // while the cards are still being built.
        connect(visible, &QCheckBox::toggled, this,
                [this, index, settings](bool on) { replaceSection(index, settings.copyWith(on)); });
        header->addWidget(visible);
    }
    layout->addLayout(header);
    if (settings.section != HomeLibrarySection::readingLists) {
        layout->addWidget(numberRow(QStringLiteral("rows"), QStringLiteral("▦"), s.homeMaxRows(), settings.rows,
                                    HomeSectionSettings::minRows, HomeSectionSettings::maxRows,
                                    [this, index, settings](int rows) {
                                        replaceSection(index, settings.copyWith(std::nullopt, rows));
                                    }));
        // The items limit is offered for a single row only. Stepping rows from 1 to 2 rebuilds the
        // card without this stepper, and stepping back shows it again.
        if (settings.rows == 1) {
            layout->addWidget(numberRow(QStringLiteral("horizontalLimit"), QStringLiteral("📖"), s.homeHorizontalLimit(),
                                        settings.horizontalLimit, HomeSectionSettings::minHorizontalLimit,
                                        HomeSectionSettings::maxHorizontalLimit, [this, index, settings](int limit) {
                                            replaceSection(index, settings.copyWith(std::nullopt, std::nullopt, limit));
                                        }));
        }
    }
    return card;
}

// Picks the first card whose bottom lies below y, so the gap above a card counts as that card.
// With bottoms at 99 and 209, y = 104 gives 1 and y = 500 also gives 1, the last card.
int HomeLayoutEditorPage::dropIndexAt(int y) const
{
    for (int i = 0; i < cards_.size(); ++i) {
        if (y < cards_[i]->geometry().bottom()) {
            return i;
        }
    }
    return int(cards_.size()) - 1;
}

bool HomeLayoutEditorPage::eventFilter(QObject* watched, QEvent* event)
{
    auto* handle = qobject_cast<QWidget*>(watched);
    if (handle && handle->objectName() == QLatin1String("dragHandle")) {
        if (event->type() == QEvent::MouseButtonPress) {
            dragging_ = handle->property("sectionIndex").toInt();
            handle->setCursor(Qt::ClosedHandCursor);
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && dragging_ >= 0) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The pressed handle goes on receiving the mouse when the pointer leaves it, so the
            // position is relative to the handle. It is mapped to list_, the coordinates in which
            // the cards' geometry is given.
            const QPoint inList = handle->mapTo(list_, mouse->position().toPoint());
            // Cleared before the move, which replaces the cards and this handle with them.
            const int from = std::exchange(dragging_, -1);
            moveSection(from, dropIndexAt(inList.y()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
