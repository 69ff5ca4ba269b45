/*
 * Builds a header bar and a bottom panel over the reading area and moves both in and out together.
 * The constructor assembles the widgets from the Config, places them under its own parents and
 * then creates one transition for each panel. After that, setMenuVisible drives the transitions,
 * while place runs on each resize to recompute both rectangles, the title cut and the mask. The
 * full titles are kept as properties on the labels, because the visible text may be shortened.
 */
#include "app/user_widget/pc_reader_menu_overlay.h"

#include "app/ui/reader_menu_icons.h"

#include "app/user_widget/pc_reader_menu_action.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"
#include "app/user_widget/reader_menu_transition.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

PcReaderMenuOverlay::PcReaderMenuOverlay(Config config, QWidget* parent)
    : QWidget(parent), config_(std::move(config))
{
    setObjectName(QStringLiteral("pc-reader-menu"));
    header_ = detail::makeReaderMenuSurface(this, QStringLiteral("pc-reader-menu-header"));
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(10, 0, 10, 0);
    // An empty onLeave leaves this button visible but disabled; the same goes for onClose and
    // onToggleFullScreen below.
    auto* leave = new PcReaderMenuIconAction(readerMenuIcon(ReaderMenuIcon::leave), config_.leaveLabel,
                                             config_.onLeave, false, header_);
    leave->setObjectName(QStringLiteral("pc-reader-menu-leave-action"));
    row->addWidget(leave);
    row->addWidget(detail::makeReaderMenuVerticalDivider(header_));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    title_ = new QLabel(header_);
    // Ignored keeps the length of the text out of the layout: a long title can't widen the header
    // or push the actions out, it gets the space left over and is elided to it.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title_->setObjectName(QStringLiteral("pc-reader-menu-title"));
    QFont titleFont = title_->font();
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    subtitle_ = new QLabel(header_);
    subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    subtitle_->setObjectName(QStringLiteral("pc-reader-menu-subtitle"));
    QFont subtitleFont = subtitle_->font();
    subtitleFont.setPixelSize(12);
    subtitle_->setFont(subtitleFont);
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    titles->addStretch();
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    titles->addStretch();
    row->addLayout(titles, 1);
    // The actions become children of the header in list order, and are then deleted with it. The
    // pointers must not be null.
    for (QWidget* action : config_.headerActions) {
        action->setParent(header_);
        row->addWidget(action);
    }
    auto* close = new PcReaderMenuIconAction(readerMenuIcon(ReaderMenuIcon::close), config_.closeLabel,
                                             config_.onClose, false, header_);
    close->setObjectName(QStringLiteral("pc-reader-menu-close-action"));
    row->addWidget(close);

    panel_ = detail::makeReaderMenuSurface(this, QStringLiteral("pc-reader-menu-panel"));
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* progressBox = new QWidget(panel_);
    // The fixed heights add up to panelHeight: 55 for progress, 1 for the line and 60 for the
    // actions make 116. Change one and the constant must follow.
    progressBox->setFixedHeight(55);
    auto* progressLayout = new QHBoxLayout(progressBox);
    progressLayout->setContentsMargins(12, 0, 12, 0);
    // Progress is optional; without it the box stays empty at its fixed height, so the panel's
    // layout does not shift.
    if (config_.progress) {
        config_.progress->setParent(progressBox);
        progressLayout->addWidget(config_.progress);
    }
    column->addWidget(progressBox);
    auto* line = new QFrame(panel_);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    column->addWidget(line);
    auto* bottom = new QWidget(panel_);
    bottom->setFixedHeight(60);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(8, 0, 8, 0);
    auto* scroller = new QScrollArea(bottom);
    scroller->setObjectName(QStringLiteral("pc-reader-menu-actions"));
    scroller->setFrameShape(QFrame::NoFrame);
    // The strip grows to the width of the scroll area when there is room, and scrolls sideways
    // once its fixed-width buttons need more.
    scroller->setWidgetResizable(true);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* strip = new QWidget(scroller);
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(0, 0, 0, 0);
    stripRow->setSpacing(8);
    for (QWidget* action : config_.actions) {
        action->setParent(strip);
        stripRow->addWidget(action);
    }
    auto* fullScreen = new PcReaderMenuAction(readerMenuIcon(ReaderMenuIcon::fullScreen),
                                              config_.fullScreenLabel, config_.onToggleFullScreen, strip);
    fullScreen->setObjectName(QStringLiteral("pc-reader-menu-full-screen-action"));
    stripRow->addWidget(fullScreen);
    // The stretch takes up spare width, which keeps the buttons packed to the left.
    stripRow->addStretch();
    scroller->setWidget(strip);
    bottomRow->addWidget(scroller, 1);
    bottomRow->addWidget(detail::makeReaderMenuVerticalDivider(bottom));
    if (config_.trailing) {
        config_.trailing->setParent(bottom);
        bottomRow->addWidget(config_.trailing);
    }
    column->addWidget(bottom);

    // The offsets have opposite signs because the header moves in from above and the panel from
    // below. Both transitions must exist before place, which uses them.
    headerSlide_ = new detail::ReaderMenuTransition(header_, QPointF(0, -0.08));
    panelSlide_ = new detail::ReaderMenuTransition(panel_, QPointF(0, 0.08));
    // Matches the initial visible_ of false: the overlay lets clicks through until
    // setMenuVisible(true).
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    place();
}

void PcReaderMenuOverlay::setTitles(const QString& title, const QString& subtitle)
{
    // elideTitles reads these properties, so they must be set before it is called.
    title_->setProperty("fullText", title);
    subtitle_->setProperty("fullText", subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
    elideTitles();
}

void PcReaderMenuOverlay::elideTitles()
{
    // One line each, cut with an ellipsis at the width the header leaves them.
    for (QLabel* label : {title_, subtitle_}) {
        // Starting from the full text each time lets cut letters return when the header grows. The
        // tooltip shows the whole title even where the line is cut.
        const QString text = label->property("fullText").toString();
        // Both lines share the title's column.
        label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, qMax(1, title_->width())));
        label->setToolTip(text);
    }
}

void PcReaderMenuOverlay::setMenuVisible(bool visible, bool reduceMotion)
{
    visible_ = visible;
    // Hidden, clicks reach the page at once, even where the panels still fade.
    setAttribute(Qt::WA_TransparentForMouseEvents, !visible);
    // Both panels get the same state and motion setting, so they can't end up with one shown and
    // the other hidden.
    headerSlide_->setVisible(visible, reduceMotion);
    panelSlide_->setVisible(visible, reduceMotion);
}

void PcReaderMenuOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void PcReaderMenuOverlay::place()
{
    // The last argument selects the top edge for the header and the bottom edge for the panel. The
    // mask set at the end clips painting as well as input, so it reaches 8 px above and below the
    // header and 12 px around the panel: a 60 px header gets a 76 px band.
    const QRect header = detail::readerMenuPanelPlace(size(), maxWidth, headerHeight, true);
    const QRect panel = detail::readerMenuPanelPlace(size(), maxWidth, panelHeight, false);
    headerSlide_->setPlace(header);
    panelSlide_->setPlace(panel);
    // Applies the header's new geometry at once. Otherwise title_ could still have its old width
    // here and the titles would be cut for the previous size.
    header_->layout()->activate();
    elideTitles();
    // Only the panels take input; the page between them stays reachable.
    setMask(QRegion(header.adjusted(0, -8, 0, 8)) | QRegion(panel.adjusted(0, -12, 0, 12)));
}
