/*
 * Lists the stored text rules as rows and lets the user add, edit, reorder, switch and delete
 * them. Each change goes through `change`, which admits one at a time by `busy_`, runs the storing
 * step, reads the result back and calls `onRulesChanged_` only when the switched-on rules have a
 * new signature; a failure puts the earlier rules and switches back. `rebuild` draws the body from
 * `rules_`, `enabled_` and `error_`, and `showBusy` follows `busy_`. The sheet may be destroyed
 * while a coroutine waits, so coroutines hold it by QPointer and carry copies of what they need
 * after that.
 */
#include "app/user_page/read_pages/native_text_rules_sheet.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/service/shown_task.h"
#include "app/ui/library/empty_list_state.h"
#include "app/user_page/read_pages/native_text_rule_editor.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/confirmation_dialog.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/editor_sheet_layout.h"
#include "app/user_widget/settings/select_menu.h"
#include "app/user_widget/settings/settings_items.h"
#include "platform/async_timers.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader_text_rule/reader_text_rule_worker.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The label under which this sheet's background tasks are launched and their errors reported.
const QString rulesLabel = QStringLiteral("text rules");

// Throws instead of returning null, so a caller inside a try, such as `load`, turns a missing
// controller into the sheet's error text.
MainController& rulesMainController()
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        throw StateError(QStringLiteral("The main controller is not running"));
    }
    return *main;
}

// The signature of what the switched-on rules do to the page, in rule order.
QString enabledSignature(const QList<ReaderTextRule>& rules, const QStringList& enabled)
{
    // The order of the ids has no influence: the result follows `rules`, and an id without a rule
    // in that list adds nothing.
    const QSet<QString> on(enabled.begin(), enabled.end());
    QList<ReaderTextRule> active;
    for (const ReaderTextRule& rule : rules) {
        if (on.contains(rule.id)) {
            active.append(rule);
        }
    }
    return ReaderTextRule::effectSignature(active);
}

// Removing first keeps an id from appearing twice. With ids [a, b], switching a on gives [b, a]
// and switching it off gives [b].
QStringList withSwitch(QStringList ids, const QString& id, bool on)
{
    ids.removeAll(id);
    if (on) {
        ids.append(id);
    }
    return ids;
}

// The line of labels under a rule: where it is kept and its scope come first, then one label for
// each effect it has. A scope other than "heading" or "body" is shown as all. An empty replacement
// still counts as one, because it deletes the matched text.
QString ruleSummary(const ReaderTextRule& rule)
{
    const S& t = S::texts();
    QStringList parts{rule.bookOnly ? t.textRuleBook() : t.textRuleGlobal()};
    if (rule.scope == QLatin1String("heading")) {
        parts << t.textRuleHeading();
    } else if (rule.scope == QLatin1String("body")) {
        parts << t.textRuleBody();
    } else {
        parts << t.textRuleAll();
    }
    if (rule.regex) {
        parts << t.textRuleRegex();
    }
    if (rule.replacement) {
        parts << t.textRuleReplace();
    }
    if (rule.fontFile) {
        parts << t.font();
    }
    if (rule.bold) {
        parts << t.textRuleBold();
    }
    if (rule.italic) {
        parts << t.textRuleItalic();
    }
    if (rule.textColor) {
        parts << t.textColor();
    }
    if (rule.highlightColor) {
        parts << t.textRuleHighlight();
    }
    if (rule.underline != QLatin1String("none")) {
        parts << t.textRuleUnderline();
    }
    return parts.join(QStringLiteral(" · "));
}

// A rule row: a tap anywhere but its controls opens the editor.
class RuleRow : public QFrame {
public:
    // May be left empty; the release handler tests it before calling.
    std::function<void()> onTap;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The release must still be inside the row, so pressing and then dragging off it cancels
        // the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap) {
            onTap();
        }
        // The row is still there after `onTap`, even if that led to a rebuild, because `rebuild`
        // removes rows with deleteLater.
        QFrame::mouseReleaseEvent(event);
    }
};

// Takes its arguments by value so that they live in the coroutine's own frame. The lambdas that
// call it may be destroyed while the save is still waiting.
QCoro::Task<> saveRules(NativeTextRulesService service, QList<ReaderTextRule> rules)
{
    co_await service.save(std::move(rules));
}

