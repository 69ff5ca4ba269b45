/*
 * Edits one reading theme in a working copy and writes it to the database only on Save. It runs in
 * one of two modes, told apart by `panel_`: with a ReadPageController it offers text, image and
 * texture rows, and with a panel host it offers background and texture only and reports through
 * the host's callbacks. Each accepted edit changes `working_` and calls `rebuild`, which makes all
 * rows anew from it. Save and Delete write the row, bring the reader's theme in line, refresh the
 * list of themes and call `closed_` last. They work on local copies, since the editor may be
 * destroyed during an await.
 */
#include "app/user_page/read_pages/reader_theme_editor.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/reader_theme_service.h"
#include "app/service/shown_task.h"
#include "app/user_widget/app_theme_color_picker.h"
#include "app/user_widget/read_widget/reader_page_color_picker.h"
#include "app/user_widget/read_widget/reader_page_texture_preview.h"
#include "app/user_widget/read_widget/reader_page_texture_settings.h"
#include "app/user_widget/settings/settings_items.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/controller_registry.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using ThemeOps = DatabaseControllerLocalLibraryOperations;

// Two digits for each channel, padded with zeros, no "#" and no alpha: red 255, green 10, blue 0
// gives "FF0A00".
QString themeHex(const QColor& colour)
{
    return QStringLiteral("%1%2%3")
        .arg(colour.red(), 2, 16, QLatin1Char('0'))
        .arg(colour.green(), 2, 16, QLatin1Char('0'))
        .arg(colour.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

// The reverse of `themeHex`. Empty text, or text with a leading "#", does not parse and gives
// white.
QColor themeColour(const QString& hex)
{
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    return ok ? QColor::fromRgb(0xFF000000u | value) : QColor(Qt::white);
}

// The font colour column holds either one of the two words "light" and "dark" or the hexadecimal
// digits of a colour; anything but the two words counts as custom.
bool themeIsCustom(const QString& fontColor)
{
    return fontColor != QLatin1String("light") && fontColor != QLatin1String("dark");
}

} // namespace

ReaderThemeEditor::Working ReaderThemeEditor::workingFor(const QList<QVariantMap>& themes, const std::optional<QString>& uniqueId)
{
    // Starts from the defaults of `Working`, which stay in force for a new theme. They also stay
    // when no row has the given id, but the id is kept, so Save still takes the update branch.
    Working working;
    working.uniqueId = uniqueId;
    const auto row = uniqueId ? std::find_if(themes.begin(), themes.end(),
                                             [&](const QVariantMap& r) { return r.value(QStringLiteral("uniqueId")).toString() == *uniqueId; })
                              : themes.end();
    if (row != themes.end()) {
        // Null and empty columns both take the fallback, so a row with gaps still gives a complete
        // working copy.
        const auto text = [&](const char* column, const QString& fallback) {
            const QVariant value = row->value(QLatin1String(column));
            return value.isNull() || value.toString().isEmpty() ? fallback : value.toString();
        };
        working.bgColor = text("bgColor", working.bgColor);
        working.fontColor = text("fontColor", working.fontColor);
        // Text that is not a number reads as 0 and becomes 20, the lowest opacity offered; a
        // stored "130" becomes 100.
        working.fontOpacity = std::clamp(text("fontOpacity", QStringLiteral("100")).toInt(), 20, 100);
        working.backgroundImage = text("backgroundImage", QString());
        working.transparency = std::clamp(text("backgroundImageTransparency", QStringLiteral("0")).toInt(), 0, 100);
        working.texture = readerPageTextureFromValue(text("pageTexture", QStringLiteral("none")));
    }
    // The colour that the "custom" choice will start from. A custom theme seeds it with its own
    // colour; "dark" seeds the light grey CCCCCC and everything else the dark 222222, close to the
    // text colour the word stands for.
    working.customSeed = themeIsCustom(working.fontColor) ? working.fontColor
                         : working.fontColor == QLatin1String("dark") ? QStringLiteral("CCCCCC")
                                                                       : QStringLiteral("222222");
    return working;
}

ReaderThemeEditor::ReaderThemeEditor(ReadPageController* state, std::optional<QString> uniqueId, Apply apply,
                                     std::function<void()> closed, QWidget* parent)
    : QWidget(parent), state_(state), apply_(std::move(apply)), closed_(std::move(closed))
{
    setObjectName(QStringLiteral("readerThemeEditor"));
    // Without a controller there are no rows to search, so the editor opens with the defaults.
    working_ = workingFor(state ? state->themes : QList<QVariantMap>{}, uniqueId);
    // The controller holds its own edit values, which must start out equal to the working copy.
    // Later background changes are passed on to it as well.
    if (state_) {
        state_->editFontColor = working_.fontColor;
        state_->editFontOpacity = QString::number(working_.fontOpacity);
        state_->changeEditColor(working_.bgColor);
    }
    // The layout has to be in place before `rebuild`, which adds the new content through
    // `layout()`.
    new QVBoxLayout(this);
    layout()->setContentsMargins(16, 10, 16, 10);
    rebuild();
}

ReaderThemeEditor::ReaderThemeEditor(PanelHost host, std::optional<QString> uniqueId, std::function<void()> closed, QWidget* parent)
    : QWidget(parent), panel_(std::move(host)), closed_(std::move(closed))
{
    setObjectName(QStringLiteral("readerThemeEditor"));
    // `panel_` is set from here on, and that alone selects the panel's rows and the panel's
    // versions of save and remove.
    working_ = workingFor(panel_->themes, uniqueId);
    new QVBoxLayout(this);
    layout()->setContentsMargins(16, 10, 16, 10);
    rebuild();
}

int ReaderThemeEditor::themeCount() const
{
    return static_cast<int>(panel_ ? panel_->themes.size() : state_ ? state_->themes.size() : 0);
}

void ReaderThemeEditor::setBackgroundColor(const QColor& colour)
{
    // Stored as six digits, so any transparency of the picked colour is dropped.
    working_.bgColor = themeHex(colour);
    if (state_) {
        state_->changeEditColor(working_.bgColor);
    }
    rebuild();
}

QCoro::Task<> ReaderThemeEditor::pickFromPage()
{
    QPointer<ReaderThemeEditor> self(this);
    if (!panel_) {
        co_return;
    }
    // Held weakly because the page view belongs to the reader and can go while the colour is being
    // picked.
    const QPointer<QWidget> page = panel_->pageView;
    const std::optional<QColor> picked = co_await ReaderPageColorPicker::show(this, page, themeColour(working_.bgColor));
    // No value means that nothing was picked, and the working colour stays as it was.
    if (picked && self) {
        self->setBackgroundColor(*picked);
    }
}

// The image readers' rows: the background colour with the eyedropper, the texture and its
// preview, then Save and Delete.
void ReaderThemeEditor::buildPanelRows(QVBoxLayout* column)
{
    const S& t = S::texts();
    QPointer<ReaderThemeEditor> self(this);
    auto* trailing = new QWidget;
    auto* line = new QHBoxLayout(trailing);
    line->setContentsMargins(0, 0, 0, 0);
    // The eyedropper needs a page to pick from; without one only the swatch is offered.
    if (panel_->pageView) {
        auto* dropper = new QToolButton;
        dropper->setObjectName(QStringLiteral("reader-page-color-pick"));
        dropper->setToolTip(t.readerPickPageColor());
        dropper->setText(QStringLiteral("\u2316"));
        dropper->setAutoRaise(true);
        connect(dropper, &QToolButton::clicked, this, [self] {
            if (self) {
                launchShown(self->pickFromPage(), QStringLiteral("page colour"));
            }
        });
        line->addWidget(dropper);
    }
    auto* swatch = new QToolButton;
    swatch->setObjectName(QStringLiteral("theme-background-swatch"));
    swatch->setFixedSize(24, 24);
    swatch->setToolTip(QLatin1Char('#') + working_.bgColor.toUpper());
    swatch->setStyleSheet(QStringLiteral("QToolButton { background: #%1; border: 1px solid rgba(0,0,0,40); border-radius: 12px; }")
                              .arg(working_.bgColor));
    // The picker can return its colour after this editor is gone, so the pointer is checked when
    // the swatch is clicked and again when the colour arrives. The start colour is read at the
    // click.
    connect(swatch, &QToolButton::clicked, this, [self] {
        if (self) {
            AppThemeColorPicker::show(self, themeColour(self->working_.bgColor), [self](QColor colour) {
                if (self) {
                    self->setBackgroundColor(colour);
                }
            }, S::texts().backgroundColor());
        }
    });
    line->addWidget(swatch);
    DefaultSettingsItem::Options background;
    background.title = t.backgroundColor();
    background.subtitle = QLatin1Char('#') + working_.bgColor.toUpper();
    background.trailing = trailing;
    auto* backgroundRow = new DefaultSettingsItem(background);
    backgroundRow->setObjectName(QStringLiteral("theme-background-color"));
    QList<QWidget*> rows{backgroundRow};
    rows.append(new ReaderPageTextureSettings(working_.texture, [self](ReaderPageTexture texture) {
        if (self) {
            self->working_.texture = texture;
            self->rebuild();
        }
    }));
    GroupSettings::Options group;
    group.rows = rows;
    column->addWidget(new GroupSettings(group));
    // The sample text takes its colour from the background's brightness: white, with a luminance
    // of 1, gets the dark 222222, and black, with 0, gets CCCCCC.
    const QColor editor = themeColour(working_.bgColor);
    column->addWidget(new ReaderPageTexturePreview(
        working_.texture, editor, ReaderThemeService::relativeLuminance(editor) > 0.5 ? QColor(0xFF222222) : QColor(0xFFCCCCCC)));
}

void ReaderThemeEditor::setTextColorChoice(const QString& choice)
{
    // "custom" is a choice in the list and never a stored value: it is replaced by the seed. With
    // a seed of 3A5F0B, going to "dark" and back to "custom" brings 3A5F0B back.
    working_.fontColor = choice == QLatin1String("custom") ? working_.customSeed : choice;
    rebuild();
}

void ReaderThemeEditor::stepOpacity(int delta)
{
    // A step that would leave 20..100 is ignored, not cut to the limit: 20 - 5 does nothing, and
    // 98 + 5 stays at 98.
    const int next = working_.fontOpacity + delta;
    if (next >= 20 && next <= 100) {
        working_.fontOpacity = next;
        rebuild();
    }
}

void ReaderThemeEditor::rebuild()
{
    const S& t = S::texts();
    // The old rows may be inside their own click handler: they go once it is over.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    if (panel_) {
        buildPanelRows(column);
    } else {
        buildTextRows(column);
    }
    auto* buttons = new QHBoxLayout;
    auto* saveButton = new QPushButton(t.save());
    saveButton->setObjectName(QStringLiteral("theme-save"));
    connect(saveButton, &QPushButton::clicked, this, [this] { launchShown(save(), QStringLiteral("save theme")); });
    buttons->addWidget(saveButton);
    // A theme that has never been stored has no id and so nothing to delete.
    if (working_.uniqueId) {
        auto* deleteButton = new QPushButton(t.delete_());
        deleteButton->setObjectName(QStringLiteral("theme-delete"));
        deleteButton->setStyleSheet(QStringLiteral("color: #B3261E;"));
        // The last remaining theme cannot be deleted, so the reader keeps one to fall back on.
        deleteButton->setEnabled(themeCount() > 1);
        connect(deleteButton, &QPushButton::clicked, this, [this] { launchShown(remove(), QStringLiteral("delete theme")); });
        buttons->addWidget(deleteButton);
    }
    column->addLayout(buttons);
    column->addStretch(1);
    layout()->addWidget(content_);
}

