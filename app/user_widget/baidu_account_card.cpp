/*
 * Builds a settings-style group with an account's avatar, name and uid, plus an optional row to
 * authorize again. The constructor fills all the text at once from the CloudMount, then starts a
 * detached download if the mount has an avatar address. That coroutine holds only a QPointer to
 * the avatar widget, so the card may be destroyed while the request runs. Until a picture arrives,
 * and after a failure, the avatar paints its tinted fallback.
 */
#include "app/user_widget/baidu_account_card.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/service/network_tools.h"
#include "app/ui/connection_form_icons.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/settings_items.h"
#include "platform/background_task.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int accountAvatarSize = 44;
// An avatar is a small picture; a larger answer is not one.
constexpr qint64 accountAvatarMaxBytes = 2 * 1024 * 1024;

// The picture clipped to a circle, else the fallback: a tinted circle around a profile mark.
class AccountAvatar : public QWidget {
public:
    explicit AccountAvatar(QColor tint, QWidget* parent = nullptr) : QWidget(parent), tint_(tint)
    {
        setObjectName(QStringLiteral("accountAvatar"));
        setFixedSize(accountAvatarSize, accountAvatarSize);
    }
    // A null picture is allowed: paintEvent() then draws the fallback again.
    void setPicture(QImage picture)
    {
        picture_ = std::move(picture);
        update();
    }
    bool hasPicture() const { return !picture_.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(QRectF(rect()));
        if (!picture_.isNull()) {
            painter.setClipPath(circle);
            // Scaled in device pixels until it covers the square, then cut from the middle. At a
            // ratio of 2 the square is 88 device pixels: a 200x100 picture becomes 176x88, and the
            // source starts at x = (176 - 88) / 2 = 44, y = 0.
            const QImage scaled = picture_.scaled(size() * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding,
                                                  Qt::SmoothTransformation);
            const QRectF source((scaled.width() - width() * devicePixelRatioF()) / 2,
                                (scaled.height() - height() * devicePixelRatioF()) / 2, width() * devicePixelRatioF(),
                                height() * devicePixelRatioF());
            painter.drawImage(QRectF(rect()), scaled, source);
            return;
        }
        QColor fill = tint_;
        fill.setAlphaF(0.16);
        painter.fillPath(circle, fill);
        const QIcon mark = connectionIcon(ConnectionIcon::person, 24);
        mark.paint(&painter, QRect((width() - 24) / 2, (height() - 24) / 2, 24, 24));
    }

private:
    QColor tint_;
    QImage picture_;
};

// Both parameters are taken by value, because the coroutine frame must own them after the
// constructor that launched it has returned.
QCoro::Task<> loadAccountAvatar(QPointer<AccountAvatar> avatar, QString address)
{
    // Only web pictures: a synced address must not read local files.
    const QUrl url(address);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        co_return;
    }
    HttpRequestPolicy policy;
    policy.maxBodyBytes = accountAvatarMaxBytes;
    policy.timeout = std::chrono::seconds(30);
    try {
        const HttpResponse response = co_await NetworkTools::getRequest(address, {}, policy);
        // The widget may have gone during the await, in which case the QPointer is null. An answer
        // outside 200 to 299 leaves the fallback, even if its body holds an image.
        if (!avatar || response.statusCode < 200 || response.statusCode >= 300) {
            co_return;
        }
        QImage picture;
        // loadFromData() returns false for bytes that no image reader can decode, so such a body
        // never replaces the fallback.
        if (picture.loadFromData(response.body) && avatar) {
            avatar->setPicture(std::move(picture));
        }
    } catch (...) {
        // The fallback stays.
    }
}

} // namespace

BaiduAccountCard::BaiduAccountCard(const CloudMount& mount, std::function<void()> onReauthorize, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("BaiduAccountCard"));
    const S& s = S::current();
    const ColorScheme theme = DesktopTheme::of(this);
    const QString muted = DesktopTheme::css(theme.role(QStringLiteral("onSurfaceVariant")));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* accountRow = new QWidget;
    accountRow->setObjectName(QStringLiteral("accountCardBox"));
    auto* row = new QHBoxLayout(accountRow);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    auto* avatar = new AccountAvatar(theme.role(QStringLiteral("primary")));
    // Kept as a plain QWidget because AccountAvatar is local to this source file and the header
    // cannot name it.
    avatar_ = avatar;
    row->addWidget(avatar);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    name_ = new QLabel;
    name_->setObjectName(QStringLiteral("accountDisplayName"));
    QFont semi = name_->font();
    semi.setWeight(QFont::DemiBold);
    name_->setFont(semi);
    // Without this QLabel guesses the format, and a name that looks like markup would be rendered
    // as rich text.
    name_->setTextFormat(Qt::PlainText);
    uid_ = new QLabel;
    uid_->setObjectName(QStringLiteral("accountProviderUid"));
    uid_->setTextFormat(Qt::PlainText);
    uid_->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
    for (QLabel* label : {name_, uid_}) {
        // With an ignored width a long name or uid does not widen the card; the labels take
        // whatever the row's stretch leaves them.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(label);
    }
    name_->setText(displayName(mount));
    uid_->setText(s.baiduNetdiskProviderUid() + QStringLiteral(": ") + mount.providerUid);
    row->addLayout(texts, 1);

    // A settings group like the sheet's others: the account at its own height, then
    // "Authorize again" at a row's full height under a divider.
    GroupSettings::Options group;
    group.title = s.baiduNetdiskAccountInfo();
    group.rows.append(new FullWidthSettingsItem(accountRow, true));
    // An empty function adds no row, and reauthorize_ then stays null.
    if (onReauthorize) {
        DefaultSettingsItem::Options options;
        options.icon = settingsIcon(SettingsIcon::refresh);
        options.title = s.cloudDriveReauthorize();
        options.onTap = std::move(onReauthorize);
        auto* again = new DefaultSettingsItem(options);
        again->setObjectName(QStringLiteral("accountReauthorize"));
        reauthorize_ = again;
        group.rows.append(again);
    }
    column->addWidget(new GroupSettings(group));
    if (!mount.accountAvatarUrl.isEmpty()) {
        launchDetached(loadAccountAvatar(QPointer<AccountAvatar>(avatar), mount.accountAvatarUrl),
                       QStringLiteral("account avatar"));
    }
}

QString BaiduAccountCard::displayName(const CloudMount& mount)
{
    if (!mount.accountDisplay.isEmpty()) {
        return mount.accountDisplay;
    }
    // Only these two types have a name of their own here; any other type without an account name
    // gets the Baidu one.
    if (mount.type == QLatin1String("onedrive") || mount.type == QLatin1String("dropbox")) {
        return CloudMountController::internationalDriveName(mount.type);
    }
    return S::current().baiduNetdiskProviderName();
}

QString BaiduAccountCard::shownName() const
{
    return name_->text();
}

QString BaiduAccountCard::shownUid() const
{
    return uid_->text();
}

bool BaiduAccountCard::showsAvatarPicture() const
{
    // The cast holds because the constructor is the only place that sets avatar_, and it stores an
    // AccountAvatar.
    return static_cast<AccountAvatar*>(avatar_)->hasPicture();
}