QCoro::Task<> selectIds(NativeTextRulesService service, QStringList ids)
{
    co_await service.select(std::move(ids));
}

// The editor's save: the rule replaced or appended, stored, and its switch set.
QCoro::Task<> storeEditedRule(NativeTextRulesService service, QList<ReaderTextRule> rules, QStringList enabled,
                              ReaderTextRule rule, bool on)
{
    // A rule is recognised by its id: one that is found keeps its place in the order, a new one
    // goes to the end.
    bool replaced = false;
    for (ReaderTextRule& existing : rules) {
        if (existing.id == rule.id) {
            existing = rule;
            replaced = true;
        }
    }
    if (!replaced) {
        rules.append(rule);
    }
    // The rule is stored before its switch, so an id is not switched on ahead of the rule it
    // belongs to. The switch is written only when it differs from `enabled`; changing just the
    // name of a rule that is on and stays on needs the first step alone.
    co_await service.save(std::move(rules));
    if (enabled.contains(rule.id) != on) {
        co_await service.select(withSwitch(std::move(enabled), rule.id, on));
    }
}

} // namespace

// Builds the fixed parts once: the header with the add button, the error line and the scroll area.
// Later updates refill only `bodyLayout_`.
NativeTextRulesSheet::NativeTextRulesSheet(Action onRulesChanged, QWidget* parent)
    : QWidget(parent), onRulesChanged_(std::move(onRulesChanged))
{
    setObjectName(QStringLiteral("nativeTextRulesSheet"));
    const S& texts = S::texts();
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(this);
    column->setMaximumWidth(720);
    outer->addWidget(column);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 8, 16, 8);

    auto* header = new QHBoxLayout;
    auto* hint = new QLabel(texts.textRulesSharedHint(), column);
    hint->setWordWrap(true);
    header->addWidget(hint, 1);
    add_ = new QPushButton(QStringLiteral("+  ") + texts.textRuleAdd(), column);
    add_->setObjectName(QStringLiteral("text-rule-add"));
    header->addWidget(add_);
    layout->addLayout(header);
    connect(add_, &QPushButton::clicked, this, &NativeTextRulesSheet::showAddMenu);

    errorLabel_ = new QLabel(column);
    errorLabel_->setObjectName(QStringLiteral("text-rules-error"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(DesktopTheme::of(this).role(QStringLiteral("error")))));
    layout->addWidget(errorLabel_);

    auto* scroll = new QScrollArea(column);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    body_ = new QWidget(scroll);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(8);
    scroll->setWidget(body_);
    layout->addWidget(scroll, 1);
    // The first call shows the progress bar and disables the add button. It comes before `load`,
    // which works on the same widgets and can run its first part before the constructor returns.
    rebuild();
    launchDetached(load(QPointer<NativeTextRulesSheet>(this)), rulesLabel);
}

// Gives an empty list while nothing is loaded. The reference points into `rules_` and does not
// outlast its replacement, so code that waits in between takes a copy.
const QList<ReaderTextRule>& NativeTextRulesSheet::rules() const
{
    static const QList<ReaderTextRule> none;
    return rules_ ? *rules_ : none;
}

// Made anew for each use; throws when no main controller is registered.
NativeTextRulesService NativeTextRulesSheet::service() const
{
    return NativeTextRulesService(rulesMainController(), NativeTextRuleFonts());
}

// ---- the view --------------------------------------------------------------------------------

