/*
 * Builds the Typography tab and holds the write path that both tabs share. A button press goes
 * through step(), which works out the next number, to store(), which writes the key, has the
 * reader lay out and reloads the settings mirror, in that order, so that layout and reload come
 * after the write. Numbers are counted as whole tenths in between, and turned back into text only
 * for storing and showing. The independent style has its own path, through the book style held by
 * the MainController.
 */
#include "app/user_page/read_pages/edit_style_page.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/shown_task.h"
#include "app/user_widget/settings/settings_items.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/controller_registry.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

SettingsPageController* styleSettings()
{
    return ControllerRegistry::instance().tryFind<SettingsPageController>();
}

// Turns text into tenths: "16" gives 160 and "1.2" gives 12, rounded because the product need not
// be exact in binary. Text with a unit, such as "3%", does not parse and gives the fallback.
int styleTenths(const QString& text, int fallback)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) && std::abs(value) < 1e8 ? static_cast<int>(std::lround(value * 10)) : fallback;
}

// With decimal, 5 becomes "0.5". Without it the division drops the tenths, so 165 becomes "16".
QString styleTenthsText(int tenths, bool decimal)
{
    return decimal ? QString::number(tenths / 10.0, 'f', 1) : QString::number(tenths / 10);
}

// A missing controller reads as null text, and further down as a switch that is off.
QString styleShown(const QString& key)
{
    SettingsPageController* settings = styleSettings();
    return settings ? settings->text(key) : QString();
}

bool styleOn(const QString& key)
{
    SettingsPageController* settings = styleSettings();
    return settings && settings->flag(key);
}

} // namespace

// Step, minimum and maximum are tenths, while the fallback is text in the real unit. The font size
// moves by 10, which is 1, and stops at 50, which is 5; "inline" starts from "720", moves by 20
// and stops at 100. The column gap is the only entry with a maximum, 200, and the only one without
// a message.
const QList<EditStylePage::Stepper>& EditStylePage::steppers()
{
    const S& t = S::texts();
    static const QList<Stepper> all{
        {QStringLiteral("fontSize"), QStringLiteral("16"), 10, 50, std::nullopt, false, t.fontToast()},
        {QStringLiteral("letterSpacing"), QStringLiteral("0.0"), 1, 0, std::nullopt, true, t.letterSpacingToast()},
        {QStringLiteral("spacing"), QStringLiteral("1.0"), 1, 5, std::nullopt, true, t.spacingToast()},
        {QStringLiteral("margin"), QStringLiteral("0.5"), 1, 0, std::nullopt, true, t.marginToast()},
        {QStringLiteral("textIndent"), QStringLiteral("2"), 5, 0, std::nullopt, true, t.textIndentToast()},
        {QStringLiteral("nativeColumnGap"), QStringLiteral("32"), 20, 0, 2000, false, QString()},
        {QStringLiteral("inline"), QStringLiteral("720"), 200, 1000, std::nullopt, false, t.limitToast()},
        {QStringLiteral("left"), QStringLiteral("3"), 10, 0, std::nullopt, false, t.limitToast()},
        {QStringLiteral("right"), QStringLiteral("3"), 10, 0, std::nullopt, false, t.limitToast()},
    };
    return all;
}

// Awaits the reader's layout; with no action set it simply completes.
QCoro::Task<> EditStylePage::applyStyle()
{
    if (actions_.styleApplied) {
        co_await actions_.styleApplied();
    }
}

// Key and value are taken by value because the coroutine still needs them after the caller's
// arguments are gone.
QCoro::Task<> EditStylePage::store(QString key, QString value)
{
    QPointer<EditStylePage> self(this);
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putData(key, value);
    }
    // If the page closed during the write, the layout is skipped, but the value is stored and the
    // mirror is still reloaded.
    if (self) {
        co_await applyStyle();
    }
    if (SettingsPageController* settings = styleSettings()) {
        co_await settings->initReaderData();
    }
}

