/*
 * Lists the recognition rules for title, author and chapter, and lets the user add, edit, order,
 * enable and delete them. loadRules() reads the database into rules_, and rebuild() draws the page
 * from that. A change is written to the database first and then read back through loadRules(), so
 * the page shows what is stored. The edit sheet checks its fields and awaits a handler that leads
 * to saveRule(); if that throws, the sheet stays open. The coroutines are static and hold a
 * QPointer, because the page or the sheet may be destroyed while they wait.
 */
#include "app/user_page/setting_pages/regex_settings.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/ui/settings_glyph_icons.h"
#include "app/ui/settings_icons.h"
#include "app/user_page/setting_pages/settings_page_parts.h"
#include "app/user_widget/confirmation_dialog.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/pc_dialog_styles.h"
#include "app/user_widget/read_widget/physical_pixel_spinner.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/ecma_reg_exp.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/txt/txt_recognition_rules.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUuid>
#include <QVBoxLayout>

namespace {

using RegexOps = DatabaseControllerLocalLibraryOperations;

// These two strings are stored in a rule's "source" column and are compared with it, so changing
// them would stop existing rows from matching. They are not texts for the user; regexSourceLabel()
// gives those.
const QString regexSourceContent = QStringLiteral("content");
const QString regexSourceFileName = QStringLiteral("fileName");

// A source other than "fileName" gets the content label, including one this page does not know.
QString regexSourceLabel(const QString& source)
{
    const S& s = S::current();
    return source == regexSourceFileName ? s.regexSourceFileName() : s.regexSourceContent();
}

// Reading or writing failed: the page says so and stays usable.
void regexReportFailure(const std::exception_ptr& failure)
{
    // The same text goes to the log and to the toast; in the toast the translated word for "error"
    // stands before it.
    const QString text = errorText(failure);
    debugLog(QStringLiteral("RegexSettings"), text);
    showDefaultToast(S::current().error() + QStringLiteral(": ") + text);
}

// The add row: the group's icon, "Add Regex" and a plus in a circle.
class RegexAddRuleItem : public QWidget {
public:
    // The tap handler is moved in and may be empty; mouseReleaseEvent() checks that before calling
    // it.
    RegexAddRuleItem(const QIcon& icon, std::function<void()> onTap) : onTap_(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(GroupSettings::rowHeight(false));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 0, 16, 0);
        row->setSpacing(12);
        auto* picture = new QLabel;
        picture->setPixmap(icon.pixmap(22, 22));
        row->addWidget(picture);
        // The stretch of 1 gives the text all the spare width, which pushes the plus to the right
        // edge.
        row->addWidget(new QLabel(S::current().regexAddRule()), 1);
        auto* plus = new QLabel(QStringLiteral("\u2295"));
        QFont big = plus->font();
        big.setPixelSize(20);
        plus->setFont(big);
        row->addWidget(plus);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The tap counts on release and only inside the row, so a press can be taken back by
        // dragging off it before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
            onTap_();
        }
    }

private:
    std::function<void()> onTap_;
};

} // namespace

// ---- edit sheet ---------------------------------------------------------------------------

std::optional<QString> RegexRuleEditSheet::validate(const QString& pattern, const QString& groupText, bool caseSensitive)
{
    const S& s = S::current();
    // save() trims the pattern as well, so the text tested here is the text that gets stored. A
    // pattern of nothing but spaces counts as empty.
    const QString trimmed = pattern.trimmed();
    bool isNumber = false;
    // toInt() reports failure for empty text, for letters and for numbers too large for an int. "
    // 2 " gives 2 and "0" is accepted, while "", "1a" and "-1" end in the invalid-rule message.
    const int group = groupText.trimmed().toInt(&isNumber);
    if (trimmed.isEmpty() || !isNumber || group < 0) {
        return s.regexInvalidRule();
    }
    // The expression is compiled only to see whether it can be; the object is thrown away. A
    // FormatError becomes a message of its own, so the user can tell a broken expression from a
    // missing field.
    try {
        EcmaRegExp compiled(trimmed, TxtRecognitionRules::expressionOptions(caseSensitive));
        Q_UNUSED(compiled);
    } catch (const FormatError&) {
        return s.regexInvalidRegex();
    }
    // No value means the input is valid; otherwise the result is the text to show.
    return std::nullopt;
}