void NativeTextRulesSheet::rebuild()
{
    // Rows may be rebuilt from inside one of their own signals: they go later.
    while (QLayoutItem* item = bodyLayout_->takeAt(0)) {
        // The stretch at the end of the layout is an item without a widget, hence the test.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the item over to the caller, and deleting it does not delete its widget.
        delete item;
    }
    errorLabel_->setVisible(error_.has_value());
    errorLabel_->setText(error_.value_or(QString()));
    const S& texts = S::texts();
    // Without rules there is either a progress bar or, after an error, a retry button. When a
    // later reload fails, the rules already loaded stay listed below the error line.
    if (!rules_) {
        if (!error_) {
            auto* progress = new QProgressBar(body_);
            progress->setObjectName(QStringLiteral("text-rules-loading"));
            // An equal minimum and maximum make Qt show a bar without a known end.
            progress->setRange(0, 0);
            bodyLayout_->addWidget(progress);
        } else {
            auto* retry = new QPushButton(texts.retry(), body_);
            retry->setObjectName(QStringLiteral("text-rules-retry"));
            connect(retry, &QPushButton::clicked, this,
                    [this] { launchDetached(load(QPointer<NativeTextRulesSheet>(this)), rulesLabel); });
            bodyLayout_->addWidget(retry, 0, Qt::AlignLeft);
        }
    } else if (rules_->isEmpty()) {
        auto* empty = new EmptyListState(QIcon::fromTheme(QStringLiteral("view-list")), texts.textRulesEmpty(), true, body_);
        empty->setObjectName(QStringLiteral("text-rules-empty"));
        bodyLayout_->addWidget(empty);
    } else {
        for (int i = 0; i < rules_->size(); ++i) {
            bodyLayout_->addWidget(ruleRow(i));
        }
    }
    bodyLayout_->addStretch(1);
    showBusy();
}

// Brings the controls in line with `busy_` without building rows anew, so it has to be called
// after each change of `busy_` that no `rebuild` follows. Rows are found by the "text-rule-row-"
// prefix that `ruleRow` gives them; the two must stay the same. Adding also needs loaded rules,
// since a new rule is appended to that list.
void NativeTextRulesSheet::showBusy()
{
    add_->setEnabled(!busy_ && rules_.has_value());
    for (QWidget* row : body_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (row->objectName().startsWith(QLatin1String("text-rule-row-"))) {
            row->setEnabled(!busy_);
        }
    }
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(this)) {
        sheet->setHeld(busy_);
    }
}

// Builds the row for the rule at `index`, which must be valid in a loaded `rules_`. What the row's
// callbacks need is copied into them, because `rules_` can be replaced while the row still exists.
QWidget* NativeTextRulesSheet::ruleRow(int index)
{
    const ReaderTextRule& rule = rules_->at(index);
    const S& texts = S::texts();
    const ColorScheme scheme = DesktopTheme::of(this);
    auto* row = new RuleRow;
    row->setParent(body_);
    row->setObjectName(QStringLiteral("text-rule-row-") + rule.id);
    row->setFrameShape(QFrame::StyledPanel);
    row->setCursor(Qt::PointingHandCursor);
    const QPointer<NativeTextRulesSheet> self(this);
    row->onTap = [self, rule] {
        if (self) {
            self->editRule(rule);
        }
    };
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 8, 8);
    auto* position = new QLabel(QString::number(index + 1), row);
    position->setObjectName(QStringLiteral("text-rule-position"));
    position->setMinimumWidth(20);
    layout->addWidget(position, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* name = new QLabel(row);
    name->setObjectName(QStringLiteral("text-rule-name"));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    // Measured after the bold font is set, as bold text is wider and would otherwise be cut at the
    // wrong place.
    name->setText(name->fontMetrics().elidedText(rule.name, Qt::ElideRight, 420));
    text->addWidget(name);
    auto* pattern = new QLabel(rule.pattern, row);
    pattern->setObjectName(QStringLiteral("text-rule-pattern"));
    pattern->setToolTip(rule.pattern);
    pattern->setWordWrap(true);
    // Room for two lines: with a line spacing of 18 the label gets at most 38 pixels. The tooltip
    // holds the whole pattern.
    pattern->setMaximumHeight(pattern->fontMetrics().lineSpacing() * 2 + 2);
    text->addWidget(pattern);
    if (rule.replacement) {
        auto* replacement =
            new QLabel(QStringLiteral("→ ") + (rule.replacement->isEmpty() ? texts.delete_() : *rule.replacement), row);
        replacement->setObjectName(QStringLiteral("text-rule-replacement"));
        text->addWidget(replacement);
    }
    auto* summary = new QLabel(ruleSummary(rule), row);
    summary->setObjectName(QStringLiteral("text-rule-summary"));
    summary->setWordWrap(true);
    summary->setMaximumHeight(summary->fontMetrics().lineSpacing() * 2 + 2);
    summary->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(scheme.primary())));
    text->addWidget(summary);
    layout->addLayout(text, 1);

    auto* toggle = new SettingsSwitch(row);
    toggle->setObjectName(QStringLiteral("text-rule-enabled-") + rule.id);
    toggle->setToolTip(texts.textRuleEnabled());
    // Set before the signal is connected; the other way round, showing a rule that is on would
    // itself start a change.
    toggle->setChecked(enabled_.contains(rule.id));
    const QString id = rule.id;
    connect(toggle, &SettingsSwitch::toggled, this, [self, id](bool on) {
        if (self) {
            self->setRuleEnabled(id, on);
        }
    });
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    layout->addWidget(actionsMenu(index, row), 0, Qt::AlignVCenter);
    return row;
}

