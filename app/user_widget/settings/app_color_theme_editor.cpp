/*
 * Builds the sheet content for creating or editing a colour theme, with the small widgets it
 * shows. The state lives in working_, a copy of the theme, and the palette section is thrown away
 * and rebuilt from it after a mode change, a picked colour or a generated palette. Generating and
 * saving are static coroutines that hold the editor through a QPointer, because it may be gone
 * when they resume. While saving_ is set, mode changes, picker results, generation and closing are
 * ignored. showSaving() carries saving_ and error_ to the widgets, so both are set before it is
 * called.
 */
#include "app/user_widget/settings/app_color_theme_editor.h"

#include "app/generated/l10n.h"
#include "app/service/user_error_text.h"
#include "app/user_widget/app_theme_color_picker.h"
#include "app/user_widget/confirmation_dialog.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/flow_layout.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/pc_dialog_styles.h"
#include "app/user_widget/settings/editor_sheet_layout.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

namespace {

// Base colour of a theme made from nothing; its light and dark palettes are both generated from
// it.
const QColor defaultThemeSeed(0xFF2196F3);

// A small arc drawn in the button's text colour while a save runs.
class ThemeSavingSpinner : public QWidget {
public:
    // The parent must not be null: paintEvent() takes the pen colour from parentWidget().
    explicit ThemeSavingSpinner(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(18, 18);
        // Mouse events go through to the button underneath, so the spinner does not cut a hole in
        // its clickable area.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(parentWidget()->palette().color(QPalette::ButtonText), 2));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
        // Starting at 90 and sweeping -270 draws three quarters of a circle clockwise, from twelve
        // o'clock round to nine. The 2 px pen reaches 1 px beyond the rectangle and so stays
        // inside the 18 px widget.
        painter.drawArc(QRectF(2, 2, 14, 14), 90 * 16, -270 * 16);
    }
};

// One colour of the palette: its square, label, hex text and a chevron; a tap opens the
// picker.
class ThemeColorRow : public QWidget {
public:
    // A row has no setter for its colour: a changed colour is shown by building a new row. With an
    // empty onTap the row still draws but does nothing when released.
    ThemeColorRow(const QString& label, QColor color, std::function<void()> onTap)
        : color_(color), onTap_(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(56);
        auto* row = new QHBoxLayout(this);
        // The left margin of 52 leaves room for the square that paintEvent() draws: 14 px of
        // inset, 26 px of square and a 12 px gap. Change these together.
        row->setContentsMargins(52, 6, 12, 6);
        row->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new QLabel(label);
        title->setObjectName(QStringLiteral("themeRowLabel"));
        auto* hex = new QLabel(AppThemeColorPicker::colorHex(color));
        hex->setObjectName(QStringLiteral("themeRowHex"));
        QFont small = hex->font();
        small.setPixelSize(12);
        hex->setFont(small);
        texts->addWidget(title);
        texts->addWidget(hex);
        row->addLayout(texts, 1);
        auto* chevron = new QLabel(QStringLiteral("\u203A"));
        QFont big = chevron->font();
        big.setPixelSize(20);
        chevron->setFont(big);
        row->addWidget(chevron);
    }
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme scheme = DesktopTheme::of(this);
        // enterEvent() and leaveEvent() request a repaint, so this tint follows the pointer.
        if (underMouse()) {
            painter.fillRect(rect(), DesktopTheme::withOpacity(scheme.onSurface(), 0.05));
        }
        // The square is centred vertically whatever the row's height: at the minimum of 56 its top
        // is at (56 - 26) / 2 = 15.
        const QRectF square(14, (height() - 26) / 2.0, 26, 26);
        painter.setPen(QPen(scheme.role(QStringLiteral("outlineVariant")), 1));
        painter.setBrush(color_);
        painter.drawRoundedRect(square, 5, 5);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Dragging off the row before letting go cancels the tap, as with an ordinary button.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
            onTap_();
        }
    }

private:
    QColor color_;
    std::function<void()> onTap_;
};

// Key of a mode in edited_: true for dark, false for light. It has to agree with the test in
// isEdited().
bool darkKey(Brightness mode)
{
    return mode == Brightness::dark;
}

} // namespace

// ---- preview ------------------------------------------------------------------------------

