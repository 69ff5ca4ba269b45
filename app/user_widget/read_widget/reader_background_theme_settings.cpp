/*
 * Lets the reader's theme be chosen, stored and edited. The constructor builds the rows disabled
 * and starts load, which fills the boxes from the Themes table and the stored keys, then enables
 * them. A user's choice goes through store, which writes it and calls apply_ if effectiveTheme has
 * changed; the editor goes through fillEditor and saveTheme, which writes the row and loads
 * everything again. values_, rows_ and applied_ are the state these steps share. The database and
 * settings work runs in coroutines that may outlast the widget, so they hold it by QPointer and
 * test it after each wait.
 */
#include "app/user_widget/read_widget/reader_background_theme_settings.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/main_controller.h"
#include "app/service/shown_task.h"
#include "app/user_widget/read_widget/reader_page_texture_preview.h"
#include "app/user_widget/read_widget/reader_page_texture_settings.h"
#include "platform/controller_registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The default themes, kept whatever the table holds.
const char* const kDefaultThemes[] = {"orange", "white", "grey"};

bool isDefaultTheme(const QString& id)
{
    return std::any_of(std::begin(kDefaultThemes), std::end(kDefaultThemes), [&](const char* name) { return id == QLatin1String(name); });
}

// Returns the label, since showRows must hide it together with its control.
QWidget* labelled(QFormLayout* form, const QString& text, QWidget* control)
{
    auto* label = new QLabel(text);
    form->addRow(label, control);
    return label;
}

} // namespace

ReaderBackgroundThemeSettings::ReaderBackgroundThemeSettings(Keys keys, Brightness brightness, Apply apply, QWidget* parent)
    : QWidget(parent),
      keys_(std::move(keys)),
      brightness_(brightness),
      apply_(std::move(apply)),
      followSystem_(new QCheckBox),
      theme_(new QComboBox),
      day_(new QComboBox),
      night_(new QComboBox),
      edit_(new QToolButton)
{
    setObjectName(QStringLiteral("readerBackgroundThemeSettings"));
    const S& texts = S::texts();
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    labelled(form, texts.followSystem(), followSystem_);
    themeRow_ = labelled(form, texts.readThemeColor(), theme_);
    dayRow_ = labelled(form, texts.appThemeLight(), day_);
    nightRow_ = labelled(form, texts.appThemeDark(), night_);
    edit_->setText(texts.themeEdit());
    edit_->setToolTip(texts.themeEdit());
    edit_->setObjectName(QStringLiteral("readerThemeEdit"));
    form->addRow(QString(), edit_);
    const QPointer<ReaderBackgroundThemeSettings> self(this);
    connect(edit_, &QToolButton::clicked, this, [this] { openEditor(); });
    // toggled also fires when code sets the box, so load has to block the signal; activated, used
    // for the combo boxes below, fires only for the user's own choice.
    connect(followSystem_, &QCheckBox::toggled, this, [this, self](bool on) {
        showRows();
        launchShown(store(self, keys_.autoSwitch, on ? QStringLiteral("true") : QStringLiteral("false")),
                    QStringLiteral("reader theme"));
    });
    // Each box is paired with the member of Keys it writes, so one handler serves all three: a
    // choice in day_ goes to keys_.day.
    for (auto [box, key] : {std::pair{theme_, &Keys::theme}, std::pair{day_, &Keys::day}, std::pair{night_, &Keys::night}}) {
        connect(box, &QComboBox::activated, this, [this, self, box, key](int index) {
            if (index >= 0) {
                launchShown(store(self, keys_.*key, box->itemData(index).toString()), QStringLiteral("reader theme"));
            }
        });
    }
    // Nothing can be chosen, and so nothing stored, until load has put the stored choices on show.
    setEnabled(false);
    launchShown(load(self), QStringLiteral("reader theme"));
}