// Without `rule` the sheet adds a new one, with it the fields start from the rule's values. The
// sheet never writes to the database itself: what it collects goes to `onSave`.
RegexRuleEditSheet::RegexRuleEditSheet(QString target, std::optional<RegexRuleEntry> rule, SaveHandler onSave,
                                       QWidget* parent)
    : QWidget(parent), target_(std::move(target)), onSave_(std::move(onSave))
{
    setObjectName(QStringLiteral("regexRuleEditSheet"));
    const S& s = S::current();
    const bool chapter = target_ == QLatin1String("chapter");
    // A chapter rule is held to the content source, whatever the given rule says. A new rule
    // starts there as well, and an edited title or author rule keeps its own source.
    source_ = chapter || !rule ? regexSourceContent : rule->rule.source;
    caseSensitive_ = rule && rule->rule.caseSensitive;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 8, 24, 16);
    column->setSpacing(16);
    QList<QWidget*> options;
    // Chapter rules have no choice of source, so the row is left out for them and only the case
    // switch remains in the group.
    if (!chapter) {
        QList<SelectMenuItem<QString>> items;
        items.append({{}, {}, {}, s.regexSourceContent(), regexSourceContent, {}, true});
        items.append({{}, {}, {}, s.regexSourceFileName(), regexSourceFileName, {}, true});
        // The chosen value goes through setSource(), which checks it, instead of straight into
        // source_.
        auto* source = new SelectionSettingsItem(settingsGlyphIcon(QStringLiteral("\u2630"), 20), s.regexMatchSource(),
                                                 source_, items, [this](QString value) { setSource(value); });
        source->setObjectName(QStringLiteral("regexMatchSource"));
        sourceItem_ = source;
        options.append(source);
    }
    // caseSensitive_ follows the switch at once, and save() reads the field and not the switch.
    auto* caseItem = new SwitchSettingsItem(settingsGlyphIcon(QStringLiteral("Aa"), 20), s.regexCaseSensitive(),
                                            caseSensitive_, [this](bool on) { caseSensitive_ = on; });
    caseItem->setObjectName(QStringLiteral("regexCaseSensitive"));
    case_ = caseItem->toggle();
    options.append(caseItem);
    column->addWidget(settingsGroup(QString(), options));

    auto* patternLabel = new QLabel(s.regexPattern());
    column->addWidget(patternLabel);
    pattern_ = new QPlainTextEdit;
    pattern_->setObjectName(QStringLiteral("regexPatternField"));
    pattern_->setPlaceholderText(s.regexPattern());
    pattern_->setPlainText(rule ? rule->rule.pattern : QString());
    // The field is between two and five lines high, plus 16 pixels. With a line spacing of 20 that
    // makes 56 to 116 pixels; longer patterns scroll inside it.
    const int line = pattern_->fontMetrics().lineSpacing();
    pattern_->setMinimumHeight(line * 2 + 16);
    pattern_->setMaximumHeight(line * 5 + 16);
    column->addWidget(pattern_);

    PcDialogStyles::InputDecorationOptions groupDecoration;
    groupDecoration.labelText = s.regexGroupIndex();
    groupDecoration.hintText = s.regexGroupIndex();
    groupDecoration.helperText = s.regexGroupIndexHint();
    group_ = new OutlinedTextField(PcDialogStyles::outlinedInputDecoration(this, groupDecoration));
    group_->setObjectName(QStringLiteral("regexGroupField"));
    // This is a hint to on-screen keyboards and does not filter what is typed, so validate() still
    // has to check the text.
    group_->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    // A new rule starts with group 1, the first bracketed part of the pattern. Group 0 would be
    // the whole match.
    group_->lineEdit()->setText(QString::number(rule ? rule->rule.groupIndex : 1));
    column->addWidget(group_);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    cancel_ = new QPushButton(s.cancel());
    cancel_->setObjectName(QStringLiteral("regexCancel"));
    save_ = new QPushButton(s.save());
    save_->setObjectName(QStringLiteral("regexSave"));
    save_->setDefault(true);
    for (QPushButton* button : {cancel_, save_}) {
        button->setMinimumHeight(40);
        buttons->addWidget(button, 1);
    }
    column->addLayout(buttons);
    // The sheet around this widget is looked up at the click. It may be null when the widget is
    // shown on its own, and then Cancel does nothing.
    connect(cancel_, &QPushButton::clicked, this, [this]() {
        if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(this)) {
            sheet->close();
        }
    });
    // save() is static and gets a QPointer, since the widget may be destroyed while the write is
    // still running.
    QPointer<RegexRuleEditSheet> self(this);
    connect(save_, &QPushButton::clicked, this,
            [self]() { launchDetached(save(self), QStringLiteral("saving a recognition rule")); });
}

