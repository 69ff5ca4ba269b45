/*
 * Builds the menu for selected text, with choosers for annotation type and colour above a grid of
 * actions, and the editor for a note. The pending annotation lives in ReadPageController: the
 * choosers and the editor write to it, and its changed signal runs rebuildChoosers(). Saving goes
 * through store(), which hands the session to editAnnotation() and then awaits the saved callback
 * from the options. The controller, the session and the menu itself may be gone by the time a
 * coroutine or a sheet callback runs, so they are tested before use.
 */
#include "app/user_page/read_pages/annotation_menu.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/shown_task.h"
#include "app/user_page/translate_page.h"
#include "app/user_widget/choice_button.h"
#include "app/user_widget/desktop_theme.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "platform/shared_future.h"
#include "reader_core/src/layout/reader_selection_bubble/reader_selection_bubble_layout.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The selection card is at most 350 wide and pads its content by 4 on each side.
constexpr int kAnnotationMenuWidth = int(ReaderSelectionBubbleLayout::maxCardWidth) - 8;
constexpr int kAnnotationMenuMargin = 10;

// The bottom row's icons, drawn in the text colour at 20 pixels.
enum class AnnotationGlyph { copy, search, translate, note, close, transparent };

// The pixmap has 20 * ratio device pixels per side, for example 40 at ratio 2, while the device
// pixel ratio keeps the drawing coordinates below at 0 to 20.
QIcon annotationIcon(AnnotationGlyph glyph, const QColor& colour)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(20, 20) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, so it must be cleared before drawing.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case AnnotationGlyph::copy:
        // With no brush both sheets are bare outlines, so the one behind shows through the one in
        // front.
        p.drawRoundedRect(QRectF(6.5, 2.5, 10, 12), 2, 2);
        p.drawRoundedRect(QRectF(3.5, 5.5, 10, 12), 2, 2);
        break;
    case AnnotationGlyph::search:
        p.drawEllipse(QRectF(3, 3, 10, 10));
        p.drawLine(QPointF(11.5, 11.5), QPointF(17, 17));
        break;
    case AnnotationGlyph::translate:
        // A globe made of an outline, a narrow ellipse for the meridians and a line for the
        // equator.
        p.drawEllipse(QRectF(2.5, 2.5, 15, 15));
        p.drawEllipse(QRectF(6.5, 2.5, 7, 15));
        p.drawLine(QPointF(2.5, 10), QPointF(17.5, 10));
        break;
    case AnnotationGlyph::note:
        p.drawRoundedRect(QRectF(3.5, 2.5, 13, 15), 2, 2);
        p.drawLine(QPointF(10, 6.5), QPointF(10, 13.5));
        p.drawLine(QPointF(6.5, 10), QPointF(13.5, 10));
        break;
    case AnnotationGlyph::close:
        p.drawEllipse(QRectF(2.5, 2.5, 15, 15));
        p.drawLine(QPointF(7, 7), QPointF(13, 13));
        p.drawLine(QPointF(13, 7), QPointF(7, 13));
        break;
    case AnnotationGlyph::transparent:
        // A struck-out circle. It is not an action icon: rebuildChoosers() uses it as the swatch
        // of the first colour, which has no fill to show.
        p.drawEllipse(QRectF(3.5, 3.5, 13, 13));
        p.drawLine(QPointF(5.5, 14.5), QPointF(14.5, 5.5));
        break;
    }
    return QIcon(pixmap);
}

// encodeURIComponent: everything but letters, digits and - _ . ! ~ * ' ( ).
QByteArray annotationUriComponent(const QString& text)
{
    // Qt leaves letters, digits and - . _ ~ alone by itself, so just the remaining five are
    // listed. The text is encoded as UTF-8: "a b&c" becomes "a%20b%26c", so an ampersand in the
    // selection cannot start a new query parameter.
    return QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()"));
}

} // namespace