AppThemePreview::AppThemePreview(const AppThemePalette& palette, Brightness brightness, QWidget* parent)
    : QWidget(parent), scheme_(palette.toColorScheme(brightness))
{
    setObjectName(QStringLiteral("appThemePreview"));
    // Without a parent the texts are looked up from the preview itself.
    const S& texts = DesktopDialog::textsAt(parent ? parent : this);
    // Puts the text colour into the label's own palette, so that it comes from the edited theme
    // and not from the application's, and hands the label back for further set-up.
    const auto colored = [](QLabel* label, QColor text) {
        QPalette shades = label->palette();
        shades.setColor(QPalette::WindowText, text);
        label->setPalette(shades);
        return label;
    };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(8);
    auto* title = colored(new QLabel(texts.appThemePreview()), scheme_.onSurface());
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    title->setFont(bold);
    column->addWidget(title);
    auto* line = colored(new QLabel(texts.appThemePreviewText()), scheme_.onSurface());
    line->setWordWrap(true);
    column->addWidget(line);
    // The chips wrap onto a second line when the sheet is narrow.
    auto* chipRow = new QWidget;
    chipRow->setObjectName(QStringLiteral("appThemePreviewChips"));
    auto* chips = new FlowLayout(chipRow, 8, 8);
    // Takes two role names, one for the background and one for the text on it. The style sheet
    // sets the background and leaves the text colour to the palette filled in by colored().
    const auto chip = [this, &colored](const QString& text, const char* fill, const char* ink) {
        QLabel* label = colored(new QLabel(text), scheme_.role(QLatin1String(ink)));
        label->setContentsMargins(12, 6, 12, 6);
        label->setAutoFillBackground(false);
        label->setStyleSheet(QStringLiteral("background:%1;border-radius:14px;").arg(DesktopTheme::css(scheme_.role(QLatin1String(fill)))));
        return label;
    };
    chips->addWidget(chip(texts.appThemePrimary(), "primary", "onPrimary"));
    chips->addWidget(chip(texts.appThemeSecondary(), "secondaryContainer", "onSecondaryContainer"));
    chips->addWidget(chip(texts.appThemeTertiary(), "tertiaryContainer", "onTertiaryContainer"));
    column->addWidget(chipRow);
}

void AppThemePreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(scheme_.role(QStringLiteral("outlineVariant")), 1));
    painter.setBrush(scheme_.surface());
    // Insetting by half a pixel keeps the 1 px outline inside the widget: for a width of 300 the
    // line is centred on 0.5 and 299.5 and covers 0 to 1 and 299 to 300.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// ---- editor -------------------------------------------------------------------------------

const QList<AppColorThemeEditor::EditableRole>& AppColorThemeEditor::editableRoles()
{
    // Built once, on first use. The list's order is the order of the rows in the sheet. Labels are
    // stored as pointers to S methods, not as strings, so the text is fetched from the current S
    // at each rebuild. The base colour is not in the list, since it is a pseudo-role with its own
    // row.
    static const QList<EditableRole> roles = {
        {QStringLiteral("primary"), &S::appThemePrimary},
        {QStringLiteral("onPrimary"), &S::appThemeOnPrimary},
        {QStringLiteral("primaryContainer"), &S::appThemePrimaryContainer},
        {QStringLiteral("onPrimaryContainer"), &S::appThemeOnPrimaryContainer},
        {QStringLiteral("secondary"), &S::appThemeSecondary},
        {QStringLiteral("onSecondary"), &S::appThemeOnSecondary},
        {QStringLiteral("secondaryContainer"), &S::appThemeSecondaryContainer},
        {QStringLiteral("onSecondaryContainer"), &S::appThemeOnSecondaryContainer},
        {QStringLiteral("tertiary"), &S::appThemeTertiary},
        {QStringLiteral("onTertiary"), &S::appThemeOnTertiary},
        {QStringLiteral("tertiaryContainer"), &S::appThemeTertiaryContainer},
        {QStringLiteral("onTertiaryContainer"), &S::appThemeOnTertiaryContainer},
        {QStringLiteral("surface"), &S::appThemeSurface},
        {QStringLiteral("onSurface"), &S::appThemeOnSurface},
        {QStringLiteral("surfaceContainerLow"), &S::appThemeSurfaceContainerLow},
        {QStringLiteral("surfaceContainer"), &S::appThemeSurfaceContainer},
        {QStringLiteral("surfaceContainerHigh"), &S::appThemeSurfaceContainerHigh},
        {QStringLiteral("surfaceContainerHighest"), &S::appThemeSurfaceContainerHighest},
        {QStringLiteral("onSurfaceVariant"), &S::appThemeOnSurfaceVariant},
        {QStringLiteral("outline"), &S::appThemeOutline},
        {QStringLiteral("outlineVariant"), &S::appThemeOutlineVariant},
        {QStringLiteral("error"), &S::appThemeError},
        {QStringLiteral("onError"), &S::appThemeOnError},
        {QStringLiteral("errorContainer"), &S::appThemeErrorContainer},
        {QStringLiteral("onErrorContainer"), &S::appThemeOnErrorContainer},
    };
    return roles;
}

