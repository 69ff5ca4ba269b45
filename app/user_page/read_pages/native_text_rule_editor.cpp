/*
 * Edits one text rule in a form and shows its effect on a sample text. The form's handlers write
 * into plain members and call refresh(), which pushes those members back into the widgets and
 * hands a fresh draft() to the preview. The preview waits for a pause in the changes, runs the
 * rule on a worker and paints the answer, dropping answers that a newer change has overtaken.
 * Loading a font and saving are coroutines guarded by loadingFont_ and saving_, which also decide
 * what refresh() leaves enabled. A successful save closes the sheet that holds the editor; a
 * failed one leaves the form open with the error.
 */
#include "app/user_page/read_pages/native_text_rule_editor.h"

#include "app/generated/l10n.h"
#include "app/user_page/read_pages/native_text_rules_sheet.h"
#include "app/user_widget/app_theme_color_picker.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/editor_sheet_layout.h"
#include "app/user_widget/settings/settings_items.h"
#include "platform/background_task.h"
#include "reader_core/src/layout/paragraph/text_painter.h"
#include "reader_core/src/layout/reader_text_rule/reader_text_rule_worker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace {

const QString editorLabel = QStringLiteral("text rule editor");
constexpr int sampleLimit = 2000;
constexpr int previewDelayMs = 180;

QColor errorColour(const QWidget* widget)
{
    return DesktopTheme::of(widget).role(QStringLiteral("error"));
}

// The height is capped at three lines of the reduced font plus 4 pixels: a line spacing of 15
// gives 49.
QLabel* editorHint(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    label->setFont(small);
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * 3 + 4);
    return label;
}

// A text field of two to four lines.
QPlainTextEdit* growingField(const QString& name, const QString& text, QWidget* parent)
{
    auto* field = new QPlainTextEdit(text, parent);
    field->setObjectName(name);
    // With a line spacing of 20 the field is between 54 and 94 pixels high; 14 pixels are added to
    // the text lines at both ends.
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumHeight(line * 2 + 14);
    field->setMaximumHeight(line * 4 + 14);
    // Tab moves to the next field instead of being typed into the text.
    field->setTabChangesFocus(true);
    return field;
}

QLabel* fieldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

} // namespace

// ---- the preview ----------------------------------------------------------------------------