// The position in this table is the index used by the colour chooser and chooseColour(). The name
// is what goes into annotationColor, and rgb serves the swatch alone. "transparent" has to stay
// first, because the swatch builder treats index 0 as the one without a fill.
const std::array<AnnotationMenu::Colour, 7>& AnnotationMenu::colours()
{
    static const std::array<Colour, 7> all{{{"transparent", 0},
                                            {"yellow", 0xFFEB3B},
                                            {"green", 0x4CAF50},
                                            {"#2196f3", 0x2196F3},
                                            {"#ff4081", 0xFF4081},
                                            {"purple", 0x9C27B0},
                                            {"orange", 0xFF9800}}};
    return all;
}

// The order matters: the chip builder labels index 0 as highlight and any other index as
// underline, so a further type needs its own label there.
const std::array<const char*, 2>& AnnotationMenu::types()
{
    static const std::array<const char*, 2> all{{"highlight", "underline"}};
    return all;
}

// An engine name outside these three gives no address, and webSearch() then opens nothing.
std::optional<QUrl> AnnotationMenu::searchAddress(const QString& engine, const QString& text)
{
    QByteArray prefix;
    if (engine == QLatin1String("bing")) {
        prefix = QByteArrayLiteral("https://www.bing.com/search?q=");
    } else if (engine == QLatin1String("google")) {
        prefix = QByteArrayLiteral("https://www.google.com/search?q=");
    } else if (engine == QLatin1String("baidu")) {
        prefix = QByteArrayLiteral("https://www.baidu.com/s?wd=");
    } else {
        return std::nullopt;
    }
    // The text is already percent-encoded, so the address is parsed as encoded. Strict mode yields
    // an invalid URL for malformed input instead of repairing it, which webSearch() tests with
    // isValid().
    return QUrl::fromEncoded(prefix + annotationUriComponent(text), QUrl::StrictMode);
}

// Members are set in the order the class declares them, not the order listed here, which matters
// because one initialiser reads options and the other moves from it.
AnnotationMenu::AnnotationMenu(Options options, QWidget* parent)
    : QWidget(parent), controls_(options.controls), options_(std::move(options))
{
    setObjectName(QStringLiteral("annotation-menu"));
    // As wide as the selection card holds: the types, the colours and the actions each take
    // rows of their own there, so no entry hides behind a scroll bar or is cut.
    setMaximumWidth(kAnnotationMenuWidth);
    const S& t = S::texts();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kAnnotationMenuMargin, kAnnotationMenuMargin, kAnnotationMenuMargin, kAnnotationMenuMargin);
    column->setSpacing(6);
    // This container lives as long as the menu and holds the choosers' place above the divider;
    // rebuildChoosers() swaps the widget inside it.
    choosers_ = new QWidget(this);
    chooserRow_ = new QVBoxLayout(choosers_);
    chooserRow_->setContentsMargins(0, 0, 0, 0);
    chooserRow_->setSpacing(0);
    column->addWidget(choosers_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 90);"));
    column->addWidget(divider);

    // The action icons take this colour once, at construction, whereas the choosers pick up their
    // colours again at each rebuild.
    const QColor ink = palette().color(QPalette::WindowText);
    const QList<AnnotationMenuButton> actions{
        {QStringLiteral("annotation-copy"), t.copy(), annotationIcon(AnnotationGlyph::copy, ink),
         [this] { launchShown(copy(), QStringLiteral("copy selection")); }},
        {QStringLiteral("annotation-search"), t.search(), annotationIcon(AnnotationGlyph::search, ink), [this] { webSearch(); }},
        {QStringLiteral("annotation-translate"), t.translate(), annotationIcon(AnnotationGlyph::translate, ink), [this] { translate(); }},
        {QStringLiteral("annotation-note"), t.note(), annotationIcon(AnnotationGlyph::note, ink),
         [this] { launchShown(note(), QStringLiteral("annotation note")); }},
        {QStringLiteral("annotation-close"), t.close(), annotationIcon(AnnotationGlyph::close, ink), [this] { close(); }},
    };
    QList<QToolButton*> buttons;
    for (const AnnotationMenuButton& action : actions) {
        auto* b = new QToolButton(this);
        b->setObjectName(action.name);
        b->setIcon(action.icon);
        b->setIconSize(QSize(20, 20));
        b->setText(action.label);
        b->setToolTip(action.label);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        // A click on an action leaves the keyboard focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        b->setStyleSheet(QStringLiteral("QToolButton { font-size: 12px; }"));
        connect(b, &QToolButton::clicked, this, action.onTap);
        buttons << b;
    }
    // One row when every label fits its share of the width, else two: a longer word
    // ("Translate" in a larger font) wraps the row instead of being cut.
    int widest = 0;
    for (QToolButton* b : buttons) {
        widest = std::max(widest, b->sizeHint().width());
    }
    // With a card of 350 the menu is 342 wide and 322 remain inside the margins. Five buttons of
    // 64 need 320 and stay in one row; at 70 they need 350, so perRow becomes (5 + 1) / 2 = 3 and
    // the rows hold three and two.
    const int inner = kAnnotationMenuWidth - 2 * kAnnotationMenuMargin;
    const int perRow = widest * buttons.size() <= inner ? int(buttons.size()) : int(buttons.size() + 1) / 2;
    auto* grid = new QGridLayout;
    grid->setSpacing(0);
    for (int i = 0; i < buttons.size(); ++i) {
        grid->addWidget(buttons[i], i / perRow, i % perRow);
    }
    // Equal stretch gives all columns the same share, which is what the width test above assumes
    // by multiplying the widest button.
    for (int c = 0; c < perRow; ++c) {
        grid->setColumnStretch(c, 1);
    }
    column->addLayout(grid);
    if (controls_) {
        connect(controls_, &ReadPageController::changed, this, &AnnotationMenu::rebuildChoosers);
    }
    // The first build is made here, without waiting for a change. Without a controller the
    // choosers stay empty.
    rebuildChoosers();
}

