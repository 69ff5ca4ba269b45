#include "app/user_page/read_pages/edit_style_page.h"

#include "app/generated/l10n.h"
#include "app/main_controller.h"
#include "app/service/shown_task.h"
#include "app/user_widget/settings/settings_items.h"
#include "platform/controller_registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

EditStylePage::EditStylePage(QString tag, Values values, Actions actions, QWidget* parent)
    : QWidget(parent), tag_(std::move(tag)), values_(std::move(values)), actions_(std::move(actions))
{
    setObjectName(QStringLiteral("editStylePage"));
    const S& texts = S::texts();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Each tab scrolls on its own, so each keeps its place while the other is shown.
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("style-tabs"));
    auto* scroll = new QScrollArea(tabs_);
    scroll->setObjectName(QStringLiteral("nativeStyleAppearance"));
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    form_ = new QFormLayout(content);
    form_->setContentsMargins(16, 10, 16, 10);
    scroll->setWidget(content);
    tabs_->addTab(scroll, texts.nativeStyleAppearance());
    typographyScroll_ = new QScrollArea(tabs_);
    typographyScroll_->setObjectName(QStringLiteral("nativeStyleTypography"));
    typographyScroll_->setWidgetResizable(true);
    tabs_->addTab(typographyScroll_, texts.nativeStyleTypography());
    column->addWidget(tabs_);

    auto* independent = new SwitchSettingsItem(QIcon(), texts.independentStyle(), false, [this](bool on) {
        launchShown(setIndependentStyle(on), QStringLiteral("independent style"));
    });
    independent_ = independent->toggle();
    independent_->setObjectName(QStringLiteral("style-independent"));
    form_->addRow(independent);
    auto* appearanceHost = new QWidget(content);
    appearanceColumn_ = new QVBoxLayout(appearanceHost);
    appearanceColumn_->setContentsMargins(0, 0, 0, 0);
    form_->addRow(appearanceHost);

    theme_ = addChoice(texts.readThemeColor(),
                       {{texts.orange(), QStringLiteral("orange")}, {texts.grey(), QStringLiteral("grey")},
                        {texts.white(), QStringLiteral("white")}},
                       "style-theme", [this](const QString& theme) {
                           launchShown(storeThenRun(QStringLiteral("readTheme"), theme, actions_.themeChanged),
                                       QStringLiteral("reader theme"));
                       });
    flowMode_ = addChoice(texts.flowMode(),
                          {{texts.paginated(), QStringLiteral("paginated")}, {texts.scrolled(), QStringLiteral("scrolled")}},
                          "style-flow-mode", [this](const QString& mode) {
                              launchShown(storeThenRun(QStringLiteral("flowMode"), mode, {}, actions_.flowModeChanged),
                                          QStringLiteral("reader flow mode"));
                          });
    pageAnimation_ = addChoice(texts.pageAnimation(),
                               {{texts.pageTurnNone(), QStringLiteral("none")}, {texts.pageTurnSlide(), QStringLiteral("slide")},
                                {texts.pageTurnCover(), QStringLiteral("cover")}, {texts.simulatedPage(), QStringLiteral("simulated")}},
                               "style-page-animation", [this](const QString& mode) {
                                   if (actions_.pageAnimationChosen) {
                                       actions_.pageAnimationChosen(mode);
                                   }
                               });
    tapToTurn_ = new QCheckBox(content);
    tapToTurn_->setObjectName(QStringLiteral("style-tap-to-turn"));
    form_->addRow(texts.tapToTurnPage(), tapToTurn_);
    connect(tapToTurn_, &QCheckBox::toggled, this, [this](bool on) {
        if (actions_.tapToTurnSwitched) {
            actions_.tapToTurnSwitched(on);
        }
    });
    const QList<std::pair<QString, QString>> barModes{{texts.infoBarAlwaysOn(), QStringLiteral("true")},
                                                      {texts.infoBarAlwaysOff(), QStringLiteral("false")},
                                                      {texts.infoBarFollowMenu(), QStringLiteral("followMenu")}};
    topBar_ = addChoice(texts.novelTopInfoBar(), barModes, "style-top-info-bar", [this](const QString& mode) {
        if (actions_.topBarModeChosen) {
            actions_.topBarModeChosen(mode);
        }
    });
    bottomBar_ = addChoice(texts.novelBottomInfoBar(), barModes, "style-bottom-info-bar", [this](const QString& mode) {
        if (actions_.bottomBarModeChosen) {
            actions_.bottomBarModeChosen(mode);
        }
    });
    auto* background = new QWidget(content);
    auto* buttons = new QHBoxLayout(background);
    buttons->setContentsMargins(0, 0, 0, 0);
    pickBackground_ = new QPushButton(texts.selectImage(), background);
    pickBackground_->setObjectName(QStringLiteral("style-pick-background"));
    removeBackground_ = new QPushButton(texts.clearBackgroundImage(), background);
    removeBackground_->setObjectName(QStringLiteral("style-remove-background"));
    buttons->addWidget(pickBackground_);
    buttons->addWidget(removeBackground_);
    buttons->addStretch(1);
    form_->addRow(texts.backgroundImage(), background);
    connect(pickBackground_, &QPushButton::clicked, this, [this] {
        if (actions_.backgroundPicked) {
            actions_.backgroundPicked();
        }
    });
    connect(removeBackground_, &QPushButton::clicked, this, [this] {
        if (actions_.backgroundRemoved) {
            actions_.backgroundRemoved();
        }
    });
    padding_ = new NativeReaderPaddingSettings(values_.padding, {}, actions_.paddingStepped, actions_.paddingToggled, content);
    form_->addRow(padding_);
    addEntryRows();
    refresh();
}