namespace detail {

NativeTextRulePreview::NativeTextRulePreview(WorkerFactory makeWorker, QWidget* parent)
    : QWidget(parent), makeWorker_(std::move(makeWorker))
{
    setObjectName(QStringLiteral("text-rule-preview"));
    // An empty factory is allowed and means a real worker. It is settled here because
    // renewWorker() calls the factory again later.
    if (!makeWorker_) {
        makeWorker_ = [] { return std::make_shared<ReaderTextRuleWorker>(); };
    }
    worker_ = makeWorker_();
    ++workersMade_;
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &NativeTextRulePreview::fire);
    // The label sits in no layout; resizeEvent() places it by hand, and heightForWidth() adds its
    // margins.
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    setMinimumHeight(56);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth(), and the box would not follow the
    // wrapped height of its text.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

NativeTextRulePreview::~NativeTextRulePreview()
{
    // Late answers find a newer generation and a closed worker.
    ++generation_;
    timer_.stop();
    // A request still running holds its own reference to the worker, so this ends the work without
    // pulling the object from under it.
    worker_->dispose();
}

void NativeTextRulePreview::setInputs(const ReaderTextRule& draft, const QString& sample, const TextStyle& style)
{
    // The editor calls this at the end of each refresh(), also when only a message or an enabled
    // state changed. Comparing the rule's effect signature, the sample and the style keeps such
    // calls from restarting the timer and flashing the loading text.
    const QString signature = ReaderTextRule::effectSignature({draft});
    // The name alone, or a pattern with nothing to do, shows what is shown already.
    if (hasInputs_ && sample == sample_ && style == style_ && signature == signature_) {
        draft_ = draft;
        return;
    }
    hasInputs_ = true;
    draft_ = draft;
    sample_ = sample;
    style_ = style;
    signature_ = signature;
    schedule();
}

// Invalidates what is shown or running and starts the wait anew. Each call restarts the
// single-shot timer, so changes at 0, 100 and 200 ms lead to one request, at 380 ms.
void NativeTextRulePreview::schedule()
{
    // Raised before anything else: a request started under the old number sees the difference when
    // it resumes and leaves the widget alone.
    ++generation_;
    timer_.stop();
    if (inFlight_) {
        // The running request is given up with its worker; the next starts afresh.
        renewWorker();
        // Cleared here because an overtaken request returns before it reaches its own reset of the
        // flag.
        inFlight_ = false;
    }
    // Both go at once, so paintEvent() does not draw the previous result underneath the loading
    // message.
    result_.reset();
    error_.reset();
    message_->setObjectName(QStringLiteral("text-rule-preview-loading"));
    // Removes the error colour that a failed request may have left on the label.
    message_->setStyleSheet(QString());
    message_->setText(S::texts().loading());
    message_->show();
    updateGeometry();
    update();
    timer_.start(previewDelayMs);
}

void NativeTextRulePreview::renewWorker()
{
    worker_->dispose();
    worker_ = makeWorker_();
    ++workersMade_;
}

void NativeTextRulePreview::fire()
{
    if (!draft_) {
        return;
    }
    inFlight_ = true;
    const auto base = std::make_shared<const TextStyle>(style_);
    // The text carries one style entry for each UTF-16 unit, all sharing one TextStyle: a sample
    // of length 5 gets five pointers to the same object.
    auto text = std::make_shared<const ReaderRuleText>(sample_, QList<ReaderRuleText::Style>(sample_.size(), base));
    launchDetached(request(QPointer<NativeTextRulePreview>(this), generation_, *draft_, std::move(text)),
                   editorLabel);
}

// Works from its parameters, which live in the coroutine frame, so it can finish after the widget
// is destroyed. QCoro tasks start running at once, so self is still valid up to the first co_await
// and must be tested after it.
QCoro::Task<> NativeTextRulePreview::request(QPointer<NativeTextRulePreview> self, int generation, ReaderTextRule rule,
                                             std::shared_ptr<const ReaderRuleText> text)
{
    // Held here, so a worker given up meanwhile lives until its answer is in.
    std::shared_ptr<ReaderTextRuleWorker> worker = self->worker_;
    ++self->requests_;
    // The sample is treated as a heading just for the scope "heading"; "all" and "body" both run
    // it as body text.
    const bool heading = rule.scope == QLatin1String("heading");
    std::shared_ptr<const ReaderRuleText> result;
    std::exception_ptr failure;
    QList<ReaderTextRule> rules{rule};
    try {
        result = co_await worker->apply(std::move(text), std::move(rules), heading);
    } catch (...) {
        // Kept for later so that success and failure pass the same check below. An error from a
        // worker that was given up is dropped like any other late answer.
        failure = std::current_exception();
    }
    // Example: request 4 is running when the user types, generation_ becomes 5, and request 4 ends
    // here without touching inFlight_, which by now may belong to request 5.
    if (!self || generation != self->generation_) {
        co_return;
    }
    self->inFlight_ = false;
    if (failure) {
        self->error_ = NativeTextRulesSheet::ruleError(failure);
        self->message_->setObjectName(QStringLiteral("text-rule-preview-error"));
        self->message_->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(errorColour(self))));
        self->message_->setText(*self->error_);
        self->message_->show();
    } else {
        self->result_ = std::move(result);
        self->message_->hide();
    }
    // The wanted height depends on the result or the error text, so the layout has to ask again
    // before the repaint is of use.
    self->updateGeometry();
    self->update();
}

