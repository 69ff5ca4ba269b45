/*
 * Builds the full-page speech player: a cover view and a text view in one stack, drawn over a
 * blurred, veiled copy of the cover. Control runs in a loop: buttons, slider and sentence rows
 * start asynchronous session actions, the session and the voice service emit changed, and sync()
 * copies their state back into the widgets. Both views carry a block of transport controls built
 * by buildDetails() and fed by one progress value, which a drag overrides until its seek has
 * ended. The text view scrolls after the current sentence while following_ is set, and a scroll by
 * the user clears it. When the session is no longer active, sync() queues the closing of the page.
 */
#include "app/user_page/reader_speech_player_page.h"

#include "app/generated/l10n.h"
#include "app/model/book.h"
#include "app/page_controller/tts_service_controller.h"
#include "app/service/reader_book_route.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/ui/image_blur.h"
#include "app/ui/reader_menu_icons.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_glyph.h"
#include "app/user_widget/desktop_page_command_bar.h"
#include "app/user_widget/icon_tint.h"
#include "app/user_widget/read_widget/tts_voice_selection_sheet.h"
#include "app/user_widget/speech/reader_speech_cover.h"
#include "app/user_widget/speech/run_reader_speech_action.h"
#include "platform/background_task.h"
#include "platform/page_navigator.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace detail {

// The page's line icons in its text colour, so that they show on a dark theme too.
static QIcon playerIcon(const QWidget& on, const QIcon& icon, int size)
{
    // The colour and the device pixel ratio are baked into the pixmap here, so an icon takes on a
    // new palette only through a fresh call. sync() makes that call again for the view toggle and
    // the play buttons whenever it runs.
    return QIcon(tintedIconPixmap(icon, {size, size}, on.devicePixelRatioF(), on.palette().color(QPalette::WindowText)));
}

// The icon is tinted from the palette of the new button itself, so the button must exist before
// its icon is made. The name may be null, as it is for the back, previous and next buttons, and
// then no object name is set.
static QToolButton* playerPageButton(const QIcon& icon, const QString& tip, const char* name, int iconSize,
                                     QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(playerIcon(*button, icon, iconSize));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolTip(tip);
    button->setCursor(Qt::PointingHandCursor);
    if (name) {
        button->setObjectName(QString::fromLatin1(name));
    }
    return button;
}

static QToolButton* playerPageButton(ReaderMenuIcon icon, const QString& tip, const char* name, int iconSize,
                                     QWidget* parent)
{
    return playerPageButton(readerMenuIcon(icon, iconSize), tip, name, iconSize, parent);
}

// The scheme's secondary text (its placeholder role), which reads on the veiled cover.
static QColor playerSecondaryText(const QWidget& widget)
{
    return widget.palette().color(QPalette::PlaceholderText);
}

// One sentence of the text view at a line height of 1.6; a press seeks there, and the
// row under the pointer shows a rounded highlight.
class PlayerSentenceRow : public QWidget {
public:
    // The text is painted by hand and not held by a label, so the accessible name is what gives it
    // to a screen reader. The size policy must announce height-for-width, or the surrounding
    // layout would not ask heightForWidth() how tall the wrapped sentence gets.
    PlayerSentenceRow(const QString& text, QWidget* parent) : QWidget(parent), text_(text)
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setAccessibleName(text);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Called after a completed left click inside the row; it may stay empty, and then a click does
    // nothing. rebuildRows() sets it to a seek to this row's sentence.
    std::function<void()> onPress;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Measures with the same layOut() and the same inner width that paintEvent() uses, so the
        // painted lines fill exactly the height asked for. At a 25 pixel font two lines need 2 *
        // 12 + 2 * 40 = 104 pixels. A width below the two insets is measured as 1, which keeps the
        // line width positive.
        QTextLayout layout(text_, font());
        return padding * 2 + lineHeight() * layOut(layout, std::max(1, width - 2 * inset));
    }
    QSize sizeHint() const override { return {360, heightForWidth(width() > 0 ? width() : 360)}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // rebuildRows() dims the rows that are not current through the alpha of this colour, and
        // the text is drawn with that alpha. The highlight copies the colour but replaces its
        // alpha, so it is equally strong on dimmed and current rows.
        const QColor ink = palette().color(QPalette::WindowText);
        if (underMouse()) {
            QColor hover = ink;
            hover.setAlphaF(pressed_ ? 0.10 : 0.05);
            p.setPen(Qt::NoPen);
            p.setBrush(hover);
            p.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        p.setPen(ink);
        QTextLayout layout(text_, font());
        layOut(layout, std::max(1, width() - 2 * inset));
        layout.draw(&p, QPointF(inset, padding));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        pressed_ = event->button() == Qt::LeftButton;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Qt sends the release to the widget that took the press even when the pointer has moved
        // off it, so the position is tested as well. Pressing on a sentence and letting go
        // elsewhere therefore does not seek.
        const bool tapped = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
        pressed_ = false;
        update();
        if (tapped && onPress) {
            onPress();
        }
    }
    void leaveEvent(QEvent* event) override
    {
        pressed_ = false;
        update();
        QWidget::leaveEvent(event);
    }
    void enterEvent(QEnterEvent* event) override
    {
        update();
        QWidget::enterEvent(event);
    }
    void changeEvent(QEvent* event) override
    {
        // The row's height follows from its font, and rebuildRows() changes both size and weight.
        // Without this call the layout would keep the height of the old font and the text could be
        // cut off or leave a gap.
        if (event->type() == QEvent::FontChange) {
            updateGeometry();
        }
        QWidget::changeEvent(event);
    }

private:
    static constexpr int padding = 12;
    static constexpr int inset = 8;

    int lineHeight() const
    {
        // pixelSize() is -1 for a font whose size was set in points, and the height of the font
        // metrics stands in for it then. With the sizes rebuildRows() sets, 25 gives a line height
        // of 40 and 30 gives 48.
        const int size = font().pixelSize() > 0 ? font().pixelSize() : QFontMetrics(font()).height();
        return int(std::lround(size * 1.6));
    }
    // Breaks the sentence into lines of the given width, each line as tall as the line
    // height with its extra room shared above and below the glyphs; answers the count.
    int layOut(QTextLayout& layout, int width) const
    {
        QTextOption option;
        // Breaks between words where it can and inside a word where it must, so that one long
        // unbroken word cannot run past the row's edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        const int step = lineHeight();
        int count = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, count * step + (step - line.height()) / 2.0));
            ++count;
        }
        layout.endLayout();
        // At least one line is counted, so that a row keeps the height of one line even if the
        // layout yields none.
        return std::max(1, count);
    }

    QString text_;
    bool pressed_ = false;
};

} // namespace detail