void ReaderThemeEditor::buildTextRows(QVBoxLayout* column)
{
    const S& t = S::texts();
    QPointer<ReaderThemeEditor> self(this);

    QList<SelectMenuItem<QString>> choices;
    // The labels name the text, the values the kind of page it suits: "dark" is offered as light
    // text and "light" as dark text, in line with the seeds CCCCCC and 222222 in `workingFor`.
    for (const auto& [value, label] : {std::pair{QStringLiteral("dark"), t.light()}, std::pair{QStringLiteral("light"), t.dark()},
                                       std::pair{QStringLiteral("custom"), t.readerThemeCustom()}}) {
        SelectMenuItem<QString> item;
        item.title = label;
        item.value = value;
        choices.append(item);
    }
    const bool custom = themeIsCustom(working_.fontColor);
    auto* textColor = new SelectionSettingsItem(QIcon(), t.textColor(), custom ? QStringLiteral("custom") : working_.fontColor,
                                                choices, [this](QString choice) { setTextColorChoice(choice); });
    textColor->setObjectName(QStringLiteral("theme-text-color"));
    QList<QWidget*> text{textColor};
    // Makes a row that shows a colour and opens the picker on a tap. `hex` is the value at the
    // time the row is built; that is enough, because a picked colour leads to a rebuild and so to
    // a new row.
    const auto colourRow = [this](const QString& title, const QString& hex, const char* name, std::function<void(QString)> picked) {
        DefaultSettingsItem::Options options;
        options.title = title;
        auto* swatch = new QToolButton;
        swatch->setText(QLatin1Char('#') + hex.toUpper());
        swatch->setStyleSheet(QStringLiteral("QToolButton { border-left: 14px solid #%1; padding-left: 6px; }").arg(hex));
        // The button only displays the colour. Letting the mouse through sends the click to the
        // row, whose `onTap` opens the picker.
        swatch->setAttribute(Qt::WA_TransparentForMouseEvents);
        options.trailing = swatch;
        options.onTap = [this, title, hex, picked = std::move(picked)] {
            AppThemeColorPicker::show(this, themeColour(hex), [picked](QColor colour) { picked(themeHex(colour)); }, title);
        };
        auto* row = new DefaultSettingsItem(options);
        row->setObjectName(QLatin1String(name));
        return row;
    };
    // The row for the exact colour exists only while the text colour is custom; choosing "custom"
    // in the list makes it appear with the seed.
    if (custom) {
        text.append(colourRow(t.readerThemeCustomTextColor(), working_.fontColor, "theme-custom-color", [self](QString hex) {
            if (self) {
                // The seed is updated together with the colour, so the picked colour survives a
                // change to "light" or "dark" and back.
                self->working_.customSeed = hex;
                self->working_.fontColor = hex;
                self->rebuild();
            }
        }));
    }
    auto* opacity = new NumberSettingsItem(QIcon(), t.textOpacity(), QString::number(working_.fontOpacity) + QLatin1Char('%'),
                                           [this] { stepOpacity(5); }, [this] { stepOpacity(-5); });
    opacity->setObjectName(QStringLiteral("theme-opacity"));
    text.append(opacity);
    GroupSettings::Options textGroup;
    textGroup.title = t.readerThemeTextGroup();
    textGroup.rows = text;
    column->addWidget(new GroupSettings(textGroup));

    QList<QWidget*> background{colourRow(t.backgroundColor(), working_.bgColor, "theme-background-color", [self](QString hex) {
        if (self) {
            self->working_.bgColor = hex;
            if (self->state_) {
                self->state_->changeEditColor(hex);
            }
            self->rebuild();
        }
    })};
    DefaultSettingsItem::Options image;
    image.title = t.backgroundImage();
    image.subtitle = t.selectImage();
    image.onTap = [self] {
        if (!self) {
            return;
        }
        // A `pickImage` function, when set, takes the place of the file dialog. The dialog runs
        // its own event loop, so the editor can be destroyed before it returns.
        const QString path = self->pickImage ? self->pickImage()
                                             : QFileDialog::getOpenFileName(self, S::texts().selectImage(), QString(),
                                                                            QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.bmp)"));
        // An empty path means that the choice was cancelled, and the present image stays.
        if (path.isEmpty() || !self) {
            return;
        }
        QFile file(path);
        // An unreadable file is reported with its reason and leaves the working image unchanged.
        if (!file.open(QIODevice::ReadOnly)) {
            showDefaultToast(S::texts().loadFailed() + QStringLiteral(": ") + file.errorString());
            return;
        }
        // The theme carries the image itself as Base64 text, not its path, so moving or deleting
        // the file later does no harm. The text is a third longer than the file: 300 kB become 400
        // kB.
        self->working_.backgroundImage = QString::fromLatin1(file.readAll().toBase64());
        self->rebuild();
    };
    background.append(new DefaultSettingsItem(image));
    if (!working_.backgroundImage.isEmpty()) {
        DefaultSettingsItem::Options clear;
        clear.title = t.clearBackgroundImage();
        clear.onTap = [self] {
            if (self) {
                self->working_.backgroundImage.clear();
                self->rebuild();
            }
        };
        background.append(new DefaultSettingsItem(clear));
    }
    auto* transparency = new NumberSettingsItem(
        QIcon(), t.backgroundImageTransparency(), QString::number(working_.transparency) + QLatin1Char('%'),
        [self] {
            if (self && self->working_.transparency < 100) {
                self->working_.transparency += 5;
                self->rebuild();
            }
        },
        [self] {
            if (self && self->working_.transparency > 0) {
                self->working_.transparency -= 5;
                self->rebuild();
            }
        });
    // The buttons are set for the value just drawn; each step rebuilds the rows and so sets them
    // again.
    transparency->increaseButton()->setEnabled(working_.transparency < 100);
    transparency->decreaseButton()->setEnabled(working_.transparency > 0);
    background.append(transparency);
    background.append(new ReaderPageTextureSettings(working_.texture, [self](ReaderPageTexture texture) {
        if (self) {
            self->working_.texture = texture;
            self->rebuild();
        }
    }));
    GroupSettings::Options backgroundGroup;
    backgroundGroup.title = t.readerThemeBackgroundGroup();
    backgroundGroup.rows = background;
    column->addWidget(new GroupSettings(backgroundGroup));

    // The same form that `save` hands to the reader, for example "dark||1E1E1E||80", so the
    // preview gets its text colour from the unsaved values.
    const QString param = working_.fontColor + QStringLiteral("||") + working_.bgColor + QStringLiteral("||") +
                          QString::number(working_.fontOpacity);
    column->addWidget(new ReaderPageTexturePreview(working_.texture, themeColour(working_.bgColor),
                                                   ReaderThemeService::textColor(param)));
}