QToolButton* AnnotationMenu::button(const QString& name) const
{
    // Gives null when no button has this object name.
    return findChild<QToolButton*>(name);
}

// Rebuilt from the pending annotation whenever it changes; other news leaves the marks.
void AnnotationMenu::rebuildChoosers()
{
    if (!controls_) {
        return;
    }
    // built_ is needed for the first call: with nothing chosen yet, the empty shown values could
    // equal the controller's and the choosers would not be created.
    if (built_ && shownType_ == controls_->annotationType && shownColour_ == controls_->annotationColor) {
        return;
    }
    built_ = true;
    // Stored before the widgets are made, since the loops below mark the selected entries from
    // these copies.
    shownType_ = controls_->annotationType;
    shownColour_ = controls_->annotationColor;
    // The old choosers may be inside their own tap: they go once it is over.
    if (chooserInner_) {
        // Deletion waits for the event loop, so the old choosers are hidden now to keep them from
        // showing next to the new ones.
        chooserInner_->hide();
        chooserInner_->deleteLater();
    }
    chooserInner_ = new QWidget(choosers_);
    auto* inner = new QVBoxLayout(chooserInner_);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(2);
    chooserRow_->addWidget(chooserInner_);
    const QColor onContainer =
        DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("onSecondaryContainer"), QStringLiteral("onSurface"));
    const QColor surface = DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("surface"), QStringLiteral("surface"));
    const S& t = S::texts();

    ChoiceButton::Options typeOptions;
    typeOptions.itemCount = static_cast<int>(types().size());
    // Tapping the chosen type again may clear it; onChanged below turns a missing or empty list
    // into no index, and chooseType() then removes the type.
    typeOptions.allowDeselect = true;
    for (int i = 0; i < typeOptions.itemCount; ++i) {
        // An unset type equals none of the names, so no chip is marked.
        if (shownType_ == QLatin1String(types()[static_cast<size_t>(i)])) {
            typeOptions.selectedIndices = {i};
        }
    }
    typeOptions.itemBuilder = [onContainer, surface, &t](int index) -> QWidget* {
        auto* chip = new QLabel(index == 0 ? t.highlight() : t.underline());
        chip->setStyleSheet(QStringLiteral("QLabel { font-size: 14px; color: %1; background: %2; border-radius: 8px; padding: 4px 8px; }")
                                .arg(DesktopTheme::css(onContainer), DesktopTheme::css(surface)));
        return chip;
    };
    typeOptions.onChanged = [this](std::optional<QList<int>> chosen) {
        const std::optional<int> index = chosen && !chosen->isEmpty() ? std::optional<int>(chosen->first()) : std::nullopt;
        launchShown(chooseType(index), QStringLiteral("annotation type"));
    };
    types_ = new ChoiceButton(typeOptions);
    types_->setObjectName(QStringLiteral("annotation-types"));

    ChoiceButton::Options colourOptions;
    colourOptions.itemCount = static_cast<int>(colours().size());
    for (int i = 0; i < colourOptions.itemCount; ++i) {
        if (shownColour_ == QLatin1String(colours()[static_cast<size_t>(i)].value)) {
            colourOptions.selectedIndices = {i};
        }
    }
    const QColor ink = palette().color(QPalette::WindowText);
    colourOptions.itemBuilder = [ink, &t](int index) -> QWidget* {
        auto* swatch = new QLabel;
        swatch->setFixedSize(25, 25);
        if (index == 0) {
            swatch->setPixmap(annotationIcon(AnnotationGlyph::transparent, ink).pixmap(20, 20));
            swatch->setAlignment(Qt::AlignCenter);
            swatch->setToolTip(t.annotationTransparent());
        } else {
            // Six hex digits padded with zeros, so 0x4CAF50 gives "#4caf50". Without the padding a
            // colour with a small red part would lose its leading zero and no longer be a valid
            // six-digit colour.
            swatch->setStyleSheet(QStringLiteral("QLabel { background: #%1; border-radius: 8px; }")
                                      .arg(colours()[static_cast<size_t>(index)].rgb, 6, 16, QLatin1Char('0')));
        }
        return swatch;
    };
    colourOptions.onChanged = [this](std::optional<QList<int>> chosen) {
        // An empty choice is ignored, so a colour can be replaced but not cleared from here.
        if (chosen && !chosen->isEmpty()) {
            launchShown(chooseColour(chosen->first()), QStringLiteral("annotation colour"));
        }
    };
    colours_ = new ChoiceButton(colourOptions);
    colours_->setObjectName(QStringLiteral("annotation-colours"));

    // The types above the colours: side by side, the colours scrolled behind a bar at the
    // card's width.
    inner->addWidget(types_);
    inner->addWidget(colours_);
}