// Does nothing while there is no navigator. The page is made without a parent and handed straight
// to the navigator under its route name.
void openReaderSpeechPlayerPage()
{
    PageNavigator* navigator = ReaderBookRoute::navigator();
    if (!navigator) {
        return;
    }
    navigator->push(new ReaderSpeechPlayerPage(ReaderSpeechSessionController::instance()),
                    QStringLiteral("/reader-speech-player"));
}

ReaderSpeechPlayerPage::ReaderSpeechPlayerPage(ReaderSpeechSessionController& session, QWidget* parent)
    : QWidget(parent), session_(&session)
{
    setObjectName(QStringLiteral("reader-speech-player-page"));
    const S& texts = S::texts();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* back = detail::playerPageButton(settingsIcon(SettingsIcon::chevronDown, 20), S::texts().back(), nullptr, 20, this);
    connect(back, &QToolButton::clicked, this, [] {
        // The navigator is looked up at the time of the click, since it may be gone by then, and
        // the depth check keeps the last page on the stack from being popped.
        if (PageNavigator* navigator = ReaderBookRoute::navigator(); navigator && navigator->depth() > 1) {
            navigator->pop();
        }
    });
    auto* title = new QLabel(texts.ttsPlayer(), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    auto* voice = detail::playerPageButton(ReaderMenuIcon::voice, texts.ttsVoice(), "reader-speech-voice-selection", 20, this);
    auto* speed = detail::playerPageButton(ReaderMenuIcon::speed, texts.ttsSpeechRate(), "reader-speech-rate-selection", 20, this);
    auto* timer = detail::playerPageButton(ReaderMenuIcon::timer, texts.ttsPauseTimer(), "reader-speech-pause-timer", 20, this);
    currentButton_ = detail::playerPageButton(settingsIcon(SettingsIcon::locationPin, 20), texts.ttsCurrentSentence(),
                                              "reader-speech-current-sentence", 20, this);
    toggle_ = detail::playerPageButton(settingsIcon(SettingsIcon::quote, 20), texts.ttsReadingText(),
                                       "reader-speech-text-toggle", 20, this);
    auto* gap = new QWidget(this);
    gap->setFixedWidth(8);
    auto* bar = new DesktopPageCommandBar(title, back, {voice, speed, timer, currentButton_, toggle_, gap}, 8,
                                          QColor(Qt::transparent), this);
    outer->addWidget(bar);
    connect(voice, &QToolButton::clicked, this, &ReaderSpeechPlayerPage::showVoiceSheet);
    connect(speed, &QToolButton::clicked, this, &ReaderSpeechPlayerPage::showSpeedSheet);
    connect(timer, &QToolButton::clicked, this, &ReaderSpeechPlayerPage::showTimerSheet);
    // The way back after the user has scrolled off. following_ is set before the call because
    // followCurrentSentence() gives up without it, and sync() then hides this button again.
    connect(currentButton_, &QToolButton::clicked, this, [this] {
        following_ = true;
        followCurrentSentence();
        sync();
    });
    connect(toggle_, &QToolButton::clicked, this, &ReaderSpeechPlayerPage::toggleText);

    views_ = new QStackedWidget(this);
    outer->addWidget(views_, 1);

    // The cover view: the large cover beside (wide) or above (narrow) the details.
    coverView_ = new QWidget(views_);
    largeCover_ = new ReaderSpeechCover(ReaderSpeechCover::Fit::contain, 4, coverView_);
    largeCover_->setObjectName(QStringLiteral("reader-speech-large-cover"));
    // Fills coverBlock_ with pointers to the controls so that syncDetails() can update them later.
    // The block comes back without a parent, so it must be given one here, and layoutBody()
    // positions it, as the cover view has no layout.
    coverDetails_ = buildDetails(true, coverBlock_);
    coverDetails_->setParent(coverView_);
    views_->addWidget(coverView_);
    // The cover view places its two parts itself, once the stack has given it its size.
    coverView_->installEventFilter(this);

    // The text view: the chapter, the sentences, the details without the book's lines.
    textPage_ = new QWidget(views_);
    auto* textColumn = new QVBoxLayout(textPage_);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textChapter_ = new QLabel(textPage_);
    textChapter_->setContentsMargins(28, 8, 28, 8);
    textColumn->addWidget(textChapter_);
    textScroll_ = new QScrollArea(textPage_);
    textScroll_->setObjectName(QStringLiteral("reader-speech-text"));
    textScroll_->setWidgetResizable(true);
    textScroll_->setFrameShape(QFrame::NoFrame);
    // The page paints its backdrop itself, so the viewport must not fill its own area or it would
    // hide the blurred cover behind the sentences.
    textScroll_->viewport()->setAutoFillBackground(false);
    rowsHost_ = new QWidget;
    auto* centre = new QHBoxLayout(rowsHost_);
    centre->setContentsMargins(28, 24, 28, 100);
    auto* column = new QWidget(rowsHost_);
    column->setMaximumWidth(720);
    rows_ = new QVBoxLayout(column);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    // Keeps a short chapter's rows at the top. rebuildRows() relies on this stretch being the last
    // item: it inserts rows before it and leaves it out of its loops by stopping at count() - 1.
    rows_->addStretch();
    centre->addWidget(column);
    // The scroll area takes ownership of the host and switches the host's background filling on,
    // so the call that switches it off has to come after this one.
    textScroll_->setWidget(rowsHost_);
    // The sentences lie on the page's backdrop; the scroll area would fill them in.
    rowsHost_->setAutoFillBackground(false);
    textScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textColumn->addWidget(textScroll_, 1);
    auto* textDetails = buildDetails(false, textBlock_);
    textDetails->setParent(textPage_);
    textDetails->setMaximumWidth(560);
    auto* detailsRow = new QHBoxLayout;
    detailsRow->setContentsMargins(24, 4, 24, 20);
    detailsRow->addWidget(textDetails);
    textColumn->addLayout(detailsRow);
    views_->addWidget(textPage_);

    // A scroll by the user ends the following until it is asked for again.
    textScroll_->viewport()->installEventFilter(this);
    // Catches user actions on the scroll bar itself, such as dragging its handle or clicking its
    // track. Wheel turns over the text are caught separately in eventFilter().
    connect(textScroll_->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int) {
        if (following_ && !programmaticScroll_) {
            following_ = false;
            sync();
        }
    });
    follow_ = new QVariantAnimation(this);
    follow_->setDuration(240);
    follow_->setEasingCurve(QEasingCurve::OutCubic);
    connect(follow_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The flag is up just while the animation writes the bar's value, so that the handler
        // above does not take the page's own scrolling for the user's and end the following.
        programmaticScroll_ = true;
        textScroll_->verticalScrollBar()->setValue(value.toInt());
        programmaticScroll_ = false;
    });

    // The session and the voice service both lead to a full sync(), which can be repeated freely
    // because it derives what it shows from their current state. The first call below has to come
    // last in the constructor, as it uses the views, both control blocks and the buttons made
    // above.
    connect(&session, &ReaderSpeechSessionController::changed, this, &ReaderSpeechPlayerPage::sync);
    connect(&TtsServiceController::instance(), &TtsServiceController::changed, this, &ReaderSpeechPlayerPage::sync);
    sync();
}