// The texts are read before the co_await, so the reference to them is not used after the coroutine
// resumes.
QCoro::Task<> AppColorThemeEditor::open(QWidget* context, SaveAction save, std::optional<AppColorTheme> theme)
{
    const S& texts = DesktopDialog::textsAt(context);
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = theme ? texts.appThemeEdit() : texts.appThemeAdd();
    options.heightFactor = 0.9;
    options.keyboardInset = true;
    // The lambda is not mutable, so the editor receives copies of the action and the theme, and
    // the captured ones stay intact for another call.
    options.builder = [save = std::move(save), theme]() -> QWidget* { return new AppColorThemeEditor(save, theme); };
    co_await DefaultModalBottomSheet::show(std::move(options));
}

// With a theme the editor works on a copy that keeps its identity. Without one it starts from a
// fresh UUID, an empty name and two generated palettes. The caller's theme is not touched; the
// result reaches it through saveAction.
AppColorThemeEditor::AppColorThemeEditor(SaveAction saveAction, std::optional<AppColorTheme> theme, QWidget* parent)
    : QWidget(parent),
      saveAction_(std::move(saveAction)),
      working_(theme ? *theme
                     : AppColorTheme(QUuid::createUuid().toString(QUuid::WithoutBraces), QString(),
                                     AppThemePalette::generate(defaultThemeSeed, Brightness::light),
                                     AppThemePalette::generate(defaultThemeSeed, Brightness::dark)))
{
    setObjectName(QStringLiteral("appColorThemeEditor"));
    // A new theme starts with edited_ empty, as its palettes are freshly generated and can be
    // regenerated without a question.
    if (theme) {
        // A stored theme may hold hand-made colours in either mode.
        edited_ = {false, true};
    }
    const S& texts = DesktopDialog::textsAt(parent ? parent : this);

    form_ = new QWidget;
    form_->setMaximumWidth(720);
    auto* column = new QVBoxLayout(form_);
    column->setContentsMargins(0, 8, 0, 16);
    column->setSpacing(14);

    PcDialogStyles::InputDecorationOptions nameDecoration;
    nameDecoration.labelText = texts.appThemeName();
    name_ = new OutlinedTextField(PcDialogStyles::outlinedInputDecoration(this, nameDecoration));
    name_->setObjectName(QStringLiteral("appThemeNameField"));
    name_->lineEdit()->setMaxLength(maxNameLength);
    name_->lineEdit()->setText(working_.name());
    // textEdited fires for the user's typing and not for setText(), so the error stays until the
    // user changes the name.
    connect(name_->lineEdit(), &QLineEdit::textEdited, this, [this]() { name_->setErrorText(QString()); });
    column->addWidget(name_);

    auto* modes = new QHBoxLayout;
    modes->setSpacing(0);
    // A QButtonGroup is exclusive by default: checking one mode button unchecks the other.
    auto* group = new QButtonGroup(this);
    day_ = new QPushButton(QStringLiteral("\u2600  ") + texts.appThemeLight());
    night_ = new QPushButton(QStringLiteral("\u263E  ") + texts.appThemeDark());
    for (QPushButton* button : {day_, night_}) {
        button->setCheckable(true);
        button->setMinimumHeight(36);
        group->addButton(button);
        modes->addWidget(button, 1);
    }
    day_->setObjectName(QStringLiteral("appThemeDay"));
    night_->setObjectName(QStringLiteral("appThemeNight"));
    // setChecked() does not emit clicked, so setMode() does not run here; the first palette is
    // built at the end of the constructor.
    day_->setChecked(true);
    connect(day_, &QPushButton::clicked, this, [this]() { setMode(Brightness::light); });
    connect(night_, &QPushButton::clicked, this, [this]() { setMode(Brightness::dark); });
    column->addLayout(modes);

    paletteHolder_ = new QVBoxLayout;
    paletteHolder_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(paletteHolder_);
    column->addStretch(1);

    auto* centred = new QWidget;
    auto* centring = new QHBoxLayout(centred);
    centring->setContentsMargins(24, 0, 24, 0);
    centring->addStretch(1);
    // A stretch of 100 against 1 on either side gives the form nearly all the width until it
    // reaches its maximum of 720. Beyond that the two side stretches share the rest equally and
    // keep it centred.
    centring->addWidget(form_, 100);
    centring->addStretch(1);

    auto* actions = new QWidget;
    auto* actionColumn = new QVBoxLayout(actions);
    actionColumn->setContentsMargins(24, 8, 24, 8);
    actionColumn->setSpacing(8);
    errorLabel_ = new QLabel;
    errorLabel_->setObjectName(QStringLiteral("appThemeSaveError"));
    errorLabel_->setWordWrap(true);
    QPalette errorInk = errorLabel_->palette();
    errorInk.setColor(QPalette::WindowText, DesktopTheme::of(this).role(QStringLiteral("error")));
    errorLabel_->setPalette(errorInk);
    errorLabel_->hide();
    actionColumn->addWidget(errorLabel_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    save_ = new QPushButton(texts.save());
    save_->setObjectName(QStringLiteral("appThemeSave"));
    save_->setDefault(true);
    cancel_ = new QPushButton(texts.cancel());
    cancel_->setObjectName(QStringLiteral("appThemeCancel"));
    for (QPushButton* button : {save_, cancel_}) {
        button->setMinimumHeight(40);
        buttons->addWidget(button, 1);
    }
    // Save filled, Cancel outlined: the sheet's bar gives its buttons no frame of their own.
    const ColorScheme& ink = DesktopTheme::of(this);
    const QString primary = DesktopTheme::css(ink.role(QStringLiteral("primary")));
    const QString muted = DesktopTheme::css(ink.role(QStringLiteral("onSurfaceVariant")));
    save_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 4px; padding: 0 16px; }"
                                        "QPushButton:disabled { background: %3; color: %4; }")
                             .arg(primary, DesktopTheme::css(ink.role(QStringLiteral("onPrimary"))),
                                  DesktopTheme::css(ink.role(QStringLiteral("surfaceContainerHighest"))), muted));
    cancel_->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 4px; padding: 0 16px; }"
                                          "QPushButton:disabled { color: %3; }")
                               .arg(primary, DesktopTheme::css(ink.role(QStringLiteral("outline"))), muted));
    // No layout manages the spinner. showSaving() finds it under the save button by its object
    // name and places it, so the name must be the same in both places.
    auto* spinner = new ThemeSavingSpinner(save_);
    spinner->setObjectName(QStringLiteral("appThemeSaving"));
    spinner->hide();
    actionColumn->addLayout(buttons);
    // The coroutine takes its own copy of this guarded pointer, which becomes null if the editor
    // is destroyed while the save is waiting.
    QPointer<AppColorThemeEditor> self(this);
    connect(save_, &QPushButton::clicked, this, [self]() { launchDetached(save(self), QStringLiteral("saving a colour theme")); });
    connect(cancel_, &QPushButton::clicked, this, [this]() { closeSheet(); });

    EditorSheetLayout::Options layout;
    layout.content = centred;
    layout.actions = actions;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new EditorSheetLayout(layout));

    // Needs paletteHolder_, which receives the block, so it comes after the form is put together.
    rebuildPalette();
}