QCoro::Task<> ReaderBackgroundThemeSettings::load(QPointer<ReaderBackgroundThemeSettings> self)
{
    // The controller may go while the themes are read (a closing window, a test's end).
    QPointer<MainController> main(ControllerRegistry::instance().tryFind<MainController>());
    if (!main || !self) {
        co_return;
    }
    // Copied, so that the later reads need not reach into a widget that may be gone by then.
    const Keys keys = self->keys_;
    const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryAllThemes();
    if (!main || !self) {
        co_return;
    }
    const QString theme = co_await main->getData(keys.theme, QStringLiteral("orange"));
    if (!main || !self) {
        co_return;
    }
    const QString autoSwitch = co_await main->getData(keys.autoSwitch, QStringLiteral("false"));
    if (!main || !self) {
        co_return;
    }
    const QString day = co_await main->getData(keys.day, QString());
    if (!main || !self) {
        co_return;
    }
    const QString night = co_await main->getData(keys.night, QString());
    // The last read is done and the controller is no longer needed, so only the widget is tested.
    if (!self) {
        co_return;
    }
    QList<std::pair<QString, QString>> themes; // id, shown name
    self->values_.clear();
    self->rows_.clear();
    // The default themes come first and have their own id as value, so the boxes are never left
    // empty, even when the table has no rows.
    for (const char* id : kDefaultThemes) {
        themes.append({QString::fromLatin1(id), QString::fromLatin1(id)});
        self->values_.insert(QString::fromLatin1(id), QString::fromLatin1(id));
    }
    for (const SqlRow& row : rows) {
        const QString id = row.value(QStringLiteral("uniqueId")).toString();
        if (id.isEmpty()) {
            continue;
        }
        // A row with a default theme's id replaces the value set above. Such a theme becomes
        // editable through rows_ but, being listed already, gets no second entry below.
        self->values_.insert(id, ReaderThemeService::themeParamForData(row));
        self->rows_.insert(id, row);
        if (!isDefaultTheme(id)) {
            themes.append({id, QLatin1Char('#') + row.value(QStringLiteral("bgColor")).toString()});
        }
    }
    for (QComboBox* box : {self->theme_, self->day_, self->night_}) {
        const QSignalBlocker quiet(box);
        box->clear();
        for (const auto& [id, name] : themes) {
            box->addItem(name, id);
        }
    }
    const auto choose = [](QComboBox* box, const QString& id) {
        const QSignalBlocker quiet(box);
        // findData gives -1 for an id that is not listed, which becomes 0: the first entry,
        // "orange", is shown. The stored choice is left as it is.
        box->setCurrentIndex(std::max(0, box->findData(id)));
    };
    choose(self->theme_, theme);
    // A day or night theme that was never chosen shows the single theme instead.
    choose(self->day_, day.isEmpty() ? theme : day);
    choose(self->night_, night.isEmpty() ? theme : night);
    {
        // Without the blocker, showing the stored state would run the toggled handler and store it
        // again.
        const QSignalBlocker quiet(self->followSystem_);
        self->followSystem_->setChecked(autoSwitch == QLatin1String("true"));
    }
    self->showRows();
    // Only a theme with a row of its own can be edited; a default theme without one leaves the
    // button off.
    self->edit_->setEnabled(self->rows_.contains(self->effectiveTheme()));
    // The theme found at loading counts as applied, so apply_ first runs when a later choice leads
    // to a different one.
    self->applied_ = self->effectiveTheme();
    self->loaded_ = true;
    self->setEnabled(true);
}

// Key and value are taken by value because the coroutine still needs them after the caller's
// strings are gone.
QCoro::Task<> ReaderBackgroundThemeSettings::store(QPointer<ReaderBackgroundThemeSettings> self, QString key, QString value)
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main || !self) {
        co_return;
    }
    co_await main->putData(key, value);
    if (!self) {
        co_return;
    }
    // Read after the wait, so it reflects what the boxes show now, including a choice made in the
    // meantime.
    const QString now = self->effectiveTheme();
    self->edit_->setEnabled(self->rows_.contains(now));
    // Not every stored choice changes the theme in force: picking a night theme while brightness_
    // is light is stored, but apply_ is not called.
    if (self->applied_ != now) {
        self->applied_ = now;
        if (self->apply_) {
            self->apply_(now, self->valueOf(now));
        }
    }
}

void ReaderBackgroundThemeSettings::showRows()
{
    const bool follow = followSystem_->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(theme_), themeRow_}) {
        w->setVisible(!follow);
    }
    for (QWidget* w : {static_cast<QWidget*>(day_), dayRow_, static_cast<QWidget*>(night_), nightRow_}) {
        w->setVisible(follow);
    }
}

// Goes by the controls and not by the stored keys; while the boxes are still empty the result is
// an empty string.
QString ReaderBackgroundThemeSettings::effectiveTheme() const
{
    if (!followSystem_->isChecked()) {
        return theme_->currentData().toString();
    }
    return (brightness_ == Brightness::dark ? night_ : day_)->currentData().toString();
}

QString ReaderBackgroundThemeSettings::valueOf(const QString& themeId) const
{
    // An id without an entry stands for itself.
    return values_.value(themeId, themeId);
}

// Needs no widget: the service works from the stored choices. Without a main controller both
// strings come back empty.
QCoro::Task<ReaderBackgroundThemeSettings::Theme> ReaderBackgroundThemeSettings::resolve(const Keys& keys, Brightness brightness)
{
    Theme theme;
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        co_return theme;
    }
    const ReaderThemeResolution resolved = co_await ReaderThemeService::resolveCurrentTheme(*main, brightness, keys);
    theme.id = resolved.uniqueId;
    theme.value = resolved.themeParam;
    co_return theme;
}