ReaderSpeechPlayerPage::~ReaderSpeechPlayerPage() = default;

// Called once for each view, with the pointers going into that view's own struct. Without metadata
// the title, author and chapter labels are not made, and syncDetails() tells the two kinds of
// block apart by whether title is null.
QWidget* ReaderSpeechPlayerPage::buildDetails(bool metadata, Details& into)
{
    const S& texts = S::texts();
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (metadata) {
        into.title = new QLabel(block);
        QFont big = into.title->font();
        big.setPixelSize(28);
        big.setWeight(QFont::Bold);
        into.title->setFont(big);
        into.title->setWordWrap(true);
        into.author = new QLabel(block);
        QFont medium = into.author->font();
        medium.setPixelSize(16);
        into.author->setFont(medium);
        into.chapter = new QLabel(block);
        for (QLabel* label : {into.author, into.chapter}) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, detail::playerSecondaryText(*this));
            label->setPalette(palette);
        }
        column->addWidget(into.title);
        column->addSpacing(4);
        column->addWidget(into.author);
        column->addSpacing(6);
        column->addWidget(into.chapter);
        column->addSpacing(12);
    }
    into.slider = new QSlider(Qt::Horizontal, block);
    into.slider->setObjectName(QStringLiteral("reader-speech-progress"));
    // One step is a tenth of a percent. Progress runs from 0 to 1 everywhere else, so the handlers
    // divide by 1000 and syncDetails() multiplies by it.
    into.slider->setRange(0, 1000);
    column->addWidget(into.slider);
    into.percent = new QLabel(block);
    into.percent->setAlignment(Qt::AlignRight);
    column->addWidget(into.percent);
    column->addSpacing(8);
    auto* band = new QWidget(block);
    band->setFixedHeight(72);
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    auto* previous = detail::playerPageButton(ReaderMenuIcon::skipBackward, texts.ttsPreviousSentence(), nullptr, 24, band);
    into.playPause = detail::playerPageButton(ReaderMenuIcon::play, texts.ttsPlay(), "reader-speech-player-play-pause", 48, band);
    into.playPause->setFixedSize(64, 64);
    auto* next = detail::playerPageButton(ReaderMenuIcon::skipForward, texts.ttsNextSentence(), nullptr, 24, band);
    row->addWidget(previous);
    row->addSpacing(16);
    row->addWidget(into.playPause);
    row->addSpacing(16);
    row->addWidget(next);
    row->addStretch();
    auto* stop = detail::playerPageButton(ReaderMenuIcon::stop, texts.ttsStop(), "reader-speech-player-stop", 24, band);
    row->addWidget(stop);
    column->addWidget(band);
    column->addSpacing(12);
    into.returnToBook = new QToolButton(block);
    into.returnToBook->setObjectName(QStringLiteral("reader-speech-return-to-book"));
    into.returnToBook->setText(texts.ttsReturnToBook());
    into.returnToBook->setIcon(detail::playerIcon(*into.returnToBook, settingsIcon(SettingsIcon::book, 20), 20));
    into.returnToBook->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    column->addWidget(into.returnToBook, 0, Qt::AlignHCenter);

    QSlider* slider = into.slider;
    // While the handle is dragged its place is only remembered and shown, in both blocks, without
    // a seek: 420 becomes 0.42 and the label reads 42%. The seek follows once, on release.
    connect(slider, &QSlider::sliderMoved, this, [this](int value) {
        draggedProgress_ = value / 1000.0;
        sync();
    });
    connect(slider, &QSlider::sliderReleased, this, [this, slider] { seekTo(slider->value() / 1000.0); });
    connect(previous, &QToolButton::clicked, this, [this] {
        if (session_) {
            launchDetached(runReaderSpeechAction(session_->skip(-1)), QStringLiteral("player previous"));
        }
    });
    connect(next, &QToolButton::clicked, this, [this] {
        if (session_) {
            launchDetached(runReaderSpeechAction(session_->skip(1)), QStringLiteral("player next"));
        }
    });
    connect(into.playPause, &QToolButton::clicked, this, [this] {
        if (session_) {
            launchDetached(runReaderSpeechAction(session_->playPause()), QStringLiteral("player play"));
        }
    });
    connect(stop, &QToolButton::clicked, this, [this] {
        if (session_) {
            launchDetached(runReaderSpeechAction(session_->stop(true)), QStringLiteral("player stop"));
        }
    });
    connect(into.returnToBook, &QToolButton::clicked, this, [this] {
        // Popping can destroy this page, so the session is copied to a local pointer first and no
        // member is used afterwards. The context is asked for after the pop as well, so that it is
        // the page now on top and not the one just left.
        QPointer<ReaderSpeechSessionController> session = session_;
        if (PageNavigator* navigator = ReaderBookRoute::navigator(); navigator && navigator->topPage() == this) {
            navigator->pop();
        }
        if (session) {
            QWidget* context = ReaderBookRoute::navigator() ? ReaderBookRoute::navigator()->topPage() : nullptr;
            launchDetached(runReaderSpeechAction(session->returnToBook(context)), QStringLiteral("return to book"));
        }
    });
    return block;
}