QCoro::Task<> ReaderThemeEditor::save()
{
    if (panel_) {
        co_await savePanelTheme();
        co_return;
    }
    QPointer<ReaderThemeEditor> self(this);
    // Everything needed after the first await is copied here. The coroutine can then finish
    // storing and refreshing even if the sheet is closed meanwhile.
    const Working w = working_;
    QPointer<ReadPageController> state = state_;
    const Apply apply = apply_;
    const auto closed = closed_;
    // The enum value is the index into the table of names, so the two must keep the same order;
    // the database gets the name.
    const QString texture = QString::fromLatin1(readerPageTextureNames[static_cast<size_t>(w.texture)]);
    const QString opacity = QString::number(w.fontOpacity);
    // A new theme gets a fresh id and is only added to the list. It does not become the reader's
    // theme until it is chosen.
    if (!w.uniqueId) {
        co_await ThemeOps::insertTheme(QUuid::createUuid().toString(QUuid::WithoutBraces), w.bgColor, w.fontColor, opacity,
                                       w.backgroundImage, texture, QString::number(w.transparency));
    } else {
        co_await ThemeOps::updateThemes(*w.uniqueId, w.bgColor, w.fontColor, opacity, w.backgroundImage, texture,
                                        QString::number(w.transparency));
        // The reader needs the new parameter only if it is showing the theme just edited; a change
        // to another theme stays in the database.
        if (state && state->themeUniqueId == *w.uniqueId && apply) {
            co_await apply(*w.uniqueId, w.fontColor + QStringLiteral("||") + w.bgColor + QStringLiteral("||") + opacity);
        }
    }
    if (state) {
        co_await state->updateThemesData();
    }
    // Last, because this may close the sheet and destroy the editor with it.
    if (closed) {
        closed();
    }
}