// Returns a reference into working_, which the next assignment to working_ overwrites. Within this
// class the name hides QWidget::palette(), so the widget's own QPalette needs the qualified call.
const AppThemePalette& AppColorThemeEditor::palette(Brightness mode) const
{
    return mode == Brightness::dark ? working_.dark() : working_.light();
}

// Null for a role without a row. The pointer is good until the next rebuildPalette(), which
// replaces the rows.
QWidget* AppColorThemeEditor::colorRow(const QString& role) const
{
    return rows_.value(role);
}

// Checks the button itself, so a call from code leaves the buttons and the palette in agreement
// just as a click does. During a save the mode stays as it is.
void AppColorThemeEditor::setMode(Brightness mode)
{
    if (saving_) {
        return;
    }
    mode_ = mode;
    (mode == Brightness::dark ? night_ : day_)->setChecked(true);
    rebuildPalette();
}

// Creates the row and registers it in rows_ under its role. The role is captured by value because
// the tap comes long after this call. The object name of the primary row, for example, is
// "appThemeRow-primary".
QWidget* AppColorThemeEditor::makeColorRow(const QString& role, const QString& label, QColor color)
{
    auto* row = new ThemeColorRow(label, color, [this, role]() { openPicker(role); });
    row->setObjectName(QStringLiteral("appThemeRow-") + role);
    rows_.insert(role, row);
    return row;
}