void ReaderSpeechPlayerPage::seekTo(double fraction)
{
    if (!session_) {
        return;
    }
    QPointer<ReaderSpeechPlayerPage> self(this);
    // The values are passed as parameters and not captured, because a coroutine keeps copies of
    // its parameters while a lambda's captures die with the temporary lambda at the end of this
    // statement.
    launchDetached(
        [](QPointer<ReaderSpeechPlayerPage> self, QPointer<ReaderSpeechSessionController> session,
           double fraction) -> QCoro::Task<> {
            if (session) {
                co_await runReaderSpeechAction(session->seekFraction(fraction));
            }
            if (self) {
                // Reset only after the seek has ended: until then sync() goes on showing the
                // dragged value, and the slider does not jump back to the old progress. The page
                // may have been destroyed during the wait, hence the check on self.
                self->draggedProgress_.reset();
                self->sync();
            }
        }(self, session_, fraction),
        QStringLiteral("player seek"));
}

QString ReaderSpeechPlayerPage::percentText(double value)
{
    // Values outside 0 to 1 are clamped before rounding to a whole percent: 0.426 gives 43%, and
    // 1.2 gives 100%.
    return QString::number(qint64(std::round(std::clamp(value, 0.0, 1.0) * 100.0))) + QStringLiteral("%");
}