// Does nothing without a controller or an open session. The session is asked for on each call and
// not kept, because the reader may have closed it or opened another.
QCoro::Task<> AnnotationMenu::store()
{
    QPointer<ReadPageController> controls = controls_;
    NativeReaderSession* session = options_.session ? options_.session() : nullptr;
    if (!controls || !session) {
        co_return;
    }
    // Copied into the coroutine because the menu can be destroyed during the save; no member is
    // touched after the wait.
    const auto saved = options_.saved;
    co_await awaitShared(controls->editAnnotation(*session));
    if (saved) {
        co_await saved();
    }
}

QCoro::Task<> AnnotationMenu::chooseType(std::optional<int> index)
{
    if (!controls_) {
        co_return;
    }
    // A missing or out-of-range index clears the type. Index 1, for example, stores "underline".
    controls_->annotationType =
        index && *index >= 0 && *index < static_cast<int>(types().size()) ? std::optional<QString>(QLatin1String(types()[static_cast<size_t>(*index)])) : std::nullopt;
    // Listeners hear of the new choice at once, before the save has finished.
    controls_->notify();
    // Called for a cleared type as well, unlike in chooseColour(), so that the removal also
    // reaches editAnnotation().
    co_await store();
}

QCoro::Task<> AnnotationMenu::chooseColour(int index)
{
    if (!controls_ || index < 0 || index >= static_cast<int>(colours().size())) {
        co_return;
    }
    const QString value = QLatin1String(colours()[static_cast<size_t>(index)].value);
    controls_->annotationColor = value;
    // Transparent with no type chosen turns into a highlight and is therefore stored below. Yellow
    // with no type chosen is just remembered in the controller for when a type is picked.
    if (value == QLatin1String("transparent") && !controls_->annotationType) {
        controls_->annotationType = QStringLiteral("highlight");
    }
    controls_->notify();
    // An annotation exists only while a type is chosen.
    if (controls_->annotationType) {
        co_await store();
    }
}

