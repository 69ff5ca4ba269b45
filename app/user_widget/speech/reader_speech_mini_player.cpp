/*
 * Builds the bar once in the constructor and afterwards only refreshes it. The session's changed
 * signal and each resize lead to sync, which copies title, author, cover and play state into the
 * widgets. Presses on the two buttons go to the session, and a click on the book part goes through
 * eventFilter to the callback set by the page. The session is held by a QPointer and tested before
 * use, so the bar may outlive it.
 */
#include "app/user_widget/speech/reader_speech_mini_player.h"

#include "app/generated/l10n.h"
#include "app/model/book.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/ui/reader_menu_icons.h"
#include "app/user_widget/speech/blurred_bar_surface.h"
#include "app/user_widget/speech/reader_speech_cover.h"
#include "app/user_widget/speech/run_reader_speech_action.h"
#include "platform/background_task.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace detail {
// Both buttons share this fixed 40 by 40 size, so the book part gets all the remaining width.
static QToolButton* miniPlayerButton(const char* name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setFixedSize(40, 40);
    button->setIconSize(QSize(20, 20));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
} // namespace detail

ReaderSpeechMiniPlayer::ReaderSpeechMiniPlayer(ReaderSpeechSessionController& session, QWidget* parent)
    : QWidget(parent), session_(&session)
{
    setObjectName(QStringLiteral("reader-speech-mini-player"));
    setFixedHeight(barHeight);
    // The surface is in no layout of this widget; resizeEvent gives it its geometry.
    surface_ = new BlurredBarSurface(4, this);
    auto* row = new QHBoxLayout(surface_);
    row->setContentsMargins(0, 0, 6, 0);
    row->setSpacing(0);

    bookPart_ = new QWidget(surface_);
    bookPart_->setObjectName(QStringLiteral("reader-speech-mini-book"));
    bookPart_->setCursor(Qt::PointingHandCursor);
    // The book part is a plain QWidget without a clicked signal, so its mouse releases are watched
    // in eventFilter.
    bookPart_->installEventFilter(this);
    auto* book = new QHBoxLayout(bookPart_);
    cover_ = new ReaderSpeechCover(ReaderSpeechCover::Fit::cover, 4, bookPart_);
    book->addWidget(cover_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addStretch();
    title_ = new QLabel(bookPart_);
    author_ = new QLabel(bookPart_);
    for (QLabel* label : {title_, author_}) {
        // A title or author that contains markup is shown letter for letter.
        label->setTextFormat(Qt::PlainText);
        // The labels let the mouse through, so that the release reaches bookPart_, the only widget
        // being watched.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(label);
    }
    texts->addStretch();
    book->addLayout(texts, 1);
    row->addWidget(bookPart_, 1);

    playPause_ = detail::miniPlayerButton("reader-speech-mini-play-pause", surface_);
    stop_ = detail::miniPlayerButton("reader-speech-mini-stop", surface_);
    stop_->setIcon(readerMenuIcon(ReaderMenuIcon::stop, 20));
    stop_->setToolTip(S::texts().ttsStop());
    row->addWidget(playPause_);
    row->addWidget(stop_);

    connect(playPause_, &QToolButton::clicked, this, [this] {
        if (session_) {
            // A failed command is turned into a toast by the wrapper, so the detached task has no
            // error left to handle.
            launchDetached(runReaderSpeechAction(session_->playPause()), QStringLiteral("mini player play"));
        }
    });
    connect(stop_, &QToolButton::clicked, this, [this] {
        if (session_) {
            launchDetached(runReaderSpeechAction(session_->stop(true)), QStringLiteral("mini player stop"));
        }
    });
    connect(&session, &ReaderSpeechSessionController::changed, this, &ReaderSpeechMiniPlayer::sync);
    // Has to come last, since it writes to the labels, the cover and the play button made above.
    sync();
}

// Only a left release inside the book part counts, so dragging out before letting go cancels the
// click. The event is consumed only when a callback was there to run; otherwise it takes its
// normal way.
bool ReaderSpeechMiniPlayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == bookPart_ && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && bookPart_->rect().contains(mouse->position().toPoint()) && onOpen_) {
            onOpen_();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ReaderSpeechMiniPlayer::resizeEvent(QResizeEvent* event)
{
    // The order matters: the surface gets its new size, then margins and fonts are chosen for it,
    // and then sync shortens the texts again with those fonts.
    QWidget::resizeEvent(event);
    surface_->setGeometry(rect());
    applySizes();
    sync();
}

// Works only on the first call, which sized_ marks, and when the width crosses compactBelow: 240
// is still the wide form, 239 the compact one. Other resizes return early.
void ReaderSpeechMiniPlayer::applySizes()
{
    const bool compact = isCompact();
    if (sized_ && compact == compact_) {
        return;
    }
    sized_ = true;
    compact_ = compact;
    // The cast relies on the constructor having given bookPart_ a QHBoxLayout; the one for
    // surface_ below does the same.
    auto* book = static_cast<QHBoxLayout*>(bookPart_->layout());
    book->setContentsMargins(compact ? 6 : 12, 8, compact ? 2 : 4, 8);
    book->setSpacing(compact ? 6 : 10);
    // The bar is 64 high and the margins take 8 above and below, which leaves 48: just the height
    // of the wide cover.
    cover_->setFixedSize(compact ? QSize(28, 42) : QSize(34, 48));
    QFont titleFont = font();
    titleFont.setPixelSize(compact ? 13 : 14);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    QFont authorFont = font();
    authorFont.setPixelSize(compact ? 11 : 12);
    author_->setFont(authorFont);
    QPalette secondary = author_->palette();
    secondary.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    author_->setPalette(secondary);
    static_cast<QHBoxLayout*>(surface_->layout())->setContentsMargins(0, 0, compact ? 0 : 6, 0);
}

// Can be called at any time and as often as needed. Without a session it returns and leaves the
// last content standing.
void ReaderSpeechMiniPlayer::sync()
{
    if (!session_) {
        return;
    }
    const ReaderSpeechSessionController& session = *session_;
    const std::optional<StreamBook>& stream = session.streamBook();
    const std::optional<Book>& book = session.book();
    // The stream book comes first, then the local book; with neither the text is empty.
    const QString title = stream ? stream->name : book ? book->name : QString();
    const QString author = Book::shownAuthor(stream ? stream->author : book ? book->author : QString());
    // One line each, with an ellipsis.
    const int room = std::max(20, title_->width());
    title_->setText(title_->fontMetrics().elidedText(title, Qt::ElideRight, room));
    author_->setText(author_->fontMetrics().elidedText(author, Qt::ElideRight, std::max(20, author_->width())));
    // The full title stays readable here when the label shows it shortened.
    title_->setToolTip(title);
    // Cheap to repeat, because the cover ignores a path it has already loaded.
    cover_->setCoverPath(session.coverPath());
    const bool playing = session.isPlaying();
    playPause_->setIcon(readerMenuIcon(playing ? ReaderMenuIcon::pause : ReaderMenuIcon::play, 20));
    playPause_->setToolTip(playing ? S::texts().ttsPause() : S::texts().ttsPlay());
}