// The wide form leaves 72 pixels of the height free and stops at 480, so a body 500 high gives 428
// and one 700 high gives 480. The narrow form leaves 410 for what lies around and below the cover,
// within 140 to 360: heights of 500, 700 and 800 give 140, 290 and 360.
int ReaderSpeechPlayerPage::largeCoverHeight(int bodyWidth, int bodyHeight)
{
    if (bodyWidth >= wideFrom) {
        return std::max(0, std::min(bodyHeight - 72, 480));
    }
    return std::clamp(bodyHeight - 410, 140, 360);
}

void ReaderSpeechPlayerPage::syncDetails(Details& block, double value)
{
    if (!session_) {
        return;
    }
    const ReaderSpeechSessionController& session = *session_;
    const bool active = session.isActive();
    // The text view's block has no labels for the book. Where they exist, the stream book's name
    // and author win over the book's, and with neither present both start from an empty string.
    if (block.title) {
        const std::optional<StreamBook>& stream = session.streamBook();
        const std::optional<Book>& book = session.book();
        block.title->setText(stream ? stream->name : book ? book->name : QString());
        block.author->setText(Book::shownAuthor(stream ? stream->author : book ? book->author : QString()));
        block.chapter->setText(session.chapterTitle());
    }
    block.slider->setEnabled(active);
    // A slider held by the user is left alone, or a progress update during the drag would pull the
    // handle from under the pointer. The other view's slider is still moved. The blocker keeps
    // this write from being reported as a value change.
    if (!block.slider->isSliderDown()) {
        const QSignalBlocker quiet(block.slider);
        block.slider->setValue(int(std::round(value * 1000)));
    }
    block.percent->setText(percentText(value));
    block.slider->setAccessibleName(S::texts().ttsProgress() + QStringLiteral(" ") + percentText(value));
    const bool playing = session.isPlaying();
    const QIcon transport = readerMenuIcon(playing ? ReaderMenuIcon::pause : ReaderMenuIcon::play, 48);
    block.playPause->setIcon(detail::playerIcon(*block.playPause, transport, 48));
    block.playPause->setToolTip(playing ? S::texts().ttsPause() : S::texts().ttsPlay());
    block.returnToBook->setEnabled(active);
}

void ReaderSpeechPlayerPage::rebuildRows()
{
    if (!session_) {
        return;
    }
    const QList<ReaderUtterance> utterances = session_->utterances();
    QList<QString> locations;
    for (const ReaderUtterance& utterance : utterances) {
        locations << utterance.location;
    }
    const std::optional<ReaderUtterance> current = session_->current();
    // Rows are matched by their locations and order. When these are unchanged, the widgets stay
    // and only their styling is redone below, so moving on to the next sentence does not rebuild
    // the chapter.
    const bool sameRows = locations == rowLocations_;
    if (!sameRows) {
        // Stops at one item, the trailing stretch. A layout item does not own its widget, so the
        // two are deleted separately.
        while (rows_->count() > 1) {
            QLayoutItem* item = rows_->takeAt(0);
            delete item->widget();
            delete item;
        }
        rowLocations_ = locations;
        int at = 0;
        for (const ReaderUtterance& utterance : utterances) {
            auto* row = new detail::PlayerSentenceRow(utterance.text, rowsHost_);
            row->setObjectName(utterance.location);
            const ReaderUtterance target = utterance;
            row->onPress = [this, target] {
                if (!session_) {
                    return;
                }
                launchDetached(
                    [](QPointer<ReaderSpeechPlayerPage> self, QPointer<ReaderSpeechSessionController> session,
                       ReaderUtterance target) -> QCoro::Task<> {
                        if (session) {
                            co_await runReaderSpeechAction(session->seekUtterance(target));
                        }
                        if (self) {
                            // Choosing a sentence is also a request to follow again, so a row
                            // pressed after scrolling away brings the automatic scrolling back
                            // once the seek has ended.
                            self->following_ = true;
                            self->followCurrentSentence();
                        }
                    }(QPointer<ReaderSpeechPlayerPage>(this), session_, target),
                    QStringLiteral("player sentence"));
            };
            rows_->insertWidget(at++, row);
        }
    }
    // Cleared before the rows are styled, as the row it pointed to may just have been deleted. It
    // stays null when there is no current sentence or its location is not among the rows, and
    // followCurrentSentence() then does not scroll.
    currentRow_ = nullptr;
    // The text size depends on the width of the window, which is why resizeEvent() calls this
    // method even though the sentences have not changed.
    const int size = window() && window()->width() >= wideFrom ? 30 : 25;
    for (int i = 0; i < rows_->count() - 1; ++i) {
        QWidget* row = rows_->itemAt(i)->widget();
        const bool isCurrent = current && rowLocations_.value(i) == current->location;
        QFont font = row->font();
        font.setPixelSize(size);
        font.setWeight(isCurrent ? QFont::Bold : QFont::Medium);
        row->setFont(font);
        QPalette palette = row->palette();
        QColor text = this->palette().color(QPalette::WindowText);
        text.setAlphaF(isCurrent ? 1.0 : 0.42);
        palette.setColor(QPalette::WindowText, text);
        row->setPalette(palette);
        if (isCurrent) {
            currentRow_ = row;
        }
    }
}