// Measuring and painting both come through here, so the height reserved and the lines drawn follow
// the same wrapping. The text gets the width less 12 pixels on each side: 320 gives 296. Widths of
// 24 or less are clamped to 1. Null means there is no result and the message label speaks instead.
std::unique_ptr<TextPainter> NativeTextRulePreview::painterFor(int width) const
{
    if (!result_) {
        return nullptr;
    }
    auto painter = std::make_unique<TextPainter>(result_->span());
    painter->layout(0, std::max(1, width - 24));
    return painter;
}

int NativeTextRulePreview::heightForWidth(int width) const
{
    if (const auto painter = painterFor(width)) {
        // Rounded up so the last line is not cut: a text height of 61.2 gives 62 + 24 = 86.
        return static_cast<int>(std::ceil(painter->height())) + 24;
    }
    return message_->heightForWidth(std::max(1, width - 24)) + 24;
}

QSize NativeTextRulePreview::sizeHint() const
{
    return {320, heightForWidth(320)};
}

void NativeTextRulePreview::resizeEvent(QResizeEvent*)
{
    message_->setGeometry(12, 12, std::max(1, width() - 24), std::max(1, height() - 24));
}

void NativeTextRulePreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = DesktopTheme::of(this);
    painter.setPen(QPen(scheme.role(QStringLiteral("outlineVariant")), 1));
    painter.setBrush(scheme.role(QStringLiteral("surfaceContainerLow")));
    // The half-pixel inset puts the one-pixel outline on pixel centres; on the bare rectangle it
    // would straddle the widget's edge and be partly clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    if (const auto text = painterFor(width())) {
        text->paint(painter, QPointF(12, 12));
    }
}

} // namespace detail

// ---- the editor -----------------------------------------------------------------------------

NativeTextRuleEditor::NativeTextRuleEditor(std::optional<ReaderTextRule> rule, bool bookOnly, bool enabled,
                                           OnSave onSave, QList<NativeTextRuleFont> fonts, QWidget* parent)
    : QWidget(parent), rule_(std::move(rule)), bookOnly_(rule_ ? rule_->bookOnly : bookOnly), onSave_(std::move(onSave)),
      fonts_(std::move(fonts)), enabled_(enabled)
{
    setObjectName(QStringLiteral("nativeTextRuleEditor"));
    // A replaceable hook with the theme's colour picker as its default; openColor() does nothing
    // when it is empty.
    pickColor = [this](const QString& title, QColor initial, std::function<void(QColor)> picked) {
        AppThemeColorPicker::show(this, initial, std::move(picked), title);
    };
    // The members must hold the rule's values before buildForm() runs, because the rows read their
    // starting state from them. The font is left out here: font_ is set by selectFont() once the
    // file has loaded.
    if (rule_) {
        id_ = rule_->id;
        regex_ = rule_->regex;
        caseSensitive_ = rule_->caseSensitive;
        replace_ = rule_->replacement.has_value();
        bold_ = rule_->bold;
        italic_ = rule_->italic;
        scope_ = rule_->scope;
        underline_ = rule_->underline;
        textColor_ = rule_->textColor;
        highlightColor_ = rule_->highlightColor;
    } else {
        // A new rule gets its id once, here, so each draft and each repeated save attempt from
        // this editor carries the same one.
        id_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    const S& texts = S::texts();
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->addStretch(1);
    cancel_ = new QPushButton(texts.cancel(), actions);
    cancel_->setObjectName(QStringLiteral("text-rule-cancel"));
    save_ = new QPushButton(texts.save(), actions);
    save_->setObjectName(QStringLiteral("text-rule-save"));
    save_->setDefault(true);
    row->addWidget(cancel_);
    row->addWidget(save_);
    connect(save_, &QPushButton::clicked, this, &NativeTextRuleEditor::save);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(this); sheet && !saving_) {
            sheet->close();
        }
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    EditorSheetLayout::Options layout;
    layout.content = buildForm();
    layout.actions = actions;
    layout.contentPadding = QMargins(16, 8, 16, 8);
    column->addWidget(new EditorSheetLayout(layout, this));
    // refresh() reaches into all the fields, menus and swatches, so it can run only after
    // buildForm() has made them.
    refresh();
    // Comes after the first refresh() because it needs the finished form too. Until the load is
    // done, draft() carries no font file and saving is blocked.
    if (rule_ && rule_->fontFile) {
        selectFont(*rule_->fontFile);
    }
}