QCoro::Task<> ReaderThemeEditor::remove()
{
    if (panel_) {
        co_await removePanelTheme();
        co_return;
    }
    const Working w = working_;
    QPointer<ReadPageController> state = state_;
    const Apply apply = apply_;
    const auto closed = closed_;
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!w.uniqueId || !main) {
        co_return;
    }
    const QString id = *w.uniqueId;
    co_await ThemeOps::deleteTheme(id);
    bool dayOrNight = false;
    const QStringList keys{QStringLiteral("readThemeDay"), QStringLiteral("readThemeNight")};
    // The deleted id must not remain as the day or night choice. Both keys are checked, since one
    // theme can serve as both.
    for (const QString& key : keys) {
        if (co_await main->getData(key, QString()) == id) {
            dayOrNight = true;
            co_await main->putData(key, QString());
        }
    }
    // With one of the two choices cleared there is no longer a full pair to switch between, so
    // automatic switching is turned off as well.
    if (dayOrNight) {
        co_await main->putData(QStringLiteral("readThemeAutoSwitch"), QStringLiteral("false"));
    }
    // The open book was using the deleted theme. The replacement is stored first and then applied,
    // so the stored choice and the page agree.
    if (state && state->themeUniqueId == id) {
        const ReaderThemeResolution fallback = co_await ReaderThemeService::fallbackTheme();
        co_await main->putData(QStringLiteral("readTheme"), fallback.uniqueId);
        if (apply) {
            co_await apply(fallback.uniqueId, fallback.themeParam);
        }
    }
    if (state) {
        co_await state->updateThemesData();
    }
    // The keys above were written through MainController, so the settings controller has to read
    // its reader data again to see them.
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        co_await settings->initReaderData();
    }
    if (closed) {
        closed();
    }
}