void ReaderSpeechPlayerPage::sync()
{
    if (!session_) {
        return;
    }
    const ReaderSpeechSessionController& session = *session_;
    // A drag, or a seek still under way, takes precedence over the session's own progress. Both
    // blocks receive the same value, so they agree when the view is switched.
    const double value = draggedProgress_ ? *draggedProgress_ : session.progress();
    syncDetails(coverBlock_, value);
    syncDetails(textBlock_, value);
    largeCover_->setCoverPath(session.coverPath());
    // The 56 pixels are the label's left and right margins of 28 each, so a page 600 wide elides
    // the chapter at 544. The lower bound of 40 covers the time before the page has a useful
    // width.
    textChapter_->setText(textChapter_->fontMetrics().elidedText(session.chapterTitle(), Qt::ElideRight,
                                                                 std::max(40, width() - 56)));
    toggle_->setToolTip(showingText_ ? S::texts().cover() : S::texts().ttsReadingText());
    const QIcon toggleIcon = settingsIcon(showingText_ ? SettingsIcon::book : SettingsIcon::quote, 20);
    toggle_->setIcon(detail::playerIcon(*toggle_, toggleIcon, 20));
    currentButton_->setVisible(showingText_ && !following_);
    views_->setCurrentWidget(showingText_ ? textPage_ : coverView_);
    // Rows are kept up to date only while the text view is showing. That is why toggleText() has
    // to call sync() after switching, to catch up on what changed in the meantime.
    if (showingText_) {
        rebuildRows();
        const std::optional<ReaderUtterance> current = session.current();
        const std::optional<QString> location = current ? std::optional<QString>(current->location) : std::nullopt;
        // Scrolls only when the current sentence has really changed. sync() also runs for other
        // changes, such as pausing, and would otherwise restart the scroll animation then.
        if (location != lastCurrentLocation_) {
            lastCurrentLocation_ = location;
            followCurrentSentence();
        }
    }
    update();
    scheduleCloseIfEnded();
}

void ReaderSpeechPlayerPage::followCurrentSentence()
{
    QPointer<ReaderSpeechPlayerPage> self(this);
    // After the next frame, once the rows have their sizes.
    QTimer::singleShot(0, this, [self] {
        // These conditions are tested when the timer fires and not when it is set, because in
        // between the user may have scrolled or switched views, or the rows may have been rebuilt.
        if (!self || !self->showingText_ || !self->following_ || !self->currentRow_) {
            return;
        }
        QScrollBar* bar = self->textScroll_->verticalScrollBar();
        // The host is the widget being scrolled, so a position within it is directly comparable
        // with the bar's value. For a row 100 high at 1000 in a viewport of 600, the target is
        // 1000 - 500 * 0.35 = 825, which puts the row 175 below the top edge. Near the ends of the
        // chapter the bar's range limits it.
        const QPoint top = self->currentRow_->mapTo(self->rowsHost_, QPoint(0, 0));
        const int viewport = self->textScroll_->viewport()->height();
        // Alignment 0.35: the row's top at 35 % of the room the viewport has beside it.
        const int target = std::clamp(int(std::lround(top.y() - (viewport - self->currentRow_->height()) * 0.35)),
                                      bar->minimum(), bar->maximum());
        // A scroll still running is stopped first, and the new one starts from where the bar
        // stands now, so quick changes of sentence join up without a jump.
        self->follow_->stop();
        self->follow_->setStartValue(bar->value());
        self->follow_->setEndValue(target);
        self->follow_->start();
    });
}