QCoro::Task<> EditStylePage::step(Stepper stepper, int direction)
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        co_return;
    }
    const QString stored = co_await main->getData(stepper.key, stepper.fallback);
    // Stored text that is not a number counts as the stepper's fallback, and a fallback that
    // cannot be read counts as 0.
    const int current = styleTenths(stored, styleTenths(stepper.fallback, 0));
    int next = current + direction * stepper.step;
    // With a message the value is left as it is and not moved to the minimum: a font size of 5.5
    // would go to 45, below 50, so it stays at 5.5. Without a message it is cut: a column gap of 1
    // gives 10 - 20, and 0 is stored.
    if (next < stepper.minimum) {
        if (!stepper.minimumMessage.isEmpty()) {
            showDefaultToast(stepper.minimumMessage);
            co_return;
        }
        next = stepper.minimum;
    }
    // A column gap of 199 gives 1990 + 20 = 2010 and is cut to 2000, stored as "200".
    if (stepper.maximum && next > *stepper.maximum) {
        next = *stepper.maximum;
    }
    // Comparing the text as well lets a press at a limit tidy the stored form: "200" needs no
    // write, while "200.0" is written again as "200".
    if (next == current && stored == styleTenthsText(current, stepper.decimal)) {
        co_return;
    }
    co_await store(stepper.key, styleTenthsText(next, stepper.decimal));
}

QCoro::Task<> EditStylePage::changeUnderlineOffset(double delta)
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        co_return;
    }
    const QString key = QStringLiteral("nativeGlobalUnderlineOffset");
    const int current = styleTenths(co_await main->getData(key, QStringLiteral("0")), 0);
    // Kept between 0.0 and 4.0: from 3.8 a delta of 0.5 gives 38 + 5 = 43, cut to 40 and stored as
    // "4.0". Unlike step(), this stores even when nothing changed.
    const int next = std::clamp(current + static_cast<int>(std::lround(delta * 10)), 0, 40);
    co_await store(key, styleTenthsText(next, true));
}

QCoro::Task<> EditStylePage::setIndependentStyle(bool on)
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        co_return;
    }
    QPointer<EditStylePage> self(this);
    // A copy, so that every call after a wait still names the book that was open at the click,
    // even if setValues has run or the page is gone.
    const Values values = values_;
    if (on) {
        // The order counts: the snapshot has to be complete before it is made the active style,
        // and saveActiveBookStyle saves whichever style is active. No layout follows, as the
        // snapshot is the look already in use.
        auto snapshot = std::make_shared<BookStyleMap>(co_await main->snapshotCurrentStyles());
        main->activateBookStyle(values.bookId, values.isStreamBook, snapshot, values.styleOwner);
        co_await main->saveActiveBookStyle();
    } else {
        // Dropping the book's style can change the look, so this branch lays out again, provided
        // the page still exists.
        co_await main->clearBookStyle(values.bookId, values.isStreamBook);
        if (self) {
            co_await applyStyle();
        }
    }
    if (SettingsPageController* settings = styleSettings()) {
        co_await settings->initReaderData();
    }
}

QWidget* EditStylePage::stepperRow(const QString& title, const Stepper& stepper, const QString& suffix)
{
    // The settings mirror holds some values with their unit ("720px", "3%"), and a value
    // written by another copy may carry it too: the row shows the number and the unit once.
    QString shown = styleShown(stepper.key).trimmed();
    // The loop also removes a doubled unit: "720pxpx" becomes "720" and is shown as "720px". The
    // empty test is needed because every text ends with an empty suffix, and the loop would not
    // end.
    while (!suffix.isEmpty() && shown.endsWith(suffix)) {
        shown.chop(suffix.size());
    }
    auto* row = new NumberSettingsItem(
        QIcon(), title, shown + suffix,
        [this, stepper] { launchShown(step(stepper, 1), QStringLiteral("style step")); },
        [this, stepper] { launchShown(step(stepper, -1), QStringLiteral("style step")); });
    row->setObjectName(QStringLiteral("style-") + stepper.key);
    const int value = styleTenths(shown, styleTenths(stepper.fallback, 0));
    // Where there is a message the minus button stays on at the minimum, since the press is what
    // brings the message up.
    if (stepper.minimumMessage.isEmpty()) {
        row->decreaseButton()->setEnabled(value > stepper.minimum);
    }
    if (stepper.maximum) {
        row->increaseButton()->setEnabled(value < *stepper.maximum);
    }
    return row;
}