NativeTextRuleEditor::~NativeTextRuleEditor() = default;

// Makes the form and connects it, without setting messages or visibility, which refresh() does
// afterwards. Each text field gets its text before its signal is connected, so filling it in does
// not call refresh() on a half-built form.
QWidget* NativeTextRuleEditor::buildForm()
{
    const S& t = S::texts();
    auto* outer = new QWidget;
    auto* centre = new QHBoxLayout(outer);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* form = new QWidget(outer);
    form->setMaximumWidth(720);
    centre->addWidget(form);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const auto changed = [this] { refresh(); };

    auto* ownership = new QLabel(bookOnly_ ? t.textRuleBook() : t.textRuleGlobal(), form);
    ownership->setObjectName(QStringLiteral("text-rule-ownership"));
    QFont strong = ownership->font();
    strong.setBold(true);
    ownership->setFont(strong);
    ownership->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(DesktopTheme::of(this).primary())));
    column->addWidget(ownership);
    column->addWidget(editorHint(t.textRuleOwnershipHint(), form));
    column->addWidget(editorHint(t.textRuleEditHint(), form));

    const QString errorCss = QStringLiteral("color: %1;").arg(DesktopTheme::css(errorColour(this)));
    column->addWidget(fieldLabel(t.textRuleName(), form));
    name_ = new QLineEdit(rule_ ? rule_->name : QString(), form);
    name_->setObjectName(QStringLiteral("text-rule-name"));
    connect(name_, &QLineEdit::textChanged, this, changed);
    column->addWidget(name_);
    nameMessage_ = new QLabel(form);
    nameMessage_->setStyleSheet(errorCss);
    column->addWidget(nameMessage_);

    column->addWidget(fieldLabel(t.textRulePattern(), form));
    pattern_ = growingField(QStringLiteral("text-rule-pattern"), rule_ ? rule_->pattern : QString(), form);
    connect(pattern_, &QPlainTextEdit::textChanged, this, changed);
    column->addWidget(pattern_);
    column->addWidget(editorHint(t.textRulePatternHint(), form));
    patternMessage_ = new QLabel(form);
    patternMessage_->setObjectName(QStringLiteral("text-rule-pattern-message"));
    patternMessage_->setStyleSheet(errorCss);
    column->addWidget(patternMessage_);

    // The row keeps a pointer to the editor's own member, so a flip writes straight into the state
    // that draft() reads. The toggle is also filed under its short name, by which refresh() finds
    // it; a name changed here has to change there as well.
    const auto switchRow = [&](const QString& which, const QString& title, bool* flag) {
        auto* item = new SwitchSettingsItem(QIcon(), title, *flag, [this, flag](bool on) {
            *flag = on;
            refresh();
        });
        item->toggle()->setObjectName(QStringLiteral("text-rule-") + which);
        toggles_.insert(which, item->toggle());
        return item;
    };
    // Unlike the switches, a choice row hands its value to a callback, since scope and underline
    // are plain strings while a font has to be loaded first.
    const auto choiceRow = [&](const QString& which, const QString& title, const QString& selected,
                               const QList<SelectMenuItem<QString>>& items, std::function<void(QString)> chosen) {
        auto* item = new SelectionSettingsItem(QIcon(), title, selected, items, std::move(chosen));
        item->setObjectName(QStringLiteral("text-rule-") + which);
        item->menu()->setMinimumWidth(180);
        choices_.insert(which, item);
        return item;
    };
    GroupSettings::Options match;
    match.rows = {switchRow(QStringLiteral("regex"), t.textRuleRegex(), &regex_),
                  switchRow(QStringLiteral("case"), t.textRuleCase(), &caseSensitive_),
                  choiceRow(QStringLiteral("scope"), t.textRuleScope(), scope_,
                            {{{}, {}, {}, t.textRuleAll(), QStringLiteral("all"), {}, true},
                             {{}, {}, {}, t.textRuleBody(), QStringLiteral("body"), {}, true},
                             {{}, {}, {}, t.textRuleHeading(), QStringLiteral("heading"), {}, true}},
                            [this](QString scope) {
                                scope_ = std::move(scope);
                                refresh();
                            }),
                  switchRow(QStringLiteral("enabled"), t.textRuleEnabled(), &enabled_)};
    column->addWidget(new GroupSettings(match, form));

    GroupSettings::Options effects;
    effects.title = t.textRuleEffects();
    effects.rows = {switchRow(QStringLiteral("replace"), t.textRuleReplace(), &replace_)};
    column->addWidget(new GroupSettings(effects, form));
    // Kept in a widget of its own so refresh() can hide label, field and hint together. Hiding
    // keeps the text, so switching replacement off and on again brings it back.
    replacementBlock_ = new QWidget(form);
    auto* replacement = new QVBoxLayout(replacementBlock_);
    replacement->setContentsMargins(0, 0, 0, 0);
    replacement->addWidget(fieldLabel(t.textRuleReplacement(), replacementBlock_));
    replacement_ = growingField(QStringLiteral("text-rule-replacement"),
                                rule_ ? rule_->replacement.value_or(QString()) : QString(), replacementBlock_);
    connect(replacement_, &QPlainTextEdit::textChanged, this, changed);
    replacement->addWidget(replacement_);
    replacement->addWidget(editorHint(t.textRuleReplacementHint(), replacementBlock_));
    column->addWidget(replacementBlock_);

    QList<SelectMenuItem<QString>> fontItems{{{}, {}, {}, t.fontWeightDefault(), QString(), {}, true}};
    for (const NativeTextRuleFont& font : fonts_) {
        fontItems.append({{}, {}, {}, font.name(), font.fileId(), {}, true});
    }
    GroupSettings::Options style;
    style.rows = {choiceRow(QStringLiteral("font"), t.font(), QString(), fontItems,
                            [this](QString fileId) { selectFont(fileId); }),
                  switchRow(QStringLiteral("bold"), t.textRuleBold(), &bold_),
                  switchRow(QStringLiteral("italic"), t.textRuleItalic(), &italic_),
                  choiceRow(QStringLiteral("underline"), t.textRuleUnderline(), underline_,
                            {{{}, {}, {}, t.none(), QStringLiteral("none"), {}, true},
                             {{}, {}, {}, t.globalUnderlineSolid(), QStringLiteral("solid"), {}, true},
                             {{}, {}, {}, t.globalUnderlineDashed(), QStringLiteral("dashed"), {}, true},
                             {{}, {}, {}, t.globalUnderlineWavy(), QStringLiteral("wavy"), {}, true}},
                            [this](QString underline) {
                                underline_ = std::move(underline);
                                refresh();
                            }),
                  colorItem(QStringLiteral("textColor"), t.textColor(), &textColor_),
                  colorItem(QStringLiteral("highlight"), t.textRuleHighlight(), &highlightColor_)};
    column->addWidget(new GroupSettings(style, form));

    column->addWidget(fieldLabel(t.textRulePreview(), form));
    column->addWidget(new QLabel(t.textRuleSampleLabel(), form));
    sample_ = growingField(QStringLiteral("text-rule-sample"), t.textRuleSample(), form);
    connect(sample_, &QPlainTextEdit::textChanged, this, [this] {
        // Caps what the preview has to work on: pasting up to a length of 2300 keeps the first
        // 2000 units. The blocker stops setPlainText() from entering this handler again, and the
        // cursor is moved because setPlainText() puts it at the start. The refresh() below then
        // reads the shortened text.
        const QString text = sample_->toPlainText();
        if (text.size() > sampleLimit) {
            const QSignalBlocker quiet(sample_);
            sample_->setPlainText(text.left(sampleLimit));
            sample_->moveCursor(QTextCursor::End);
        }
        refresh();
    });
    column->addWidget(sample_);
    preview_ = new detail::NativeTextRulePreview({}, form);
    column->addWidget(preview_);
    errorLabel_ = new QLabel(form);
    errorLabel_->setObjectName(QStringLiteral("text-rule-error"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setStyleSheet(errorCss);
    column->addWidget(errorLabel_);
    column->addStretch(1);
    return outer;
}

// Pairs a switch with a swatch for one optional colour. The pointer leads to a member of the
// editor, textColor_ or highlightColor_, where an empty optional means the effect is off.
QWidget* NativeTextRuleEditor::colorItem(const QString& which, const QString& label, std::optional<std::uint32_t>* colour)
{
    auto* swatch = new QToolButton;
    swatch->setObjectName(QStringLiteral("text-rule-") + which + QStringLiteral("-swatch"));
    swatch->setFixedSize(24, 24);
    swatch->setToolTip(label);
    swatches_.insert(which, swatch);
    auto* item = new SwitchSettingsItem(
        QIcon(), label, colour->has_value(),
        [this, label, colour](bool on) {
            // Switching off forgets the colour, so switching on again starts from the theme's
            // primary colour and not from the last one picked.
            if (!on) {
                colour->reset();
                refresh();
                return;
            }
            // On only once a colour is confirmed.
            refresh();
            // The refresh() just before has put the switch back to off, as the optional is still
            // empty. If the picker is dismissed without a colour, the row is therefore already
            // right.
            openColor(label, colour, DesktopTheme::of(this).primary());
        },
        true, {}, swatch);
    item->toggle()->setObjectName(QStringLiteral("text-rule-") + which);
    toggles_.insert(which, item->toggle());
    connect(swatch, &QToolButton::clicked, this, [this, label, colour] {
        if (!saving_ && colour->has_value()) {
            openColor(label, colour, QColor::fromRgba(**colour));
        }
    });
    return item;
}

void NativeTextRuleEditor::openColor(const QString& label, std::optional<std::uint32_t>* colour, QColor initial)
{
    if (!pickColor) {
        return;
    }
    const QPointer<NativeTextRuleEditor> self(this);
    pickColor(label, initial, [self, colour](QColor picked) {
        // The picker may answer after the editor is gone. The colour pointer leads into the
        // editor, so it may be followed only while self is alive.
        if (self) {
            *colour = static_cast<std::uint32_t>(picked.rgba());
            self->refresh();
        }
    });
}

// Collects the current state into a rule for the preview, the pattern check and the save, so all
// three judge the same values. The name is trimmed; the pattern is taken as typed, since spaces in
// it can matter.
ReaderTextRule NativeTextRuleEditor::draft() const
{
    ReaderTextRule rule;
    rule.id = id_;
    rule.name = name_->text().trimmed();
    rule.pattern = pattern_->toPlainText();
    rule.regex = regex_;
    rule.caseSensitive = caseSensitive_;
    rule.scope = scope_;
    rule.bookOnly = bookOnly_;
    // An unset replacement means the switch is off. With the switch on, even an empty field gives
    // a value, so the two cases stay apart.
    if (replace_) {
        rule.replacement = replacement_->toPlainText();
    }
    rule.textColor = textColor_;
    rule.highlightColor = highlightColor_;
    rule.bold = bold_;
    rule.italic = italic_;
    rule.underline = underline_;
    rule.fontFile = font_;
    return rule;
}

// Turns the rule's own pattern check into a text for the user; an empty string means the pattern
// is fine, and save() relies on that. Problems other than "empty" and "invalid" get the
// empty-match text.
QString NativeTextRuleEditor::patternMessage() const
{
    const std::optional<QString> problem = draft().patternError();
    const S& t = S::texts();
    if (!problem) {
        return {};
    }
    if (*problem == QLatin1String("empty")) {
        return t.textRuleRequired();
    }
    if (*problem == QLatin1String("invalid")) {
        return t.textRuleInvalidRegex();
    }
    return t.textRuleEmptyMatch();
}

SettingsSwitch* NativeTextRuleEditor::toggle(const QString& which) const
{
    return toggles_.value(which);
}

SelectionSettingsItem* NativeTextRuleEditor::choice(const QString& which) const
{
    return choices_.value(which);
}

// Brings all widgets in line with the members and may be called at any time after the form is
// built. Handlers change a member first and then call this; a widget changed without its member
// would be set back here.
void NativeTextRuleEditor::refresh()
{
    const S& t = S::texts();
    const bool editable = !saving_;
    const QString pattern = patternMessage();
    // While typing only a nonempty pattern speaks; after "Save" the empty fields do too.
    const bool patternShown = !pattern.isEmpty() && (!pattern_->toPlainText().isEmpty() || triedSave_);
    patternMessage_->setText(pattern);
    patternMessage_->setVisible(patternShown);
    const bool nameMissing = triedSave_ && name_->text().trimmed().isEmpty();
    nameMessage_->setText(t.textRuleRequired());
    nameMessage_->setVisible(nameMissing);
    replacementBlock_->setVisible(replace_);
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());

    const std::pair<QString, bool> flags[] = {{QStringLiteral("regex"), regex_},   {QStringLiteral("case"), caseSensitive_},
                                              {QStringLiteral("enabled"), enabled_}, {QStringLiteral("replace"), replace_},
                                              {QStringLiteral("bold"), bold_},     {QStringLiteral("italic"), italic_},
                                              {QStringLiteral("textColor"), textColor_.has_value()},
                                              {QStringLiteral("highlight"), highlightColor_.has_value()}};
    for (const auto& [which, on] : flags) {
        if (SettingsSwitch* item = toggles_.value(which)) {
            // Setting the state from code must not look like a user's flip, whose callback would
            // call refresh() again.
            const QSignalBlocker quiet(item);
            item->setChecked(on);
            item->setEnabled(editable);
        }
    }
    const std::pair<QString, const std::optional<std::uint32_t>*> colours[] = {
        {QStringLiteral("textColor"), &textColor_}, {QStringLiteral("highlight"), &highlightColor_}};
    for (const auto& [which, colour] : colours) {
        QToolButton* swatch = swatches_.value(which);
        swatch->setVisible(colour->has_value());
        swatch->setEnabled(editable);
        if (*colour) {
            // The name includes the alpha: 0x80FF0000 becomes "#80ff0000". The first star follows
            // the pointer, the second opens the optional.
            swatch->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 4px; }")
                                      .arg(QColor::fromRgba(**colour).name(QColor::HexArgb),
                                           DesktopTheme::css(DesktopTheme::of(this).role(QStringLiteral("outline")))));
        }
    }
    const std::pair<QString, QString> chosen[] = {{QStringLiteral("scope"), scope_},
                                                  {QStringLiteral("underline"), underline_},
                                                  {QStringLiteral("font"), font_.value_or(QString())}};
    for (const auto& [which, value] : chosen) {
        SelectMenuCore* menu = choices_.value(which)->menu();
        // Touched only on a difference. While a font is loading, font_ still holds the earlier
        // choice, so the menu shows that one until the load succeeds.
        if (menu->selected() != QVariant(value)) {
            menu->setSelected(QVariant(value));
        }
    }
    for (SelectionSettingsItem* item : choices_) {
        item->setEnabled(editable);
    }
    // Must follow the loop, which would otherwise enable the font menu again during a load.
    choices_.value(QStringLiteral("font"))->setEnabled(editable && !loadingFont_);
    for (QWidget* field : std::initializer_list<QWidget*>{name_, pattern_, replacement_, sample_}) {
        field->setEnabled(editable);
    }
    save_->setEnabled(editable && !loadingFont_);
    cancel_->setEnabled(editable);
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(this)) {
        // Has the sheet follow saving_ in both directions, which is why saveRun() refreshes before
        // it closes the sheet.
        sheet->setHeld(saving_);
    }

    TextStyle base;
    base.color = DesktopTheme::of(this).onSurface();
    base.fontSize = 18;
    base.height = 1.7;
    // Last, and cheap when nothing relevant changed, because setInputs() compares before it
    // schedules a request.
    preview_->setInputs(draft(), sample_->toPlainText(), base);
}

