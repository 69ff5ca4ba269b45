// The text reading page's links, footnote bubbles and pictures.
#include "app/user_page/native_read_page.h"

#include "app/generated/l10n.h"
#include "app/service/external_link_service.h"
#include "app/user_widget/fullscreen_image_previewer.h"
#include "app/user_widget/read_widget/native_reader_view.h"
#include "app/user_widget/read_widget/reader_footnote_bubble.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/page_layout/reader_hit.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/mobi/mobi_publication.h"
#include "reader_core/src/publication/publication_link.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>

#include <algorithm>

namespace {

constexpr double kFootnoteHeight = 400;

// A note looks the same in every book: a light card with the reader's own font and size.
ReaderLayoutSettings footnoteSettings(const ReaderLayoutSettings& reader, double width)
{
    // Takes the font, its size, coverFont and the Chinese conversion from the reader; the rest is
    // fixed here, so neither a dark theme nor the page's columns or text rules reach the note. The
    // two colours belong together: dark text on a near-white ground.
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(width, kFootnoteHeight);
    settings.padding = QMarginsF(16, 16, 16, 16);
    settings.fontSize = reader.fontSize;
    settings.fontFamily = reader.fontFamily;
    settings.coverFont = reader.coverFont;
    settings.chineseConversion = reader.chineseConversion;
    settings.lineHeight = 1.6;
    settings.paragraphSpacing = 0.5;
    settings.letterSpacing = 0;
    settings.textIndent = 2;
    settings.textColor = QColor::fromRgba(0xFF222222);
    settings.customTextColor = false;
    settings.backgroundColor = QColor::fromRgba(0xFFFAFAFA);
    settings.isDark = false;
    settings.writingMode = QStringLiteral("original");
    settings.readDirection = QStringLiteral("auto");
    settings.txtTitleScale = 1.5;
    settings.txtTitleBold = true;
    settings.txtTitleCentered = false;
    settings.globalUnderline = QStringLiteral("none");
    settings.globalUnderlineOffset = 0;
    settings.textRules = {};
    // Goes with showFootnote(), which shows the layout's continuous page if there is one and
    // otherwise just the first page.
    settings.flowMode = QStringLiteral("scrolled");
    settings.columns = 1;
    settings.columnGap = 32;
    settings.seamlessChapters = false;
    settings.removeBlankLines = false;
    settings.reflowParagraphs = false;
    settings.bottomAlign = false;
    settings.safeArea = QMarginsF();
    return settings;
}

// Escape closes an open bubble before anything else sees it (full screen also leaves on
// Escape, through a filter of the whole application): installed last, this one runs first.
class FootnoteEscape : public QObject {
public:
    // As a child of the bubble the filter is deleted with it. dismiss must therefore not delete
    // the bubble at once, since it is called from this object's own eventFilter().
    FootnoteEscape(QWidget* bubble, std::function<void()> dismiss) : QObject(bubble), bubble_(bubble), dismiss_(std::move(dismiss))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) {
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        // dismissFootnote() hides the bubble before its delayed deletion; the visibility test lets
        // an Escape that comes in between go on to others.
        if (!widget || widget->window() != bubble_->window() || !bubble_->isVisible()) {
            return false;
        }
        dismiss_();
        return true;
    }

private:
    QWidget* bubble_;
    std::function<void()> dismiss_;
};

} // namespace

// Takes 24 off for the space beside the bubble, then keeps to 120 up to 640. Without insets, a
// page 500 wide gives 476, one of 800 gives 776 and so 640, and one of 100 gives 120.
double NativeReadPage::footnoteBubbleWidth(double pageWidth, const QMarginsF& safeInsets)
{
    return std::clamp(pageWidth - safeInsets.left() - safeInsets.right() - 24, 120.0, 640.0);
}

// Hands over to a coroutine that holds the page by QPointer instead of through this, because the
// page may be closed while the coroutine waits.
QCoro::Task<> NativeReadPage::followLink(ReaderHit hit)
{
    return linkRun(QPointer<NativeReadPage>(this), std::move(hit));
}