// The rows that open the text rules and the style presets, each in a sheet of its own.
void EditStylePage::addEntryRows()
{
    const S& texts = S::texts();
    const auto entry = [this](const QString& text, const char* name, const std::function<void()>& opened) {
        auto* button = new QPushButton(text);
        button->setObjectName(QLatin1String(name));
        form_->addRow(button);
        connect(button, &QPushButton::clicked, this, [opened] {
            if (opened) {
                opened();
            }
        });
        return button;
    };
    textRules_ = entry(texts.nativeTextRules(), "style-text-rules", actions_.textRulesOpened);
    stylePresets_ = entry(texts.stylePresets(), "style-presets", actions_.stylePresetsOpened);
}

void EditStylePage::setValues(Values values)
{
    values_ = std::move(values);
    refresh();
}

QCoro::Task<> EditStylePage::storeThenRun(QString key, QString value, std::function<QCoro::Task<>()> awaited,
                                          std::function<void()> started)
{
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putData(key, value);
    }
    if (started) {
        started();
    }
    if (awaited) {
        co_await awaited();
    }
}

QComboBox* EditStylePage::addChoice(const QString& label, const QList<std::pair<QString, QString>>& entries,
                                    const char* name, std::function<void(const QString&)> chosen)
{
    auto* box = new QComboBox;
    box->setObjectName(QLatin1String(name));
    for (const auto& [shown, stored] : entries) {
        box->addItem(shown, stored);
    }
    form_->addRow(label, box);
    connect(box, &QComboBox::activated, this, [box, chosen = std::move(chosen)](int index) {
        if (index >= 0) {
            chosen(box->itemData(index).toString());
        }
    });
    return box;
}

void EditStylePage::refresh()
{
    ++refreshes_;
    const auto select = [](QComboBox* box, const QString& value) {
        const QSignalBlocker quiet(box);
        box->setCurrentIndex(box->findData(value));
    };
    select(theme_, values_.readTheme);
    select(flowMode_, values_.flowMode);
    // The old web view's animation is the slide.
    select(pageAnimation_, values_.pageAnimMode == QLatin1String("webview") ? QStringLiteral("slide") : values_.pageAnimMode);
    select(topBar_, values_.showTopInfoBar);
    select(bottomBar_, values_.showBottomInfoBar);
    {
        const QSignalBlocker quiet(tapToTurn_);
        tapToTurn_->setChecked(values_.tapToTurnPage);
    }
    removeBackground_->setEnabled(values_.hasBackgroundImage);
    padding_->setPadding(values_.padding);
    {
        const QSignalBlocker quiet(independent_);
        auto* main = ControllerRegistry::instance().tryFind<MainController>();
        independent_->setChecked(main && main->activeBookStyle() != nullptr);
    }
    buildAppearance();
    buildTypography();
}