void NativeTextRuleEditor::selectFont(const QString& fileId)
{
    launchDetached(selectFontRun(QPointer<NativeTextRuleEditor>(this), fileId), editorLabel);
}

QCoro::Task<> NativeTextRuleEditor::selectFontRun(QPointer<NativeTextRuleEditor> self, QString fileId)
{
    // One load at a time: a second pick during a load is dropped, not queued, and nothing changes
    // during a save.
    if (!self || self->saving_ || self->loadingFont_) {
        co_return;
    }
    self->loadingFont_ = true;
    self->error_.reset();
    // Disables the font menu and the save button before the first suspension, so no rule can be
    // saved with a font that is half chosen.
    self->refresh();
    std::optional<NativeTextRuleFont> found;
    for (const NativeTextRuleFont& font : self->fonts_) {
        if (font.fileId() == fileId) {
            // A copy in the coroutine frame, because fonts_ goes with the editor while load() may
            // still be running.
            found = font;
            break;
        }
    }
    std::optional<QString> chosen;
    std::exception_ptr failure;
    if (found) {
        try {
            if (co_await found->load()) {
                chosen = fileId;
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self) {
        co_return;
    }
    // An exception leaves font_ as it was and shows the error. An id that matches no entry, or a
    // load that answers false, leaves chosen empty and so clears the font without a message.
    if (failure) {
        self->error_ = NativeTextRulesSheet::ruleError(failure);
    } else {
        self->font_ = chosen;
    }
    self->loadingFont_ = false;
    self->refresh();
}

void NativeTextRuleEditor::save()
{
    if (saving_ || loadingFont_) {
        return;
    }
    // Set before refresh() so that empty name and pattern fields now show their messages, and it
    // stays set for the rest of the editing.
    triedSave_ = true;
    refresh();
    if (name_->text().trimmed().isEmpty() || !patternMessage().isEmpty()) {
        return;
    }
    // Raised before the coroutine starts, so a second click finds it set and returns above.
    saving_ = true;
    error_.reset();
    refresh();
    launchDetached(saveRun(QPointer<NativeTextRuleEditor>(this)), editorLabel);
}

QCoro::Task<> NativeTextRuleEditor::saveRun(QPointer<NativeTextRuleEditor> self)
{
    // The callback, the rule and the flag are copied before the first suspension. The save can
    // then run to its end even if the editor is destroyed meanwhile.
    OnSave onSave = self->onSave_;
    const ReaderTextRule rule = self->draft();
    const bool enabled = self->enabled_;
    std::exception_ptr failure;
    try {
        // Named first: g++ 12 destroys a lambda temporary of a co_await twice.
        auto saving = NativeTextRulesSheet::withRuleProgress([onSave, rule, enabled] { return onSave(rule, enabled); });
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    self->saving_ = false;
    if (!failure) {
        // With saving_ cleared, refresh() releases the sheet through setHeld(false); close() comes
        // only after that.
        self->refresh();
        if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(self)) {
            sheet->close();
        }
        co_return;
    }
    // The form keeps its values and becomes editable again, so the user can correct the rule or
    // try once more.
    self->error_ = NativeTextRulesSheet::ruleError(failure);
    self->refresh();
}