// Offers a move only past a neighbour with the same `bookOnly`, so the menu cannot mix the two
// kinds. For the order global, global, book, the second rule can move up but not down, and the
// third can do neither.
SelectMenuCore* NativeTextRulesSheet::actionsMenu(int index, QWidget* parent)
{
    const S& texts = S::texts();
    const QList<ReaderTextRule>& rules = *rules_;
    const ReaderTextRule rule = rules.at(index);
    QList<SelectMenuItem<QString>> items{{{}, {}, {}, texts.textRuleEdit(), QStringLiteral("edit"), {}, true}};
    if (index > 0 && rules.at(index - 1).bookOnly == rule.bookOnly) {
        items.append({{}, {}, {}, texts.textRuleMoveUp(), QStringLiteral("up"), {}, true});
    }
    if (index + 1 < rules.size() && rules.at(index + 1).bookOnly == rule.bookOnly) {
        items.append({{}, {}, {}, texts.textRuleMoveDown(), QStringLiteral("down"), {}, true});
    }
    items.append({{}, {}, {}, texts.delete_(), QStringLiteral("delete"), DesktopTheme::of(this).role(QStringLiteral("error")), true});
    const QString tip = texts.textRuleActions();
    const auto closed = [tip](const std::optional<QString>&) -> QWidget* {
        auto* dots = new QLabel(QStringLiteral("⋯"));
        dots->setToolTip(tip);
        dots->setAccessibleName(tip);
        dots->setAlignment(Qt::AlignCenter);
        dots->setMinimumSize(32, 32);
        return dots;
    };
    const QPointer<NativeTextRulesSheet> self(this);
    // The callback keeps the index the rule had when the menu was built. That holds because a
    // finished change rebuilds the rows, and their menus with them.
    auto* menu = new SelectMenu<QString>(
        closed, items, std::nullopt,
        [self, index, rule](const QString& choice) {
            // A choice that arrives while a change runs is dropped.
            if (!self || self->busy_) {
                return;
            }
            if (choice == QLatin1String("edit")) {
                self->editRule(rule);
            } else if (choice == QLatin1String("up")) {
                self->moveRule(index, -1);
            } else if (choice == QLatin1String("down")) {
                self->moveRule(index, 1);
            } else if (choice == QLatin1String("delete")) {
                self->confirmDelete(rule.id);
            }
        },
        {}, parent);
    menu->setObjectName(QStringLiteral("text-rule-actions-") + rule.id);
    menu->setToolTip(tip);
    menu->setAccessibleName(tip);
    return menu;
}