QCoro::Task<> AnnotationMenu::copy()
{
    if (!controls_) {
        co_return;
    }
    // The place the copied text belongs to, compared below with what the session has selected now.
    const QString location = controls_->selectionLocation;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(controls_->selectedText);
    }
    NativeReaderSession* session = options_.session ? options_.session() : nullptr;
    // A selection changed meanwhile keeps its menu.
    if (session && session->selection() && session->selection()->location == location) {
        session->clearSelection();
        controls_->showAnnotationMenu = false;
        controls_->notify();
    }
    // Nothing is awaited; the coroutine form lets launchShown() run this the same way as note().
    co_return;
}

void AnnotationMenu::webSearch()
{
    if (!controls_) {
        return;
    }
    // The settings controller decides if it is registered, then the cached preferences, and bing
    // remains when neither gives an engine.
    QString engine = QStringLiteral("bing");
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        engine = settings->searchEngine();
    } else if (MainController::hasCachedPrefs()) {
        engine = MainController::cachedPrefs().getString(QStringLiteral("searchEngine")).value_or(engine);
    }
    const std::optional<QUrl> address = searchAddress(engine, controls_->selectedText);
    // An address the platform cannot open is let go quietly.
    if (address && address->isValid()) {
        QDesktopServices::openUrl(*address);
    }
}

void AnnotationMenu::translate()
{
    if (!controls_ || !options_.openSheet) {
        return;
    }
    // Copied at the tap, so the page gets this text even if the selection changes before the sheet
    // builds it.
    const QString text = controls_->selectedText;
    options_.openSheet(S::texts().translate(), [text]() -> QWidget* { return new TranslatePage(text); }, 0.5);
}

QCoro::Task<> AnnotationMenu::note()
{
    // Guards the wait below, during which the menu may be destroyed.
    QPointer<AnnotationMenu> self(this);
    QPointer<ReadPageController> controls = controls_;
    if (!controls) {
        co_return;
    }
    // A note belongs to a highlight.
    if (!controls->annotationType) {
        controls->annotationType = QStringLiteral("highlight");
        controls->notify();
        // The highlight is saved before the editor opens, so edits to the note find an annotation
        // already stored.
        co_await store();
    }
    // self must be tested first: options_ is a member, and reading it after the menu has gone
    // would use freed memory.
    if (!self || !controls || !options_.openSheet) {
        co_return;
    }
    self->options_.openSheet(
        S::texts().editNote(),
        [self, controls]() -> QWidget* {
            // The editor may outlive the menu. Its text still reaches the controller then, but
            // saving stops, because store() belongs to the menu.
            return new AnnotationNoteEditor(controls, [self] {
                if (self) {
                    launchShown(self->store(), QStringLiteral("annotation note"));
                }
            });
        },
        0.3);
}

void AnnotationMenu::close()
{
    // Unlike copy(), this drops whatever is selected now without comparing its location. The
    // selection goes first, so listeners told by notify() find both it and the menu flag cleared.
    if (NativeReaderSession* session = options_.session ? options_.session() : nullptr) {
        session->clearSelection();
    }
    if (controls_) {
        controls_->showAnnotationMenu = false;
        controls_->notify();
    }
}

// Edits the note in place with no save button: each change of the text goes to the controller and
// then to the changed callback, which in note() starts a save.
AnnotationNoteEditor::AnnotationNoteEditor(ReadPageController* controls, std::function<void()> changed, QWidget* parent)
    : QWidget(parent), field_(new QPlainTextEdit)
{
    setObjectName(QStringLiteral("annotation-note-editor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(15, 15, 15, 35);
    field_->setObjectName(QStringLiteral("annotation-note-field"));
    field_->setPlaceholderText(S::texts().noteHint());
    // Filled before textChanged is connected, so that opening the editor does not count as an edit
    // and start a save.
    field_->setPlainText(controls ? controls->annotationNote : QString());
    field_->setMaximumHeight(500);
    field_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); border-radius: 10px; padding: 6px; }"));
    column->addWidget(field_);
    // The sheet can stay open after the controller is gone; edits are then ignored.
    QPointer<ReadPageController> guard(controls);
    connect(field_, &QPlainTextEdit::textChanged, this, [this, guard, changed = std::move(changed)] {
        if (!guard) {
            return;
        }
        // Written before changed() runs, so the save it starts finds the new text.
        guard->annotationNote = field_->toPlainText();
        if (changed) {
            changed();
        }
    });
}