// Replaces the whole block of base colour, generate button, preview and role rows with one built
// from working_ for the current mode. It must follow a change to either, as the widgets keep the
// colours they were built with.
void AppColorThemeEditor::rebuildPalette()
{
    const S& texts = DesktopDialog::textsAt(this);
    // The old rows are about to go, so their pointers are dropped first.
    rows_.clear();
    if (paletteBlock_) {
        // This may run inside a click on the generate button, which belongs to the old block.
        // Deleting the block at once would destroy the button while it is still emitting, so it is
        // hidden now and deleted from the event loop.
        paletteBlock_->hide();
        paletteBlock_->deleteLater();
    }
    paletteBlock_ = new QWidget;
    auto* column = new QVBoxLayout(paletteBlock_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // Refers into working_, which nothing in this method reassigns.
    const AppThemePalette& shown = palette(mode_);
    column->addWidget(makeColorRow(seedRole, texts.appThemeSeed(), shown.seed()));
    generate_ = new QPushButton(QStringLiteral("\u2728  ") + texts.appThemeGenerate());
    generate_->setObjectName(QStringLiteral("appThemeGenerate"));
    generate_->setMinimumHeight(38);
    QPointer<AppColorThemeEditor> self(this);
    connect(generate_, &QPushButton::clicked, this,
            [self]() { launchDetached(generate(self), QStringLiteral("generating a colour theme")); });
    column->addWidget(generate_);
    auto* hint = new QLabel(texts.appThemeGenerateHint());
    hint->setWordWrap(true);
    QFont small = hint->font();
    small.setPixelSize(12);
    hint->setFont(small);
    column->addWidget(hint);
    column->addWidget(new AppThemePreview(shown, mode_, paletteBlock_));
    auto* title = new QLabel(texts.appThemeColors());
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addSpacing(6);
    column->addWidget(title);
    for (const EditableRole& role : editableRoles()) {
        column->addWidget(makeColorRow(role.role, (texts.*role.label)(), shown.color(role.role)));
    }
    paletteHolder_->addWidget(paletteBlock_);
    // A new widget starts out enabled, so a rebuild during a save has to lock it again.
    paletteBlock_->setEnabled(!saving_);
}

// Goes by the mode it is given, which need not be the one on show. For "primary" and dark it
// replaces the dark palette, leaves the light one and marks dark as edited.
void AppColorThemeEditor::applyPickedColor(Brightness mode, const QString& role, QColor color)
{
    // The new palette is finished before working_ is assigned, since this reference points into
    // the old value.
    const AppThemePalette& before = palette(mode);
    const bool seed = role == seedRole;
    const AppThemePalette after = seed ? before.withSeed(color) : before.withColor(role, color);
    working_ = mode == Brightness::dark ? working_.copyWith(std::nullopt, std::nullopt, after)
                                        : working_.copyWith(std::nullopt, after);
    // A new base colour does not count as a hand edit, so on its own it does not make generate()
    // ask for confirmation.
    if (!seed) {
        edited_.insert(darkKey(mode));
    }
    rebuildPalette();
}

void AppColorThemeEditor::openPicker(const QString& role)
{
    if (saving_) {
        return;
    }
    // The mode is fixed when the picker opens, so the colour goes to the palette it was chosen for
    // even if mode_ changes meanwhile.
    const Brightness mode = mode_;
    QString label = DesktopDialog::textsAt(this).appThemeSeed();
    // The base colour matches no entry and keeps the label set above.
    for (const EditableRole& entry : editableRoles()) {
        if (entry.role == role) {
            label = (DesktopDialog::textsAt(this).*entry.label)();
        }
    }
    const QColor start = role == seedRole ? palette(mode).seed() : palette(mode).color(role);
    QPointer<AppColorThemeEditor> self(this);
    AppThemeColorPicker::show(
        this, start,
        [self, mode, role](QColor color) {
            // The picker can report after the editor is gone or once a save has begun; the colour
            // is then dropped.
            if (self && !self->saving_) {
                self->applyPickedColor(mode, role, color);
            }
        },
        label);
}

// Replaces one mode's palette with one derived from its current base colour; the other mode is
// left alone.
QCoro::Task<> AppColorThemeEditor::generate(QPointer<AppColorThemeEditor> self)
{
    if (!self || self->saving_) {
        co_return;
    }
    const Brightness mode = self->mode_;
    if (self->isEdited(mode)) {
        const S& texts = DesktopDialog::textsAt(self);
        const bool yes = co_await askConfirmation(self, texts.hint(), texts.appThemeRegenerateConfirm(), texts.sure());
        // Everything is checked again after the wait: the editor may have been destroyed or a save
        // started while the question was open. The null test comes before the access to saving_.
        if (!yes || !self || self->saving_) {
            co_return;
        }
    }
    const AppThemePalette generated = AppThemePalette::generate(self->palette(mode).seed(), mode);
    self->working_ = mode == Brightness::dark ? self->working_.copyWith(std::nullopt, std::nullopt, generated)
                                              : self->working_.copyWith(std::nullopt, generated);
    // The palette is no longer hand-made, so generating again asks nothing until another role is
    // changed. Editing a light role gives {false}; confirming a regeneration empties the set
    // again.
    self->edited_.remove(darkKey(mode));
    self->rebuildPalette();
}

// Brings the widgets in line with saving_ and error_, both when a save starts and when it ends.
void AppColorThemeEditor::showSaving()
{
    const S& texts = DesktopDialog::textsAt(this);
    // Outside a sheet there is nothing to hold, and the rest still works.
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(this)) {
        sheet->setHeld(saving_);
    }
    name_->setEnabled(!saving_);
    day_->setEnabled(!saving_);
    night_->setEnabled(!saving_);
    if (paletteBlock_) {
        paletteBlock_->setEnabled(!saving_);
    }
    save_->setEnabled(!saving_);
    cancel_->setEnabled(!saving_);
    save_->setText(saving_ ? QString() : texts.save());
    if (auto* spinner = save_->findChild<QWidget*>(QStringLiteral("appThemeSaving"))) {
        // The button's width follows the sheet, so the position is worked out anew: in a 200 by 40
        // button the 18 px spinner goes to (91, 11).
        spinner->move((save_->width() - spinner->width()) / 2, (save_->height() - spinner->height()) / 2);
        spinner->setVisible(saving_);
    }
    errorLabel_->setText(error_);
    errorLabel_->setVisible(!error_.isEmpty());
}