// Accepts the two known sources only, and none at all for a chapter rule, so source_ cannot take a
// value that the rest of the sheet does not expect.
void RegexRuleEditSheet::setSource(QString source)
{
    if (target_ != QLatin1String("chapter") && (source == regexSourceContent || source == regexSourceFileName)) {
        source_ = std::move(source);
    }
}

// Brings the buttons and the surrounding sheet in line with saving_. It has to be called after
// each change of that flag; otherwise the buttons would stay disabled or the sheet would stay
// held.
void RegexRuleEditSheet::showSaving()
{
    save_->setEnabled(!saving_);
    cancel_->setEnabled(!saving_);
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(this)) {
        sheet->setHeld(saving_);
    }
}

QCoro::Task<> RegexRuleEditSheet::save(QPointer<RegexRuleEditSheet> self)
{
    // Ends a second call while the first is still writing, so that one rule is not saved twice.
    if (!self || self->saving_) {
        co_return;
    }
    // The fields are copied out before the first wait, so the checked values and the saved values
    // are the same.
    const QString pattern = self->pattern_->toPlainText().trimmed();
    const QString groupText = self->group_->lineEdit()->text();
    if (const std::optional<QString> problem = validate(pattern, groupText, self->caseSensitive_)) {
        showDefaultToast(*problem);
        co_return;
    }
    // toInt() needs no check here because validate() has already accepted this text.
    RegexRuleEditResult result{pattern, groupText.trimmed().toInt(), self->source_, self->caseSensitive_};
    self->saving_ = true;
    self->showSaving();
    // Keeps a copy of the handler for the whole wait. The handler is a coroutine lambda whose
    // captures live in the function object, and onSave_ would be destroyed along with the sheet.
    const SaveHandler handler = self->onSave_;
    // The failure is kept for later, so that one path can first check that the sheet still exists
    // and then free its buttons, whether or not the write succeeded.
    std::exception_ptr failure;
    try {
        if (handler) {
            co_await handler(result);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The sheet may have gone during the wait; from here on its members are used again.
    if (!self) {
        co_return;
    }
    // The hold is lifted before the outcome is looked at: after a failure the buttons have to work
    // again, and after a success the sheet is closed only once it is no longer held.
    self->saving_ = false;
    self->showSaving();
    if (failure) {
        // The write failed: the sheet stays as it was, so the rule can be saved again.
        regexReportFailure(failure);
        co_return;
    }
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(self)) {
        sheet->close();
    }
}

// ---- page ---------------------------------------------------------------------------------

const QStringList& RegexSettings::targets()
{
    // These strings are the keys of rules_ and the values of the "target" column. rebuild() names
    // the three groups itself, so a target added here would be loaded but not shown.
    static const QStringList list = {QStringLiteral("title"), QStringLiteral("author"), QStringLiteral("chapter")};
    return list;
}

// The page is drawn once before loading starts, so it has something to show while the database is
// read. loadRules() draws it again when it is done.
RegexSettings::RegexSettings(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("RegexSettings"));
    layout_->setContentsMargins(0, 0, 0, 0);
    rebuild();
    launchDetached(loadRules(QPointer<RegexSettings>(this)), QStringLiteral("recognition rules"));
}