QCoro::Task<> ReaderThemeEditor::savePanelTheme()
{
    // Copying the host also copies its callbacks, which keeps those closures alive while their
    // coroutines are awaited, even if the editor goes.
    const PanelHost host = *panel_;
    const Working w = working_;
    const auto closed = closed_;
    const auto row = w.uniqueId ? std::find_if(host.themes.begin(), host.themes.end(),
                                               [&](const QVariantMap& r) { return r.value(QStringLiteral("uniqueId")).toString() == *w.uniqueId; })
                                : host.themes.end();
    const bool found = row != host.themes.end();
    // The panel has no text colour row, so the colour is worked out here. A stored custom colour
    // such as 3A5F0B is kept; failing that, a white background gives "light" and a black one
    // "dark", naming the page and not the text.
    const QString rowFont = found ? row->value(QStringLiteral("fontColor")).toString() : QString();
    // A custom text colour stays; otherwise the text follows the new background.
    const QString fontColor = found && ReaderThemeService::isCustomTextColor(rowFont) ? rowFont
                              : ReaderThemeService::relativeLuminance(themeColour(w.bgColor)) > 0.5 ? QStringLiteral("light")
                                                                                                      : QStringLiteral("dark");
    const QString texture = QString::fromLatin1(readerPageTextureNames[static_cast<size_t>(w.texture)]);
    if (!w.uniqueId) {
        // The values the panel does not offer get fixed starts: full text opacity, no image and a
        // transparency of 0.
        co_await ThemeOps::insertTheme(QUuid::createUuid().toString(QUuid::WithoutBraces), w.bgColor, fontColor, QStringLiteral("100"),
                                       QString(), texture, QStringLiteral("0"));
    } else {
        // The stored opacity is passed on unchanged, as the panel cannot edit it; a missing or
        // empty one counts as 100.
        const QVariant stored = found ? row->value(QStringLiteral("fontOpacity")) : QVariant();
        const QString opacity = stored.isNull() || stored.toString().isEmpty() ? QStringLiteral("100") : stored.toString();
        // Stays without a value: the panel has no image row, so it passes no image at all, which
        // differs from the empty string that stands for "no image" in a new theme.
        const std::optional<QString> keepImage;
        co_await ThemeOps::updateThemes(*w.uniqueId, w.bgColor, fontColor, opacity, keepImage, texture);
        // The current theme's new parameter is already known here and can be handed over directly.
        // For another theme the host has to work out again which one is in force.
        if (host.currentThemeId == *w.uniqueId) {
            if (host.themeChanged) {
                co_await host.themeChanged(*w.uniqueId, fontColor + QStringLiteral("||") + w.bgColor + QStringLiteral("||") + opacity);
            }
        } else if (host.applyEffective) {
            // The edited theme may be the day or night theme in force.
            co_await host.applyEffective();
        }
    }
    // Runs after the write, so that the panel's tiles and day and night lists show the edited row.
    if (host.reload) {
        co_await host.reload();
    }
    if (closed) {
        closed();
    }
}