// Validates the name, locks the form, waits for the caller's action, then closes the sheet or
// shows the failure with the edits kept for another try.
QCoro::Task<> AppColorThemeEditor::save(QPointer<AppColorThemeEditor> self)
{
    if (!self || self->saving_) {
        co_return;
    }
    const S& texts = DesktopDialog::textsAt(self);
    // A name of blanks alone trims to nothing and is refused before anything is locked.
    const QString name = self->name_->lineEdit()->text().trimmed();
    if (name.isEmpty()) {
        self->name_->setErrorText(texts.appThemeNameRequired());
        co_return;
    }
    self->saving_ = true;
    self->error_.clear();
    self->showSaving();
    // The prefix, the finished theme and the action are copied into the coroutine, so that the
    // wait depends on nothing owned by the editor. The trimmed name goes into the finished copy;
    // working_ keeps its old one.
    const QString saveErrorPrefix = texts.appThemeSaveError();
    const AppColorTheme finished = self->working_.copyWith(name);
    const SaveAction action = self->saveAction_;
    std::optional<QString> failure;
    try {
        // An empty action counts as success, and the sheet closes.
        if (action) {
            co_await action(finished);
        }
    } catch (...) {
        // An exception that escaped here would leave saving_ set and the form locked, so it is
        // turned into text and dealt with below.
        failure = userErrorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    // Must be cleared before closeSheet(), which refuses to close during a save; showSaving() also
    // lifts the hold on the sheet first.
    self->saving_ = false;
    if (failure) {
        self->error_ = saveErrorPrefix + QStringLiteral(": ") + *failure;
        self->showSaving();
        co_return;
    }
    self->showSaving();
    self->closeSheet();
}

// Shared by Cancel and a successful save. It does nothing if the editor is not inside a sheet.
void AppColorThemeEditor::closeSheet()
{
    if (saving_) {
        return;
    }
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(this)) {
        sheet->close();
    }
}