QDialog* ReaderBackgroundThemeSettings::openEditor()
{
    const QString id = effectiveTheme();
    // Saving needs the theme's row, so without one no sheet is opened and the caller gets null.
    if (!rows_.contains(id)) {
        return nullptr;
    }
    auto* sheet = new QDialog(window());
    sheet->setObjectName(QStringLiteral("readerThemeEditor"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(S::texts().themeEdit());
    // The layout installs itself on the sheet; fillEditor relies on it being there and being a
    // QVBoxLayout.
    new QVBoxLayout(sheet);
    const QVariantMap& row = rows_.value(id);
    fillEditor(sheet, id, readerPageTextureFromValue(row.value(QStringLiteral("pageTexture")).toString()));
    sheet->open();
    return sheet;
}

void ReaderBackgroundThemeSettings::fillEditor(QDialog* sheet, const QString& id, ReaderPageTexture texture)
{
    // The sheet holds the editing texture only; each choice builds its rows again.
    auto* layout = static_cast<QVBoxLayout*>(sheet->layout());
    // takeAt hands over the item, which must be deleted here, but not its widget. The widgets go
    // by deleteLater because a rebuild starts inside a callback of the texture settings being
    // replaced, which must outlive that call.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->deleteLater();
        }
        delete item;
    }
    const QString bgColor = rows_.value(id).value(QStringLiteral("bgColor")).toString();
    // A colour that cannot be parsed is previewed as white.
    const QColor background = QColor(QLatin1Char('#') + bgColor).isValid() ? QColor(QLatin1Char('#') + bgColor) : QColor(Qt::white);
    // Dark text on a light background and the reverse: white has a luminance of 1, above 0.5, and
    // gets the dark 222222.
    const QColor text = ReaderThemeService::relativeLuminance(background) > 0.5 ? QColor(0xFF222222) : QColor(0xFFCCCCCC);
    const QPointer<QDialog> guard(sheet);
    layout->addWidget(new ReaderPageTextureSettings(texture, [this, guard, id](ReaderPageTexture chosen) {
        if (guard) {
            fillEditor(guard, id, chosen);
        }
    }));
    layout->addWidget(new ReaderPageTexturePreview(texture, background, text));
    auto* save = new QPushButton(S::texts().save());
    save->setObjectName(QStringLiteral("readerThemeSave"));
    const QPointer<ReaderBackgroundThemeSettings> self(this);
    // The button keeps the texture this build of the sheet shows. Another choice rebuilds the
    // sheet with a new button, so saving takes the latest one. The id is captured too, so the save
    // goes to the theme the sheet was opened for.
    connect(save, &QPushButton::clicked, sheet, [self, guard, id, texture] {
        if (self) {
            launchShown(saveTheme(self, id, texture), QStringLiteral("reader theme"));
        }
        if (guard) {
            guard->accept();
        }
    });
    layout->addWidget(save);
    layout->addStretch(1);
}

// Writes the theme's row with the new texture and its other values carried over, then loads again
// so that rows_ and values_ match the table.
QCoro::Task<> ReaderBackgroundThemeSettings::saveTheme(QPointer<ReaderBackgroundThemeSettings> self, QString id,
                                                       ReaderPageTexture texture)
{
    if (!self || !self->rows_.contains(id)) {
        co_return;
    }
    const QVariantMap row = self->rows_.value(id);
    const QString bgColor = row.value(QStringLiteral("bgColor")).toString();
    QString fontColor = row.value(QStringLiteral("fontColor")).toString();
    // A custom text colour is kept. Anything else is derived afresh from the background, and the
    // word names the background's side: a luminance of 0.8 gives "light", 0.2 gives "dark".
    if (!ReaderThemeService::isCustomTextColor(fontColor)) {
        const QColor background(QLatin1Char('#') + bgColor);
        fontColor = ReaderThemeService::relativeLuminance(background) > 0.5 ? QStringLiteral("light") : QStringLiteral("dark");
    }
    const QVariant opacity = row.value(QStringLiteral("fontOpacity"));
    // A row without an opacity is written back with "100".
    const QString fontOpacity = opacity.isNull() ? QStringLiteral("100") : opacity.toString();
    const QString textureName = enumName(readerPageTextureNames, texture);
    const std::optional<QString> keepImage;
    co_await DatabaseControllerLocalLibraryOperations::updateThemes(id, bgColor, fontColor, fontOpacity, keepImage,
                                                                    textureName);
    if (!self) {
        co_return;
    }
    co_await load(self);
    if (!self) {
        co_return;
    }
    // The reader takes the texture with the theme: apply it again even when its id stays.
    const QString now = self->effectiveTheme();
    // load has already set applied_ to this theme, so a comparison as in store would find no
    // change. The call is made directly, and only if the edited theme is the one in force after
    // loading.
    if (now == id && self->apply_) {
        self->apply_(now, self->valueOf(now));
    }
}