void ReaderSpeechPlayerPage::toggleText()
{
    showingText_ = !showingText_;
    // Switching the view starts the following afresh. Forgetting the last location makes the
    // sync() below treat the current sentence as new.
    following_ = true;
    lastCurrentLocation_.reset();
    sync();
    followCurrentSentence();
}

void ReaderSpeechPlayerPage::scheduleCloseIfEnded()
{
    if (!session_ || session_->isActive() || closeScheduled_) {
        return;
    }
    // Set before the timer so that repeated syncs queue a single close. The pop waits for the
    // event loop because sync() can run inside the constructor, before the page has been pushed,
    // or inside the session's own signal.
    closeScheduled_ = true;
    QPointer<ReaderSpeechPlayerPage> self(this);
    QTimer::singleShot(0, this, [self] {
        PageNavigator* navigator = ReaderBookRoute::navigator();
        // Pops only when this page is on top, so that a page opened above it is not removed in its
        // place.
        if (self && navigator && navigator->topPage() == self && navigator->depth() > 1) {
            navigator->pop();
        }
    });
}

QWidget* ReaderSpeechPlayerPage::largeCover() const
{
    return largeCover_;
}

bool ReaderSpeechPlayerPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == coverView_ && event->type() == QEvent::Resize) {
        layoutBody();
    }
    if (watched == textScroll_->viewport() && event->type() == QEvent::Wheel && following_) {
        // The wheel event is noted but not consumed: the base class answers false, so the scroll
        // area still scrolls. sync() then shows the button that resumes following.
        following_ = false;
        sync();
    }
    return QWidget::eventFilter(watched, event);
}

void ReaderSpeechPlayerPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Runs here and again when the cover view itself is resized, since the geometry is worked out
    // from the cover view's size and not from the page's.
    layoutBody();
    if (showingText_) {
        rebuildRows();
    }
}

void ReaderSpeechPlayerPage::layoutBody()
{
    const int w = coverView_->width();
    const int h = coverView_->height();
    const int coverHeight = largeCoverHeight(w, h);
    const int coverWidth = int(std::round(coverHeight * 0.68));
    if (w >= wideFrom) {
        // The row is at most 1060 wide and centred, with 36 pixels at each side and 48 between two
        // equal halves. In this form a view 1200 wide gives left = 70 + 36 = 106 and half = 470,
        // so the details run from 624 to 1094. The cover is centred within the left half.
        const int rowWidth = std::min(1060, w);
        const int left = (w - rowWidth) / 2 + 36;
        const int half = (rowWidth - 72 - 48) / 2;
        largeCover_->setGeometry(left + (half - coverWidth) / 2, (h - coverHeight) / 2, coverWidth, coverHeight);
        const int detailsHeight = std::min(h - 72, coverDetails_->sizeHint().height());
        coverDetails_->setGeometry(left + half + 48, (h - detailsHeight) / 2, half, detailsHeight);
    } else {
        // The 72 taken from the details' height are three gaps of 24: above the cover, between
        // cover and details, and at the bottom. Both sizes are held at zero or more for a view too
        // small for them.
        largeCover_->setGeometry((w - coverWidth) / 2, 24, coverWidth, coverHeight);
        coverDetails_->setGeometry(24, 24 + coverHeight + 24, std::max(0, w - 48),
                                   std::max(0, h - coverHeight - 72));
    }
}

const QImage& ReaderSpeechPlayerPage::blurredCover()
{
    // The key joins cover path and page size, for example a path followed by |800x600, so either
    // change causes a new blur and other repaints reuse the stored image. The reference returned
    // is to that stored image, which a later call with another key replaces.
    const QString key = (session_ && session_->coverPath() ? *session_->coverPath() : QString()) +
                        QStringLiteral("|%1x%2").arg(width()).arg(height());
    if (key != blurredKey_) {
        blurredKey_ = key;
        ++blurs_;
        // With no image in the large cover, the picture loaded for no path takes its place, so a
        // session without a cover can still have a backdrop.
        const QImage cover = largeCover_->image().isNull() ? ReaderSpeechCover::load(std::nullopt) : largeCover_->image();
        // Blurred once per cover and size, at a quarter of the size.
        const QImage filled = cover.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        blurred_ = ImageBlur::blurQuarter(ImageBlur::quarter(filled), 44.0);
    }
    return blurred_;
}

void ReaderSpeechPlayerPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage& backdrop = blurredCover();
    if (!backdrop.isNull()) {
        // The small backdrop is enlarged until it covers the page and is then centred, with the
        // excess falling outside. A backdrop of 200x300 on a page of 800x600 is drawn at 800x1200,
        // starting at y = -300.
        const QSizeF drawn = QSizeF(backdrop.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(),
                                 drawn.height()),
                          backdrop);
    }
    QColor veil = palette().color(QPalette::Window);
    // The veil goes over the backdrop in the theme's window colour so that text stays readable. A
    // dark theme lets 16 % of the cover through and a light one 10 %.
    veil.setAlphaF(veil.lightnessF() < 0.5 ? 0.84 : 0.90);
    painter.fillRect(rect(), veil);
}

