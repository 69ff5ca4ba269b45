#include "app/user_page/translate_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/user_error_text.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/select_menu.h"
#include "app/user_widget/show_error_dialog.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The target side of the page: the result and its language in the accent colour.
const QColor translateAccent(0x39, 0xC5, 0xBB);

using TranslateNameOf = QString (S::*)() const;

const QList<std::pair<QString, TranslateNameOf>>& translateLanguageTable()
{
    static const QList<std::pair<QString, TranslateNameOf>> table{
        {"auto", &S::autoDetect}, {"zh", &S::zh},   {"en", &S::en},   {"jp", &S::jp},   {"kor", &S::kor},
        {"fra", &S::fra},         {"spa", &S::spa}, {"th", &S::th},   {"ara", &S::ara}, {"ru", &S::ru},
        {"pt", &S::pt},           {"de", &S::de},   {"it", &S::it},   {"el", &S::el},   {"nl", &S::nl},
        {"pl", &S::pl},           {"bul", &S::bul}, {"est", &S::est}, {"dan", &S::dan}, {"fin", &S::fin},
        {"cs", &S::cs},           {"rom", &S::rom}, {"slo", &S::slo}, {"swe", &S::swe}, {"hu", &S::hu},
        {"vie", &S::vie},
    };
    return table;
}

QPlainTextEdit* translateTextField(bool readOnly, const QColor& color)
{
    auto* field = new QPlainTextEdit;
    field->setFrameShape(QFrame::NoFrame);
    field->setReadOnly(readOnly);
    if (readOnly) {
        // Still selectable and copyable through the standard menu.
        field->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    QFont font = field->font();
    font.setPixelSize(18);
    font.setBold(true);
    field->setFont(font);
    field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; %1 }")
                             .arg(color.isValid() ? QStringLiteral("color: %1;").arg(DesktopTheme::css(color)) : QString()));
    return field;
}

SelectMenu<QString>* translateLanguageMenu(bool withAuto, const QString& selected, const QColor& color,
                                           std::function<void(QString)> onChanged)
{
    QList<SelectMenuItem<QString>> items;
    for (const QString& code : TranslatePage::languageCodes()) {
        if (!withAuto && code == QLatin1String("auto")) {
            continue;
        }
        SelectMenuItem<QString> item;
        item.title = TranslatePage::languageName(code);
        item.value = code;
        items.append(item);
    }
    const QString fallback = withAuto ? S::current().autoDetect() : S::current().zh();
    const auto closed = [fallback, color](const std::optional<QString>& title) -> QWidget* {
        auto* box = new QWidget;
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(4);
        auto* name = new QLabel(title.value_or(fallback), box);
        name->setObjectName(QStringLiteral("translateLanguageName"));
        QFont font = name->font();
        font.setPixelSize(13);
        font.setBold(true);
        name->setFont(font);
        auto* chevron = new QLabel(QStringLiteral("⌃⌄"), box);
        QFont small = chevron->font();
        small.setPixelSize(10);
        chevron->setFont(small);
        if (color.isValid()) {
            const QString css = QStringLiteral("color: %1;").arg(DesktopTheme::css(color));
            name->setStyleSheet(css);
            chevron->setStyleSheet(css);
        }
        row->addWidget(name);
        row->addWidget(chevron);
        row->addStretch(1);
        return box;
    };
    SelectMenuCore::Options options;
    options.forceDown = true;
    return new SelectMenu<QString>(closed, items, selected, std::move(onChanged), options);
}

} // namespace

const QStringList& TranslatePage::languageCodes()
{
    static const QStringList codes = []() {
        QStringList all;
        for (const auto& entry : translateLanguageTable()) {
            all.append(entry.first);
        }
        return all;
    }();
    return codes;
}

QString TranslatePage::languageName(const QString& code)
{
    for (const auto& [known, name] : translateLanguageTable()) {
        if (known == code) {
            return (S::current().*name)();
        }
    }
    return code;
}

TranslatePage::TranslatePage(QString text, ServiceFactory factory, QWidget* parent)
    : QWidget(parent), factory_(std::move(factory))
{
    setObjectName(QStringLiteral("TranslatePage"));
    if (!factory_) {
        factory_ = [](const QString& engine) { return createTranslateService(engine); };
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 10, 20, 20);
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("translateBox"));
    box->setStyleSheet(QStringLiteral("#translateBox { border: 1px solid %1; border-radius: 25px; }")
                           .arg(DesktopTheme::css(DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("outline"),
                                                                       QStringLiteral("onSurface")))));
    outer->addWidget(box);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);

    QPointer<TranslatePage> self(this);
    sourceMenu_ = translateLanguageMenu(true, source_, QColor(), [self](const QString& code) {
        if (self) {
            self->chooseSource(code);
        }
    });
    sourceMenu_->setObjectName(QStringLiteral("translateSourceMenu"));
    original_ = translateTextField(false, QColor());
    original_->setObjectName(QStringLiteral("translateOriginal"));
    original_->setPlainText(text);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(
        DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("outlineVariant"), QStringLiteral("outline")))));
    targetMenu_ = translateLanguageMenu(false, target_, translateAccent, [self](const QString& code) {
        if (self) {
            self->chooseTarget(code);
        }
    });
    targetMenu_->setObjectName(QStringLiteral("translateTargetMenu"));
    translated_ = translateTextField(true, translateAccent);
    translated_->setObjectName(QStringLiteral("translateResult"));

    column->addWidget(sourceMenu_, 0, Qt::AlignLeft);
    column->addWidget(original_, 1);
    column->addWidget(divider);
    column->addSpacing(10);
    column->addWidget(targetMenu_, 0, Qt::AlignLeft);
    column->addWidget(translated_, 2);
}

void TranslatePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (started_) {
        return;
    }
    started_ = true;
    QTimer::singleShot(0, this, &TranslatePage::startTranslation);
}

void TranslatePage::showSheet(QWidget* context, const QString& text)
{
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = S::current().translate();
    options.heightFactor = 0.5;
    options.builder = [text]() { return new TranslatePage(text); };
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("translate sheet"));
}

void TranslatePage::chooseSource(const QString& code)
{
    source_ = code;
    sourceMenu_->setSelectedValue(code);
    startTranslation();
}

void TranslatePage::chooseTarget(const QString& code)
{
    target_ = code;
    targetMenu_->setSelectedValue(code);
    startTranslation();
}

void TranslatePage::startTranslation()
{
    launchDetached(translate(QPointer<TranslatePage>(this), ++generation_), QStringLiteral("translate"));
}

QCoro::Task<> TranslatePage::translate(QPointer<TranslatePage> self, quint64 generation)
{
    if (!self) {
        co_return;
    }
    // The service is chosen anew each time, so a changed setting applies at once.
    const auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
    const QString engine = settings ? settings->translateEngine() : QStringLiteral("baidu");
    std::unique_ptr<TranslateInterface> service = self->factory_(engine);
    const QString text = self->original_->toPlainText();
    const QString from = self->source_;
    const QString to = self->target_;
    ++self->running_;
    QString result;
    std::exception_ptr failure;
    try {
        result = co_await service->translateText(text, from, to);
    } catch (const std::exception&) {
        failure = std::current_exception(); // worded only if it is still the answer shown
    }
    if (!self) {
        co_return; // closed meanwhile: the answer is dropped
    }
    --self->running_;
    // An older choice finishing late must not overwrite the newer one shown in the menus.
    if (generation != self->generation_) {
        co_return;
    }
    if (failure) {
        showErrorDialog(userErrorText(failure));
        co_return;
    }
    self->translated_->setPlainText(result);
}