void NativeTextRulesSheet::keyPressEvent(QKeyEvent* event)
{
    // The sheet stays while a change runs.
    if (busy_ && event->key() == Qt::Key_Escape) {
        // Accepting the event keeps it from travelling on to the parent widgets.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- loading and changes -------------------------------------------------------------------

QCoro::Task<NativeTextRulesSheet::Loaded> NativeTextRulesSheet::fetch(NativeTextRulesService service)
{
    Loaded loaded;
    loaded.rules = co_await service.load();
    loaded.enabled = co_await service.enabled();
    co_return loaded;
}

QCoro::Task<> NativeTextRulesSheet::load(QPointer<NativeTextRulesSheet> self)
{
    if (!self) {
        co_return;
    }
    // A share of its own, so the value can still be read and written after the sheet is destroyed.
    std::shared_ptr<std::optional<QString>> applied = self->applied_;
    std::exception_ptr failure;
    Loaded loaded;
    try {
        loaded = co_await fetch(self->service());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        reportBackgroundError(rulesLabel, errorText(failure));
        if (self) {
            self->error_ = errorText(failure);
            self->rebuild();
        }
        co_return;
    }
    // Only the first successful load sets the starting point, the rules in effect when the sheet
    // opened. A reload after a failed change must leave it alone: if putting the old rules back
    // failed too, the stored rules still differ from it and the next change notices.
    if (!applied->has_value()) {
        *applied = enabledSignature(loaded.rules, loaded.enabled);
    }
    if (self) {
        self->rules_ = std::move(loaded.rules);
        self->enabled_ = std::move(loaded.enabled);
        self->error_.reset();
        self->rebuild();
    }
}

// Starts a change from a control, with the progress overlay and without waiting for it.
void NativeTextRulesSheet::handle(Action action)
{
    QPointer<NativeTextRulesSheet> self(this);
    // The lambda captures nothing and gets everything as parameters, which are copied into the
    // coroutine's frame. Captures would be lost with the lambda at the end of this statement.
    launchDetached(
        [](QPointer<NativeTextRulesSheet> self, Action action) -> QCoro::Task<> {
            try {
                co_await change(self, std::move(action), true);
            } catch (...) {
                // The sheet's error line shows it.
            }
        }(self, std::move(action)),
        rulesLabel);
}

// Runs one change from start to end and does nothing if another is running. A failure is shown in
// the sheet and then thrown on: `handle` drops it there, while `saveEdited` passes it to the
// editor.
QCoro::Task<> NativeTextRulesSheet::change(QPointer<NativeTextRulesSheet> self, Action action, bool progress)
{
    if (!self || self->busy_) {
        co_return;
    }
    self->busy_ = true;
    self->error_.reset();
    self->errorLabel_->hide();
    self->showBusy();
    // Copies of the state before the change, needed for putting it back.
    const QList<ReaderTextRule> rules = self->rules();
    const QStringList enabled = self->enabled_;
    const NativeTextRulesService service = self->service();
    std::shared_ptr<std::optional<QString>> applied = self->applied_;
    // Kept for later because a catch block may not contain co_await, and putting the rules back
    // has to wait for the service.
    std::exception_ptr failure;
    try {
        if (progress) {
            // Named first: g++ 12 destroys a lambda temporary of a co_await twice.
            auto steps = withRuleProgress([self, action, applied] { return applySteps(self, action, applied); });
            co_await std::move(steps);
        } else {
            co_await applySteps(self, action, applied);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Back to what was stored before; the reader still shows that.
        try {
            co_await service.save(rules);
            co_await service.select(enabled);
        } catch (...) {
            reportBackgroundError(rulesLabel, errorText(std::current_exception()));
        }
        // Reads again what is really stored, whether or not the step above succeeded. The error is
        // set afterwards, since a successful load clears it.
        co_await load(self);
        if (self) {
            self->error_ = ruleError(failure);
        }
    }
    if (self) {
        // Cleared before the rebuild, which ends in `showBusy` and would otherwise leave the
        // controls disabled.
        self->busy_ = false;
        self->rebuild();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Stores, reads back, then informs the reader if needed. The callback is copied out of the sheet
// at the start, so the reader still learns of a stored change when the sheet closes halfway.
QCoro::Task<> NativeTextRulesSheet::applySteps(QPointer<NativeTextRulesSheet> self, Action action,
                                               std::shared_ptr<std::optional<QString>> applied)
{
    if (!self) {
        co_return;
    }
    const NativeTextRulesService service = self->service();
    Action onRulesChanged = self->onRulesChanged_;
    co_await action();
    const Loaded loaded = co_await fetch(service);
    if (self) {
        self->rules_ = loaded.rules;
        self->enabled_ = loaded.enabled;
        self->rebuild();
    }
    const QString signature = enabledSignature(loaded.rules, loaded.enabled);
    // Editing a rule that is switched off is stored but leaves the signature as it was, so
    // `onRulesChanged` is not called. The new signature is recorded only after that call succeeds;
    // if it throws, the old one stands, matching the rules that `change` puts back.
    if (*applied != signature) {
        if (onRulesChanged) {
            co_await onRulesChanged();
        }
        *applied = signature;
    }
}

// Shows the loading overlay around `action`. A failure is held until the overlay has ended and
// then thrown on, so that `change` can undo the step.
QCoro::Task<> NativeTextRulesSheet::withRuleProgress(Action action)
{
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    MainController& main = rulesMainController();
    const S& texts = S::texts();
    main.loadingUpdate(texts.nativeTextRules(), texts.textRulesApplying());
    QPointer<MainController> guarded(&main);
    std::exception_ptr failure;
    try {
        // A frame for the overlay, then one more turn, so it shows before the work.
        co_await delay(std::chrono::milliseconds(16));
        co_await nextEventLoopTurn();
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller may have been destroyed during the waits, so it is reached through the
    // guarded pointer.
    if (guarded) {
        guarded->loadingEnd();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Throws the stored exception again to find its type: a timeout gets a text of its own, everything
// else its general error text.
QString NativeTextRulesSheet::ruleError(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ReaderTextRuleTimeoutError&) {
        return S::texts().textRuleTimeout();
    } catch (...) {
        return errorText(std::current_exception());
    }
}

// ---- the controls' steps ----------------------------------------------------------------------

void NativeTextRulesSheet::setRuleEnabled(const QString& id, bool on)
{
    // The switch has already flipped on screen when this runs. Rebuilding sets it back to what
    // `enabled_` says.
    if (busy_ || !rules_) {
        rebuild();
        return;
    }
    const NativeTextRulesService rulesService = service();
    const QStringList ids = withSwitch(enabled_, id, on);
    handle([rulesService, ids] { return selectIds(rulesService, ids); });
}

void NativeTextRulesSheet::moveRule(int index, int step)
{
    if (busy_ || !rules_ || index < 0 || index >= rules_->size() || index + step < 0 || index + step >= rules_->size()) {
        return;
    }
    QList<ReaderTextRule> moved = *rules_;
    const ReaderTextRule rule = moved.takeAt(index);
    // The index counts in the list without the rule. In [a, b, c], moving index 0 by 1 leaves [b,
    // c] and inserts at 1, giving [b, a, c].
    moved.insert(index + step, rule);
    const NativeTextRulesService rulesService = service();
    handle([rulesService, moved] { return saveRules(rulesService, moved); });
}

void NativeTextRulesSheet::confirmDelete(const QString& id)
{
    if (busy_ || !rules_) {
        return;
    }
    launchShown(deleteRun(QPointer<NativeTextRulesSheet>(this), id), rulesLabel);
}

QCoro::Task<> NativeTextRulesSheet::deleteRun(QPointer<NativeTextRulesSheet> self, QString id)
{
    if (!self) {
        co_return;
    }
    bool bookRule = false;
    for (const ReaderTextRule& rule : self->rules()) {
        if (rule.id == id) {
            bookRule = rule.bookOnly;
        }
    }
    const S& texts = S::texts();
    const bool yes = co_await askConfirmation(self, texts.delete_(),
                                              bookRule ? texts.textRuleBookDeleteHint() : texts.textRuleDeleteHint(),
                                              texts.delete_(), true);
    if (!self || !yes) {
        co_return;
    }
    // Collected only after the answer, from the rules as they are then, since the list may have
    // changed while the question was open.
    QList<ReaderTextRule> kept;
    for (const ReaderTextRule& rule : self->rules()) {
        if (rule.id != id) {
            kept.append(rule);
        }
    }
    const NativeTextRulesService rulesService = self->service();
    self->handle([rulesService, kept] { return saveRules(rulesService, kept); });
}

void NativeTextRulesSheet::showAddMenu()
{
    if (busy_ || !rules_) {
        return;
    }
    const S& texts = S::texts();
    const QPointer<NativeTextRulesSheet> self(this);
    const bool hasBook = service().hasBook();
    // The first button pressed decides; later presses find the choice taken.
    auto choice = std::make_shared<std::optional<bool>>();
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = texts.textRuleAdd();
    options.fixedHeight = 150;
    // Runs when the sheet is built, after this method's locals may be gone, so it captures copies.
    // The choice is shared with `onClosed`.
    options.builder = [choice, hasBook]() -> QWidget* {
        const S& t = S::texts();
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("text-rule-add-menu"));
        auto* layout = new QHBoxLayout(row);
        const auto button = [&](const QString& label, const QString& glyph, const char* name, bool book) {
            auto* pick = new DefaultButton(glyph + QStringLiteral("  ") + label, QIcon(), 180, [row, choice, book] {
                if (choice->has_value()) {
                    return;
                }
                *choice = book;
                if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(row)) {
                    sheet->close();
                }
            });
            pick->setObjectName(QLatin1String(name));
            layout->addWidget(pick);
        };
        button(t.textRuleGlobal(), QStringLiteral("🌐"), "text-rule-add-global", false);
        if (hasBook) {
            button(t.textRuleBook(), QStringLiteral("📖"), "text-rule-add-book", true);
        }
        return row;
    };
    // The editor opens once this sheet has closed, not from the button press. Closing the sheet
    // without a press leaves the choice empty, and nothing follows.
    options.onClosed = [self, choice] {
        if (self && choice->has_value()) {
            self->editRule(std::nullopt, **choice);
        }
    };
    launchShown(DefaultModalBottomSheet::show(std::move(options)), rulesLabel);
}

// An empty `rule` starts a new one, with `bookRule` telling which kind was chosen.
void NativeTextRulesSheet::editRule(std::optional<ReaderTextRule> rule, bool bookRule)
{
    launchShown(editRun(QPointer<NativeTextRulesSheet>(this), std::move(rule), bookRule), rulesLabel);
}

QCoro::Task<> NativeTextRulesSheet::editRun(QPointer<NativeTextRulesSheet> self, std::optional<ReaderTextRule> rule,
                                            bool bookRule)
{
    if (!self || self->busy_) {
        co_return;
    }
    // Held while the fonts load, so a second tap on a row does not open a second editor.
    self->busy_ = true;
    self->error_.reset();
    self->errorLabel_->hide();
    self->showBusy();
    QList<NativeTextRuleFont> fonts;
    std::exception_ptr failure;
    try {
        fonts = co_await NativeTextRuleFonts().available();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // Has to be cleared before the editor opens: saving from it goes through `change`, which does
    // nothing while `busy_` is set.
    self->busy_ = false;
    if (failure) {
        self->error_ = ruleError(failure);
        self->rebuild();
        co_return;
    }
    self->showBusy();
    const S& texts = S::texts();
    // A new rule starts switched on; an existing one shows its stored state.
    const bool enabled = !rule || self->enabled_.contains(rule->id);
    DefaultModalBottomSheet::Options options;
    options.context = self;
    options.title = rule ? texts.textRuleEdit() : texts.textRuleAdd();
    options.heightFactor = 0.9;
    options.builder = [self, rule, bookRule, enabled, fonts]() -> QWidget* {
        // A plain lambda, not a coroutine: it hands its capture on as an argument, so the running
        // save does not depend on the lambda's lifetime.
        NativeTextRuleEditor::OnSave save = [self](ReaderTextRule edited, bool on) -> QCoro::Task<> {
            return saveEdited(self, std::move(edited), on);
        };
        return new NativeTextRuleEditor(rule, bookRule, enabled, std::move(save), fonts);
    };
    co_await DefaultModalBottomSheet::show(std::move(options));
}

// The editor's way into `change`, without the overlay. With the sheet gone it throws, so the form
// does not take the rule for saved.
QCoro::Task<> NativeTextRulesSheet::saveEdited(QPointer<NativeTextRulesSheet> self, ReaderTextRule rule, bool on)
{
    if (!self) {
        throw StateError(QStringLiteral("The text rules sheet is closed"));
    }
    if (self->busy_) {
        co_return;
    }
    const NativeTextRulesService rulesService = self->service();
    const QList<ReaderTextRule> rules = self->rules();
    const QStringList enabled = self->enabled_;
    Action store = [rulesService, rules, enabled, rule, on] {
        return storeEditedRule(rulesService, rules, enabled, rule, on);
    };
    co_await change(self, std::move(store), false);
}
