/*
 * Builds the page for a failed start: title, hint, a read-only report and a button that copies it.
 * The report is composed once in the constructor, so the text shown and the text copied are the
 * same. Copying goes through a replaceable writer function, and an exception from it becomes a
 * short-lived bar on the page.
 */
#include "app/user_page/startup_failure_page.h"

#include "app/generated/l10n.h"
#include "platform/locale_code.h"
#include "platform/tarvo_error.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The texts in force; a start can fail before any language was loaded.
const S& texts()
{
    try {
        return S::current();
    } catch (const StateError&) {
        // English is loaded before the texts are asked for again; a StateError from this second
        // request is not caught here.
        S::load(LocaleCode(QStringLiteral("en")));
        return S::current();
    }
}

void writeToClipboard(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Throws instead of returning quietly, so that copyReport() can tell the user that nothing was
    // copied.
    if (!clipboard) {
        throw StateError(QStringLiteral("No clipboard"));
    }
    clipboard->setText(text);
}

} // namespace

QString StartupFailurePage::diagnosticsReport(const StartupFailure& failure)
{
    return QStringLiteral("Tarvo\n") + QSysInfo::productType() + QLatin1Char(' ') + QSysInfo::productVersion()
        + QLatin1Char('\n') + failure.diagnostics();
}

StartupFailurePage::StartupFailurePage(const StartupFailure& failure, QWidget* parent)
    : QWidget(parent), report_(diagnosticsReport(failure)), clipboard_(writeToClipboard)
{
    setObjectName(QStringLiteral("startupFailurePage"));
    const S& s = texts();

    auto* column = new QWidget(this);
    column->setMaximumWidth(720);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(28, 20, 28, 32);
    layout->setSpacing(0);

    auto* title = new QLabel(s.startupFailureTitle(), column);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.7);
    title->setFont(titleFont);
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addSpacing(12);

    auto* hint = new QLabel(s.startupFailureHint(), column);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addSpacing(20);

    auto* report = new QPlainTextEdit(report_, column);
    report->setObjectName(QStringLiteral("diagnostics"));
    report->setReadOnly(true);
    // Set after setReadOnly(), which resets these flags itself; in the other order keyboard
    // selection could be lost.
    report->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(report, 1);
    layout->addSpacing(16);

    auto* copy = new QPushButton(s.copy(), column);
    copy->setObjectName(QStringLiteral("copyDiagnostics"));
    copy->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid palette(mid); border-radius: 4px; "
                                       "padding: 6px 16px; background: transparent; }"));
    connect(copy, &QPushButton::clicked, this, &StartupFailurePage::copyReport);
    auto* buttonRow = new QHBoxLayout();
    buttonRow->addWidget(copy);
    buttonRow->addStretch(1);
    layout->addLayout(buttonRow);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    // The large stretch gives the column nearly all the width until it reaches its maximum of 720;
    // beyond that the side stretches share the rest, about 140 px each in a page 1000 wide.
    outer->addWidget(column, 720);
    outer->addStretch(1);
}

void StartupFailurePage::copyReport()
{
    try {
        // An empty writer throws std::bad_function_call, which is caught here like any other
        // std::exception.
        clipboard_(report_);
    } catch (const std::exception& error) {
        // A transient bar at the bottom of the page.
        auto* bar = new QLabel(texts().error() + QStringLiteral(": ") + errorText(error), this);
        bar->setObjectName(QStringLiteral("copyFailedBar"));
        bar->setStyleSheet(QStringLiteral("background: palette(window-text); color: palette(window); padding: 12px;"));
        // The bar is outside the layout, so it is placed by hand, and it needs show() because a
        // child added to a visible parent starts hidden.
        bar->setGeometry(0, height() - 48, width(), 48);
        bar->show();
        // The bar is the timer's context: if the page is destroyed first, the bar goes with it and
        // the pending call is dropped.
        QTimer::singleShot(4000, bar, &QObject::deleteLater);
    }
}