// Built anew from the settings mirror at every refresh; the scroll place is kept.
void EditStylePage::buildTypography()
{
    const S& t = S::texts();
    const int scrolled = typographyScroll_->verticalScrollBar()->value();
    // Returns a copy. A key that is not in steppers() gives a blank Stepper with an empty key, so
    // the names used below have to match that list exactly.
    const auto stepperOf = [](const char* key) {
        for (const Stepper& s : steppers()) {
            if (s.key == QLatin1String(key)) {
                return s;
            }
        }
        return Stepper{};
    };
    const auto selection = [this](const QString& title, const char* key, const QList<std::pair<QString, QString>>& entries) {
        QList<SelectMenuItem<QString>> items;
        for (const auto& [value, label] : entries) {
            SelectMenuItem<QString> item;
            item.title = label;
            item.value = value;
            items.append(item);
        }
        const QString k = QLatin1String(key);
        auto* row = new SelectionSettingsItem(QIcon(), title, styleShown(k), items, [this, k](QString value) {
            launchShown(store(k, value), QStringLiteral("style choice"));
        });
        row->setObjectName(QStringLiteral("style-") + k);
        return row;
    };
    // Switches are stored as the texts "true" and "false". A row built with enabled off still
    // shows its stored state.
    const auto toggle = [this](const QString& title, const char* key, bool enabled = true) {
        const QString k = QLatin1String(key);
        auto* row = new SwitchSettingsItem(QIcon(), title, styleOn(k), [this, k](bool on) {
            launchShown(store(k, on ? QStringLiteral("true") : QStringLiteral("false")), QStringLiteral("style switch"));
        }, enabled);
        row->setObjectName(QStringLiteral("style-") + k);
        return row;
    };
    const auto entry = [](const QString& title, const char* name, std::function<void()> onTap) {
        DefaultSettingsItem::Options options;
        options.title = title;
        // Wrapped so that a row whose action was not supplied can be tapped without calling an
        // empty function.
        options.onTap = [onTap = std::move(onTap)] {
            if (onTap) {
                onTap();
            }
        };
        auto* row = new DefaultSettingsItem(options);
        row->setObjectName(QLatin1String(name));
        return row;
    };

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 10, 16, 10);
    const auto group = [column](const QString& title, QList<QWidget*> rows) {
        GroupSettings::Options options;
        options.title = title;
        options.rows = std::move(rows);
        column->addWidget(new GroupSettings(options));
    };
    group({}, {entry(t.nativeTextRules(), "style-typography-text-rules", actions_.textRulesOpened)});
    if (values_.isTxtBook) {
        group({}, {entry(t.nativeTxtStyle(), "style-txt", actions_.txtStyleOpened)});
    }
    group(t.style(), {toggle(t.coverStyle(), "coverStyle")});
    QList<QWidget*> font{stepperRow(t.readFontSize(), stepperOf("fontSize")),
                         entry(t.changeFont(), "style-change-font", actions_.fontStoreOpened)};
    QList<std::pair<QString, QString>> weights{{QStringLiteral("default"), t.fontWeightDefault()}};
    // Adds "100" to "900" in hundreds after "default", each number being both the value and the
    // label.
    for (int weight = 100; weight <= 900; weight += 100) {
        weights.append({QString::number(weight), QString::number(weight)});
    }
    font.append(selection(t.nativeFontWeight(), "nativeFontWeight", weights));
    font.append(selection(t.nativeGlobalUnderline(), "nativeGlobalUnderline",
                          {{QStringLiteral("none"), t.none()},
                           {QStringLiteral("solid"), t.globalUnderlineSolid()},
                           {QStringLiteral("dashed"), t.globalUnderlineDashed()},
                           {QStringLiteral("wavy"), t.globalUnderlineWavy()}}));
    // Anything but "none" brings the offset row, an unset key included.
    if (styleShown(QStringLiteral("nativeGlobalUnderline")) != QLatin1String("none")) {
        SettingsPageController* settings = styleSettings();
        // The mirror's number is turned into tenths, 0.5 into 5, so the ends tested below are the
        // 0 and 40 that changeUnderlineOffset keeps to.
        const int offset = settings ? static_cast<int>(std::lround(settings->number(QStringLiteral("nativeGlobalUnderlineOffset")) * 10)) : 0;
        auto* row = new NumberSettingsItem(
            QIcon(), t.nativeGlobalUnderlineOffset(), styleTenthsText(offset, true),
            [this] { launchShown(changeUnderlineOffset(0.5), QStringLiteral("underline spacing")); },
            [this] { launchShown(changeUnderlineOffset(-0.5), QStringLiteral("underline spacing")); });
        row->setObjectName(QStringLiteral("style-nativeGlobalUnderlineOffset"));
        row->increaseButton()->setEnabled(offset < 40);
        row->decreaseButton()->setEnabled(offset > 0);
        font.append(row);
    }
    group(t.font(), font);
    group(t.styleParagraphSettings(),
          {stepperRow(t.readLetterSpacing(), stepperOf("letterSpacing")), stepperRow(t.readSpacing(), stepperOf("spacing")),
           stepperRow(t.readMargin(), stepperOf("margin")), stepperRow(t.textIndent(), stepperOf("textIndent"))});
    // Built in either flow mode, but greyed out when the pages scroll.
    auto* bottomAlign = toggle(t.nativeBottomAlign(), "nativeBottomAlign",
                               styleShown(QStringLiteral("flowMode")) != QLatin1String("scrolled"));
    bottomAlign->setToolTip(t.nativeBottomAlignHint());
    group(t.stylePageLayoutSettings(),
          {selection(t.writingModeTitle(), "writingMode",
                     {{QStringLiteral("original"), t.writingModeOriginal()},
                      {QStringLiteral("horizontal"), t.writingModeHorizontal()},
                      {QStringLiteral("vertical"), t.writingModeVertical()}}),
           toggle(t.nativeSingleColumnLandscape(), "nativeSingleColumnLandscape"),
           stepperRow(t.nativeColumnGap(), stepperOf("nativeColumnGap")),
           stepperRow(t.maxInlineSize(), stepperOf("inline"), QStringLiteral("px")), bottomAlign});
    group(t.styleTextProcessingSettings(),
          {selection(t.chineseConversion(), "chineseConversion",
                     {{QStringLiteral("original"), t.conversionOriginal()},
                      {QStringLiteral("traditional"), t.conversionTraditional()},
                      {QStringLiteral("simplified"), t.conversionSimplified()}}),
           toggle(t.nativeRemoveBlankLines(), "nativeRemoveBlankLines"),
           toggle(t.nativeReflowParagraphs(), "nativeReflowParagraphs")});
    // The paddings, with the side margins in their body group.
    padding_ = new NativeReaderPaddingSettings(values_.padding,
                                               {stepperRow(t.leftPadding(), stepperOf("left"), QStringLiteral("%")),
                                                stepperRow(t.rightPadding(), stepperOf("right"), QStringLiteral("%"))},
                                               actions_.paddingStepped, actions_.paddingToggled);
    // A new padding widget is made at every build and the former one goes with the old tree, so a
    // pointer from paddingSettings() should not be kept across a refresh.
    column->addWidget(padding_);
    column->addStretch(1);
    // The old rows may be inside their own click handler: they go once it is over.
    if (QWidget* old = typographyScroll_->takeWidget()) {
        // takeWidget gives up ownership of the old tree, which therefore has to be deleted here.
        old->hide();
        old->deleteLater();
    }
    typographyScroll_->setWidget(content);
    typography_ = content;
    // The size is settled before the scroll value is set, because the bar cuts the value to its
    // current range.
    content->adjustSize();
    typographyScroll_->verticalScrollBar()->setValue(scrolled);
}