// Tries three things in order: a footnote shown in a bubble, a place inside the book, then an
// outside address that the reader has to confirm. The first that fits ends the run.
QCoro::Task<> NativeReadPage::linkRun(QPointer<NativeReadPage> self, ReaderHit hit)
{
    if (!self || !self->controller_->session()) {
        co_return;
    }
    NativeReaderSession* session = self->controller_->session();
    const double width = footnoteBubbleWidth(self->width(), QMarginsF());
    const ReaderNode* tapped = hit.footnoteNode() ? hit.footnoteNode() : hit.point().node();
    std::optional<ReaderFootnote> note;
    if (tapped) {
        try {
            note = co_await session->footnote(hit.href(), tapped);
        } catch (...) {
            // A note that cannot be looked up is an ordinary link.
            note.reset();
        }
        // The session is a plain pointer taken before the wait, so the run goes on just if the
        // controller still has the same one.
        if (!self || self->gone() || self->controller_->session() != session) {
            co_return;
        }
    }
    if (note && note->root) {
        NativePageLayout engine(session->publication(), session->assets());
        std::shared_ptr<ReaderLayout> layout = co_await engine.layout(
            note->document, footnoteSettings(session->settings(), width), {}, note->root, true);
        if (!self || self->gone()) {
            // The layout has not been handed to the page yet, so it is disposed here; once shown,
            // that falls to dismissFootnote().
            layout->dispose();
            co_return;
        }
        const QPointF anchor = hit.tapOffset().value_or(QPointF(self->width() / 2.0, self->height() / 2.0));
        self->showFootnote(std::move(layout), anchor);
        co_return;
    }
    if (!hit.href()) {
        co_return;
    }
    const QString target = *hit.href();
    // A MOBI book's own position links are not paths: they go to the book as written.
    const bool mobi = dynamic_cast<const MobiPublication*>(session->publication().get()) != nullptr;
    // A relative link is resolved against the path of the document that holds the tapped node.
    const ReaderDocument* document = hit.point().node() ? ReaderDocument::ownerOf(hit.point().node()) : nullptr;
    const PublicationLink link = mobi && (target.startsWith(u"kindle:pos:") || target.startsWith(u"filepos:"))
                                     ? PublicationLink::raw(target)
                                     : PublicationLink::resolve(document ? document->path() : QString(), target);
    if (!link.isExternal()) {
        // A link to a file the book does not hold (pandoc keeps "next" links of HTML
        // pages) leads nowhere: say so and read on.
        bool inBook = true;
        try {
            std::shared_ptr<ReaderPublication> publication = session->publication();
            // Serves as a test: the result is dropped, and a FormatError is taken to mean that the
            // book has no such place. Other errors leave the coroutine.
            co_await publication->sectionRange(link.toString());
        } catch (const FormatError&) {
            inBook = false;
        }
        if (!self || self->gone()) {
            co_return;
        }
        if (!inBook) {
            showDefaultToast(S::texts().linkOutsideBook());
            co_return;
        }
        // The local shared pointer keeps the controller alive until goTo() is done, even if the
        // page closes meanwhile.
        std::shared_ptr<NativeReadPageController> controller = self->controller_;
        co_await controller->goTo(link.toString());
        co_return;
    }
    // A book may link anywhere: only web and mail addresses open, and only once the
    // reader has seen the address and agreed.
    const QString address = link.uri->toString();
    if (!ExternalLinkService::isAllowedLink(*link.uri)) {
        showDefaultToast(S::texts().loadFailed() + QStringLiteral(": ") + address);
        co_return;
    }
    const bool confirmed = self->confirmLink
                               ? self->confirmLink(address)
                               : QMessageBox::question(self, S::texts().hint(), address) == QMessageBox::Yes;
    if (confirmed) {
        co_await ExternalLinkService::openExternalLink(address);
    }
}

// Takes over the layout until dismissFootnote() disposes it. A note already open is dismissed
// first, or its layout would be replaced without being disposed.
void NativeReadPage::showFootnote(std::shared_ptr<ReaderLayout> layout, QPointF anchor)
{
    dismissFootnote();
    footnote_ = std::move(layout);
    footnoteAnchor_ = anchor;
    // A layout without pages gives null, and the bubble then gets no page. The shared pointer made
    // below points at the page but owns the layout, so the page's memory lasts as long as the
    // bubble holds it.
    const ReaderLayoutPage* page =
        footnote_->continuousPage() ? &*footnote_->continuousPage()
                                    : (footnote_->pages().empty() ? nullptr : &footnote_->pages().front());
    ReaderFootnoteBubble::Params params;
    if (page) {
        params.page = std::shared_ptr<const ReaderLayoutPage>(footnote_, page);
    }
    params.anchor = anchor;
    params.padding = QMarginsF();
    params.closeTooltip = S::texts().close();
    // The bubble goes after its own handler has returned.
    const auto later = [this] { QTimer::singleShot(0, this, [this] { dismissFootnote(); }); };
    params.onDismiss = later;
    footnoteBubble_ = new ReaderFootnoteBubble(std::move(params), this);
    new FootnoteEscape(footnoteBubble_, later);
    footnoteBubble_->setObjectName(QStringLiteral("native-reader-footnote"));
    footnoteBubble_->setGeometry(rect());
    footnoteBubble_->raise();
    // Raised after the bubble, so that the banner stays above it.
    banner_->raise();
    rebuild();
}

// Empties the members before rebuild(), which so finds no note open, and disposes the layout last,
// after the bubble that shows it is hidden. When disposed_ is set, the rebuild and the focus are
// skipped but the layout is still disposed.
void NativeReadPage::dismissFootnote()
{
    std::shared_ptr<ReaderLayout> layout = std::move(footnote_);
    footnote_.reset();
    if (footnoteBubble_) {
        ReaderFootnoteBubble* bubble = footnoteBubble_;
        footnoteBubble_ = nullptr;
        bubble->hide();
        bubble->deleteLater();
    }
    if (!layout) {
        return;
    }
    if (!disposed_) {
        rebuild();
        if (view_) {
            view_->setFocus();
        }
    }
    layout->dispose();
}

QCoro::Task<> NativeReadPage::openImage(ReaderHit hit)
{
    return imageRun(QPointer<NativeReadPage>(this), std::move(hit));
}

// Waits for the picture's bytes, then opens the previewer. The assets are held by a shared pointer
// over the wait; afterwards a closed page or a replaced session ends the run, because the
// previewer is given that session and the hit.
QCoro::Task<> NativeReadPage::imageRun(QPointer<NativeReadPage> self, ReaderHit hit)
{
    if (!self || !hit.graphic() || !self->controller_->session()) {
        co_return;
    }
    NativeReaderSession* session = self->controller_->session();
    std::shared_ptr<ReaderAssets> assets = session->assets();
    const QByteArray bytes = co_await assets->previewBytes(hit.graphic());
    if (!self || self->gone() || self->controller_->session() != session) {
        co_return;
    }
    FullscreenImagePreviewer::Options options;
    options.svgSource = hit.graphic()->svg();
    options.novelImage = true;
    options.reduceVisualEffects = reduceMotion();
    options.session = session;
    options.hit = hit;
    std::shared_ptr<NativeReadPageController> controller = self->controller_;
    options.onNavigate = [controller](QString location) -> QCoro::Task<> {
        co_await controller->goTo(std::move(location));
    };
    FullscreenImagePreviewer::show(self, bytes, std::move(options));
}