// An unknown target, or one not loaded yet, gives a shared empty list instead of a null. The
// reference points into rules_ and is good only until loadRules() replaces that map, so code that
// waits in between has to copy the list, as moveRule() does.
const QList<RegexRuleEntry>& RegexSettings::rules(const QString& target) const
{
    static const QList<RegexRuleEntry> none;
    const auto found = rules_.constFind(target);
    return found == rules_.constEnd() ? none : *found;
}

QCoro::Task<> RegexSettings::loadRules(QPointer<RegexSettings> self)
{
    // The targets are collected in a local map first. If the third query fails after two have
    // succeeded, rules_ is left whole and not partly replaced.
    QMap<QString, QList<RegexRuleEntry>> loaded;
    std::exception_ptr failure;
    try {
        for (const QString& target : targets()) {
            const SqlRows rows = co_await RegexOps::queryRecognitionRegexRules(target);
            QList<RegexRuleEntry> entries;
            for (const SqlRow& row : rows) {
                // One row that cannot be read is logged and skipped, and the rows after it still
                // load. Without this inner try a single bad row would end the loading of all
                // targets.
                try {
                    // The creation time is kept beside the rule, so that saveRule() can write it
                    // back unchanged after an edit.
                    entries.append({TxtRecognitionRule::fromMap(row), row.value(QStringLiteral("createTime")).toString()});
                } catch (const TarvoError& error) {
                    debugLog(QStringLiteral("RegexSettings"), QStringLiteral("Skipped an unreadable rule: ") + error.message());
                }
            }
            loaded.insert(target, entries);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // After a failure the rules from the last successful load stay on the page.
    if (failure) {
        regexReportFailure(failure);
    } else {
        self->rules_ = loaded;
    }
    // Cleared after a failure too; otherwise the page would keep its spinner and could not be
    // used.
    self->loading_ = false;
    self->rebuild();
}

// Replaces the whole content of the page: with a spinner while loading, otherwise with the three
// groups in a scroll area.
void RegexSettings::rebuild()
{
    // The position has to be read before the old widgets are cleared, because the scroll area is
    // one of them. -1 means that there was none, as on the first build.
    int scrolled = -1;
    if (auto* area = findChild<QScrollArea*>(QStringLiteral("regexScroll"))) {
        scrolled = area->verticalScrollBar() ? area->verticalScrollBar()->value() : -1;
    }
    clearSettingsRows(layout_);
    const S& s = S::current();
    QWidget* body = nullptr;
    if (loading_) {
        body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->addStretch(1);
        column->addWidget(new PhysicalPixelSpinner, 0, Qt::AlignCenter);
        column->addStretch(1);
    } else {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(SettingsPageScaffold::groupPadding());
        column->setSpacing(20);
        column->addWidget(buildGroup(QStringLiteral("title"), s.bookName()));
        column->addWidget(buildGroup(QStringLiteral("author"), s.author()));
        column->addWidget(buildGroup(QStringLiteral("chapter"), s.regexChapter()));
        column->addStretch(1);
        auto* area = new QScrollArea;
        area->setObjectName(QStringLiteral("regexScroll"));
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->viewport()->setAutoFillBackground(false);
        content->setAutoFillBackground(false);
        area->setWidget(content);
        // A new area starts at the top, so neither 0 nor -1 needs restoring.
        if (scrolled > 0) {
            area->verticalScrollBar()->setValue(scrolled);
        }
        body = area;
    }
    SettingsPageScaffold::Options options;
    options.title = s.regexSettings();
    options.body = body;
    // The body brings its own scroll area, which has to be within reach here to keep its position.
    // The scaffold's scrolling and padding are therefore turned off; the padding is applied to the
    // content instead.
    options.scrollable = false;
    options.padding = QMargins();
    layout_->addWidget(new SettingsPageScaffold(std::move(options)));
}

// The add row comes first in each group. Below it stand either the rules in their loaded order or
// a note that there are none.
QWidget* RegexSettings::buildGroup(const QString& target, const QString& title)
{
    const S& s = S::current();
    // The last branch serves "chapter" and would also take a target that is not named here.
    const QIcon icon = target == QLatin1String("title")    ? settingsIcon(SettingsIcon::book, 22)
                       : target == QLatin1String("author") ? settingsGlyphIcon(QStringLiteral("\u263A"), 22)
                                                           : settingsIcon(SettingsIcon::textFormat, 22);
    QList<QWidget*> rows;
    QPointer<RegexSettings> self(this);
    // The missing rule (std::nullopt) is what makes the sheet add a rule instead of editing one.
    auto* add = new RegexAddRuleItem(icon, [self, target]() {
        launchDetached(showEditSheet(self, target, std::nullopt), QStringLiteral("recognition rule sheet"));
    });
    add->setObjectName(QStringLiteral("regexAdd-") + target);
    rows.append(add);
    const QList<RegexRuleEntry>& list = rules(target);
    if (list.isEmpty()) {
        auto* empty = new QWidget;
        auto* column = new QVBoxLayout(empty);
        column->setContentsMargins(16, 16, 16, 16);
        auto* mark = new QLabel(QStringLiteral("\u2630"));
        QFont big = mark->font();
        big.setPixelSize(28);
        mark->setFont(big);
        mark->setAlignment(Qt::AlignCenter);
        auto* text = new QLabel(s.regexNoRules());
        text->setObjectName(QStringLiteral("regexNoRules"));
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(mark);
        column->addWidget(text);
        rows.append(new FullWidthSettingsItem(empty, true));
    }
    // The index passed on is the rule's place in this target's list, which ruleRow() uses for the
    // move commands.
    for (int i = 0; i < list.size(); ++i) {
        rows.append(ruleRow(target, i));
    }
    auto* group = settingsGroup(title, rows);
    group->setObjectName(QStringLiteral("regexGroup-") + target);
    return group;
}

// Builds the row for one rule: its pattern and details, a menu of actions and the switch that
// enables it. `index` has to be valid for the target's list.
QWidget* RegexSettings::ruleRow(const QString& target, int index)
{
    const S& s = S::current();
    const QList<RegexRuleEntry>& list = rules(target);
    // A copy, because the callbacks below keep the entry while a later load may replace the list
    // it came from.
    const RegexRuleEntry entry = list.at(index);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("regexRule-") + entry.rule.ruleId);
    row->setMinimumHeight(GroupSettings::rowHeight(false));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 6, 12, 6);
    layout->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* pattern = new QLabel;
    pattern->setObjectName(QStringLiteral("regexRulePattern"));
    // A pattern may contain text such as "<b>", which a label could otherwise take for markup and
    // not show as written.
    pattern->setTextFormat(Qt::PlainText);
    // With its width ignored, a long pattern cannot force the row wider than the page. The part
    // that is cut off can be read in the tooltip.
    pattern->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pattern->setText(entry.rule.pattern);
    pattern->setToolTip(entry.rule.pattern);
    auto* detail = new QLabel(regexSourceLabel(entry.rule.source) + QStringLiteral(" · ") + s.regexGroupIndex() +
                              QLatin1Char(' ') + QString::number(entry.rule.groupIndex));
    detail->setObjectName(QStringLiteral("regexRuleDetail"));
    QFont small = detail->font();
    small.setPixelSize(12);
    detail->setFont(small);
    texts->addWidget(pattern);
    texts->addWidget(detail);
    layout->addLayout(texts, 1);

    const QColor errorColor = DesktopTheme::of(this).role(QStringLiteral("error"));
    QList<SelectMenuItem<QString>> items;
    // A rule can move up unless it is first and down unless it is last. Of three rules the first
    // offers only down, the second both and the third only up; a single rule offers neither.
    if (index > 0) {
        items.append({{}, {}, {}, s.regexMoveUp(), QStringLiteral("up"), {}, true});
    }
    if (index + 1 < list.size()) {
        items.append({{}, {}, {}, s.regexMoveDown(), QStringLiteral("down"), {}, true});
    }
    items.append({{}, {}, {}, s.regexEditRule(), QStringLiteral("edit"), {}, true});
    items.append({{}, {}, {}, s.regexDeleteRule(), QStringLiteral("delete"), errorColor, true});
    const QString tip = s.textRuleActions();
    // The closed menu shows the same dots whatever was chosen, since the entries are commands and
    // not a state to display.
    const auto closed = [tip](const std::optional<QString>&) -> QWidget* {
        auto* dots = new QLabel(QStringLiteral("\u22EF"));
        dots->setToolTip(tip);
        dots->setAccessibleName(tip);
        dots->setAlignment(Qt::AlignCenter);
        dots->setMinimumSize(32, 32);
        return dots;
    };
    QPointer<RegexSettings> self(this);
    auto* menu = new SelectMenu<QString>(
        closed, items, std::nullopt,
        [self, target, index, entry](const QString& choice) {
            // The menu's answer may come after the page has gone, so this is checked before any
            // command starts.
            if (!self) {
                return;
            }
            if (choice == QLatin1String("up") || choice == QLatin1String("down")) {
                // The index dates from when this row was built. moveRule() tests it again against
                // the current list before using it.
                launchDetached(moveRule(self, target, index, choice == QLatin1String("up") ? -1 : 1),
                               QStringLiteral("moving a recognition rule"));
            } else if (choice == QLatin1String("edit")) {
                launchDetached(showEditSheet(self, target, entry), QStringLiteral("recognition rule sheet"));
            } else if (choice == QLatin1String("delete")) {
                launchDetached(deleteRule(self, entry), QStringLiteral("deleting a recognition rule"));
            }
        },
        {}, row);
    menu->setObjectName(QStringLiteral("regex-rule-actions-") + entry.rule.ruleId);
    menu->setToolTip(tip);
    menu->setAccessibleName(tip);
    layout->addWidget(menu, 0, Qt::AlignVCenter);

    auto* toggle = new SettingsSwitch(row);
    toggle->setObjectName(QStringLiteral("regexRuleEnabled"));
    // Set before the signal is connected, so that showing the stored state does not count as a
    // change by the user and write it back.
    toggle->setChecked(entry.rule.enabled);
    connect(toggle, &SettingsSwitch::toggled, this, [self, entry](bool on) {
        launchDetached(toggleRule(self, entry, on), QStringLiteral("enabling a recognition rule"));
    });
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

// Opens the same sheet for adding and for editing; whether `rule` is given decides the title and
// what saveRule() later writes.
QCoro::Task<> RegexSettings::showEditSheet(QPointer<RegexSettings> self, QString target, std::optional<RegexRuleEntry> rule)
{
    if (!self) {
        co_return;
    }
    const S& s = S::current();
    DefaultModalBottomSheet::Options options;
    options.context = self;
    options.title = rule ? s.regexEditRule() : s.regexAddRule();
    options.heightFactor = 0.7;
    options.builder = [self, target, rule]() -> QWidget* {
        // The handler returns only after saveRule() has finished, so the sheet can wait for the
        // write. An exception from it travels through here to the sheet's save(), which reports
        // it.
        return new RegexRuleEditSheet(target, rule, [self, target, rule](RegexRuleEditResult result) -> QCoro::Task<> {
            co_await saveRule(self, target, rule, result);
        });
    };
    co_await DefaultModalBottomSheet::show(std::move(options));
}

QCoro::Task<> RegexSettings::saveRule(QPointer<RegexSettings> self, QString target, std::optional<RegexRuleEntry> rule,
                                      RegexRuleEditResult result)
{
    // A new rule goes to the end: with three rules loaded it gets position 3, as counting starts
    // at 0. An edited rule keeps its own position further down.
    const qint64 position = self ? self->rules(target).size() : 0;
    // An edit keeps the rule's creation time. A new rule, or an old one stored without a time,
    // gets the current local time.
    QString createTime = rule ? rule->createTime : QString();
    if (createTime.isEmpty()) {
        createTime = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    }
    // An edited rule keeps its id, and a new one gets a fresh UUID. A new rule is enabled, while
    // editing leaves that state as it was. Flags are written as 1 or 0, and the source of a
    // chapter rule is forced to content once more, whatever the sheet delivered.
    const QVariantMap row{
        {QStringLiteral("rule_id"), rule ? rule->rule.ruleId : QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("target"), target},
        {QStringLiteral("source"), target == QLatin1String("chapter") ? regexSourceContent : result.source},
        {QStringLiteral("pattern"), result.pattern},
        {QStringLiteral("groupIndex"), result.groupIndex},
        {QStringLiteral("caseSensitive"), result.caseSensitive ? 1 : 0},
        {QStringLiteral("enabled"), !rule || rule->rule.enabled ? 1 : 0},
        {QStringLiteral("sortOrder"), rule ? rule->rule.sortOrder : position},
        {QStringLiteral("createTime"), createTime},
    };
    // A failed write reaches the sheet, which stays open.
    co_await RegexOps::insertRecognitionRegexRule(row);
    // Reached only after a successful write. loadRules() reports its own failures and does not
    // throw them on, so trouble with reading back does not look to the sheet like a failed save.
    co_await loadRules(self);
}

// Changes the one column and leaves the rest of the row alone. The page is not needed for the
// write itself, so `self` is left to loadRules() to check.
QCoro::Task<> RegexSettings::toggleRule(QPointer<RegexSettings> self, RegexRuleEntry rule, bool enabled)
{
    try {
        const QVariantMap columns{{QStringLiteral("enabled"), enabled ? 1 : 0}};
        co_await RegexOps::updateRecognitionRegexRule(rule.rule.ruleId, columns);
    } catch (...) {
        regexReportFailure(std::current_exception());
    }
    // Runs after a failed write as well: the rebuilt row then shows the stored state, and the
    // switch goes back. It stands after the catch block because co_await is not allowed inside
    // one.
    co_await loadRules(self);
}

QCoro::Task<> RegexSettings::moveRule(QPointer<RegexSettings> self, QString target, int index, int delta)
{
    if (!self) {
        co_return;
    }
    // A copy to rearrange; rules_ itself changes only when the new order has been stored and read
    // back.
    QList<RegexRuleEntry> list = self->rules(target);
    const int to = index + delta;
    // The list may have become shorter since the row was built, so both places are checked. An
    // index or target outside the list ends the move without writing.
    if (index < 0 || index >= list.size() || to < 0 || to >= list.size()) {
        co_return;
    }
    // With the rules a, b, c, index 2 and delta -1, `to` is 1 and the list becomes a, c, b.
    list.move(index, to);
    // The ids of the target's whole list are passed on in their new order, not just the two that
    // changed places.
    QStringList ids;
    for (const RegexRuleEntry& entry : list) {
        ids.append(entry.rule.ruleId);
    }
    try {
        co_await RegexOps::replaceRecognitionRegexRuleOrders(ids);
    } catch (...) {
        regexReportFailure(std::current_exception());
    }
    // After a failure this puts the stored order back on the page.
    co_await loadRules(self);
}

QCoro::Task<> RegexSettings::deleteRule(QPointer<RegexSettings> self, RegexRuleEntry rule)
{
    if (!self) {
        co_return;
    }
    const S& s = S::current();
    // The rule's pattern is the text of the question, so the user sees which rule is about to go.
    const bool yes = co_await askConfirmation(self, s.regexDeleteRule(), rule.rule.pattern, s.delete_(), true);
    // The page is checked again because it may have been closed while the question was open;
    // nothing is deleted then, even if the answer was yes.
    if (!yes || !self) {
        co_return;
    }
    try {
        co_await RegexOps::deleteRecognitionRegexRule(rule.rule.ruleId);
    } catch (...) {
        regexReportFailure(std::current_exception());
    }
    // Reads the list again in either case, so a rule that could not be deleted is still shown.
    co_await loadRules(self);
}
