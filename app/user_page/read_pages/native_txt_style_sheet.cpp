/*
 * Builds the rows for heading size, centring and weight and sends each change along one path. A
 * click starts `save`, which writes the value through MainController, has the settings controller
 * read its data again and then awaits the refresh callback. The sheet keeps no copy of the values:
 * `rebuild` reads them from the settings controller, whose `changed` signal runs it again.
 */
#include "app/user_page/read_pages/native_txt_style_sheet.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/shown_task.h"
#include "app/user_widget/settings/settings_items.h"
#include "platform/controller_registry.h"

#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int txtTitleMinimum = 50;
constexpr int txtTitleMaximum = 300;

SettingsPageController* txtSettings()
{
    return ControllerRegistry::instance().tryFind<SettingsPageController>();
}

// The scale in percent, or 150 when there is no settings controller or its text is not a whole
// number. The value is not clamped here.
int txtTitleScale()
{
    bool ok = false;
    const int shown = txtSettings() ? txtSettings()->nativeTxtTitleScale().toInt(&ok) : 0;
    return ok ? shown : 150;
}

} // namespace

NativeTxtStyleSheet::NativeTxtStyleSheet(std::function<QCoro::Task<>()> onRefreshStyle, QWidget* parent)
    : QWidget(parent), onRefreshStyle_(std::move(onRefreshStyle))
{
    setObjectName(QStringLiteral("nativeTxtStyleSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    if (SettingsPageController* settings = txtSettings()) {
        connect(settings, &SettingsPageController::changed, this, &NativeTxtStyleSheet::rebuild);
    }
    rebuild();
}

QCoro::Task<> NativeTxtStyleSheet::save(QString key, QString value)
{
    // The sheet can be destroyed while the store or the reload is awaited, so the callback, a
    // member, is touched only after this pointer is checked.
    QPointer<NativeTxtStyleSheet> self(this);
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putData(key, value);
    }
    if (SettingsPageController* settings = txtSettings()) {
        co_await settings->initReaderData();
    }
    if (self && onRefreshStyle_) {
        co_await onRefreshStyle_();
    }
}

QCoro::Task<> NativeTxtStyleSheet::stepSize(int delta)
{
    // Steps from the scale in the settings: 295 + 10 gives 305 and is held to 300, and a stored
    // 400 comes down to 300 on the first step back.
    const int next = std::clamp(txtTitleScale() + delta, txtTitleMinimum, txtTitleMaximum);
    co_await save(QStringLiteral("nativeTxtTitleScale"), QString::number(next));
}

void NativeTxtStyleSheet::rebuild()
{
    const S& t = S::texts();
    SettingsPageController* settings = txtSettings();
    // The old rows may be inside their own click handler: they go once it is over.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* rows = new QVBoxLayout(content_);
    rows->setContentsMargins(0, 0, 0, 0);
    const int scale = txtTitleScale();
    size_ = new NumberSettingsItem(
        QIcon(), t.nativeTxtTitleSize(), QString::number(scale) + QLatin1Char('%'),
        [this] { launchShown(stepSize(10), QStringLiteral("heading size")); },
        [this] { launchShown(stepSize(-10), QStringLiteral("heading size")); });
    size_->increaseButton()->setEnabled(scale < txtTitleMaximum);
    size_->decreaseButton()->setEnabled(scale > txtTitleMinimum);
    // The row keeps the inner lambda after this call returns, so the key is captured by value.
    // Without a settings controller the switch starts off.
    const auto toggle = [this, settings](const QString& title, const QString& key) {
        return new SwitchSettingsItem(QIcon(), title, settings && settings->flag(key), [this, key](bool on) {
            launchShown(save(key, on ? QStringLiteral("true") : QStringLiteral("false")), QStringLiteral("heading style"));
        });
    };
    centred_ = toggle(t.nativeTxtTitleCentered(), QStringLiteral("nativeTxtTitleCentered"));
    bold_ = toggle(t.nativeTxtTitleBold(), QStringLiteral("nativeTxtTitleBold"));
    GroupSettings::Options group;
    group.rows = {size_, centred_, bold_};
    rows->addWidget(new GroupSettings(group));
    layout()->addWidget(content_);
}