QCoro::Task<> ReaderThemeEditor::removePanelTheme()
{
    const PanelHost host = *panel_;
    const Working w = working_;
    const auto closed = closed_;
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    // The count is tested here as well as at the button, so a direct call cannot remove the last
    // theme either.
    if (!w.uniqueId || !main || host.themes.size() <= 1) {
        co_return;
    }
    const QString id = *w.uniqueId;
    // All three roles of the theme are noted before anything changes, because the steps below
    // overwrite the keys they are read from. A theme can hold several roles at once.
    const bool current = host.currentThemeId == id;
    const bool day = co_await main->getData(host.keys.day, QString()) == id;
    const bool night = co_await main->getData(host.keys.night, QString()) == id;
    co_await ThemeOps::deleteTheme(id);
    if (day) {
        co_await main->putData(host.keys.day, QString());
    }
    if (night) {
        co_await main->putData(host.keys.night, QString());
    }
    // If the theme was the day choice, the night choice or both, the automatic switch goes off,
    // since a cleared side has nothing left to switch to.
    if (day || night) {
        co_await main->putData(host.keys.autoSwitch, QStringLiteral("false"));
    }
    // A deleted current theme needs a stored replacement, which `fallback` provides. Otherwise the
    // chosen theme still exists, but the switch may just have been turned off, so the theme in
    // force is worked out again.
    if (current) {
        if (host.fallback) {
            co_await host.fallback();
        }
    } else if (host.applyEffective) {
        co_await host.applyEffective();
    }
    // The reload follows the fallback so that the panel reads the new current theme along with the
    // shorter list.
    if (host.reload) {
        co_await host.reload();
    }
    if (closed) {
        closed();
    }
}
