// The text reading page's selection actions: the card the selection bubble carries and
// what its buttons do.
#include "app/user_page/native_read_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/read_page_controller.h"
#include "app/user_page/translate_page.h"
#include "app/user_widget/show_default_toast.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QToolButton>

QWidget* NativeReadPage::selectionMenu()
{
    if (selectionMenu_) {
        return selectionMenu_;
    }
    // The bubble takes the card into its own layer; the page keeps owning it.
    selectionMenu_ = new QWidget(this);
    selectionMenu_->setObjectName(QStringLiteral("reader-selection-menu"));
    selectionMenu_->hide();
    auto* row = new QHBoxLayout(selectionMenu_);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);
    const auto button = [this, row](const QString& name, const QString& text, void (NativeReadPage::*run)()) {
        auto* b = new QToolButton(selectionMenu_);
        b->setObjectName(name);
        b->setText(text);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QToolButton::clicked, this, run);
        row->addWidget(b);
    };
    const S& texts = S::texts();
    button(QStringLiteral("reader-selection-copy"), texts.copy(), &NativeReadPage::copySelection);
    button(QStringLiteral("reader-selection-search"), texts.searchInBook(), &NativeReadPage::searchSelection);
    auto* translate = new QToolButton(selectionMenu_);
    translate->setObjectName(QStringLiteral("reader-selection-translate"));
    translate->setText(texts.translate());
    translate->setAutoRaise(true);
    translate->setFocusPolicy(Qt::NoFocus);
    // The sheet "Translate" over the page, with the selected text.
    connect(translate, &QToolButton::clicked, this, [this]() {
        NativeReaderSession* session = controller_->session();
        if (!session || !session->selection()) {
            return;
        }
        const QString text = session->selection()->text;
        session->clearSelection();
        TranslatePage::showSheet(this, text);
    });
    row->addWidget(translate);
    return selectionMenu_;
}

void NativeReadPage::copySelection()
{
    NativeReaderSession* session = controller_->session();
    if (!session || !session->selection()) {
        return;
    }
    QGuiApplication::clipboard()->setText(session->selection()->text);
    showDefaultToast(S::texts().copySelection());
    session->clearSelection();
}

void NativeReadPage::searchSelection()
{
    NativeReaderSession* session = controller_->session();
    if (!session || !session->selection()) {
        return;
    }
    const QString query = session->selection()->text.simplified();
    session->clearSelection();
    if (!query.isEmpty()) {
        showSearch(query);
    }
}