namespace detail {

// A list of choices that closes its sheet with the chosen row's value.
static QWidget* playerChoiceList(const QList<std::pair<QString, QVariant>>& choices, const QVariant& selected,
                                 const char* name)
{
    auto* list = new QListWidget;
    list->setObjectName(QString::fromLatin1(name));
    list->setFrameShape(QFrame::NoFrame);
    for (const auto& [label, value] : choices) {
        auto* item = new QListWidgetItem(label, list);
        item->setData(Qt::UserRole, value);
        // An invalid selected value equals none of the choices, so the list then opens without a
        // check mark.
        if (value == selected) {
            item->setIcon(desktopGlyphIcon(DesktopGlyph::checkMark, list->palette().color(QPalette::Highlight), 18));
            item->setSelected(true);
        }
    }
    QObject::connect(list, &QListWidget::itemClicked, list, [list](QListWidgetItem* item) {
        // The sheet is looked up at the click, because the list is built before it has been placed
        // in one. A list that is in no sheet ignores the click.
        if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(list)) {
            sheet->closeWith(item->data(Qt::UserRole));
        }
    });
    return list;
}

} // namespace detail

void ReaderSpeechPlayerPage::showVoiceSheet()
{
    QPointer<TtsServiceController> service(&TtsServiceController::instance());
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().ttsVoice();
    options.heightFactor = 0.7;
    // The builder holds a guarded pointer to the service and gives an empty widget if the service
    // is gone by the time it runs.
    options.builder = [service]() -> QWidget* {
        return service ? static_cast<QWidget*>(new TtsVoiceSelectionSheet(*service)) : new QWidget;
    };
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("player voice sheet"));
}

void ReaderSpeechPlayerPage::showSpeedSheet()
{
    const double rate = TtsServiceController::instance().speechRate();
    QList<std::pair<QString, QVariant>> choices;
    std::optional<int> selected;
    // Counts in whole tenths from 0.1x to 3.0x and keeps the integer as the row's value, which
    // avoids the error of adding 0.1 repeatedly. The exact comparison works for rates formed by
    // the same division: 15 / 10.0 matches 1.5. A rate of 1.25 matches no row, and mark stays
    // invalid.
    for (int tenth = 1; tenth <= 30; ++tenth) {
        choices.append({QString::number(tenth / 10.0, 'f', 1) + QStringLiteral("x"), tenth});
        if (rate == tenth / 10.0) {
            selected = tenth;
        }
    }
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().ttsSpeechRate();
    options.heightFactor = 0.7;
    const QVariant mark = selected ? QVariant(*selected) : QVariant();
    options.builder = [choices, mark]() { return detail::playerChoiceList(choices, mark, "reader-speech-rates"); };
    launchDetached(
        [](DefaultModalBottomSheet::Options options) -> QCoro::Task<> {
            const std::optional<QVariant> chosen = co_await DefaultModalBottomSheet::showForResult(std::move(options));
            // Without a valid choice the rate is left as it is. A chosen row's tenths are turned
            // back into a rate here, so 15 becomes 1.5.
            if (chosen && chosen->isValid()) {
                co_await runReaderSpeechAction(TtsServiceController::instance().setSpeechRate(chosen->toInt() / 10.0));
            }
        }(std::move(options)),
        QStringLiteral("player speed sheet"));
}

void ReaderSpeechPlayerPage::showTimerSheet()
{
    if (!session_) {
        return;
    }
    const S& texts = S::texts();
    QList<std::pair<QString, QVariant>> choices;
    // Zero stands for the timer being off and gets its own label.
    for (const int minutes : {0, 15, 30, 45, 60}) {
        choices.append({minutes == 0 ? texts.ttsPauseTimerOff() : texts.ttsPauseAfterMinutes(minutes), minutes});
    }
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = texts.ttsPauseTimer();
    options.heightFactor = 0.5;
    const QVariant mark(session_->pauseTimer().minutes());
    options.builder = [choices, mark]() { return detail::playerChoiceList(choices, mark, "reader-speech-timers"); };
    launchDetached(
        [](DefaultModalBottomSheet::Options options, QPointer<ReaderSpeechSessionController> session) -> QCoro::Task<> {
            const std::optional<QVariant> chosen = co_await DefaultModalBottomSheet::showForResult(std::move(options));
            // The test is for validity and not for a nonzero number, since 0 is a valid choice
            // that switches the timer off. The session is checked again because it may have gone
            // while the sheet was open.
            if (chosen && chosen->isValid() && session) {
                session->pauseTimer().setMinutes(chosen->toInt());
            }
        }(std::move(options), session_),
        QStringLiteral("player timer sheet"));
}
