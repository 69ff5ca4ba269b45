/*
 * Lets the user pick a colour from the page on screen. The static show() opens the dialog and
 * waits for its answer, while the first show event queues capture(), which searches the page view
 * for a ReaderPageImageBox and keeps a copy of its visible part in image_. The area widget draws
 * that copy and turns pointer positions and arrow keys into image pixels for selectPixel(). There
 * the colour and the chosen pixel are stored, and showState() then refreshes the labels, the
 * confirm button and the area. The confirm button stays disabled until a pixel has been selected,
 * which needs a successful capture.
 */
#include "app/user_widget/read_widget/reader_page_color_picker.h"

#include "app/generated/l10n.h"
#include "app/service/reader_theme_service.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/read_widget/reader_page_image_box.h"
#include "platform/diagnostics.h"
#include "platform/shared_future.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// One box that could be captured. The box is borrowed, which holds because the search and the
// drawing run in one go without returning to the event loop.
struct PageImageCandidate {
    const ReaderPageImageBox* box = nullptr;
    QRectF visible; // in the page view's coordinates
    QRectF local;   // the visible part in the box's own coordinates
};

// Leaves a widget and everything below it out of the search. isHidden() looks at the widget's own
// state, not its ancestors', which is enough because the walk never descends into a skipped
// widget. Only an opacity of exactly 0 counts as hidden: a page fading at 0.3 still takes part.
bool pageBoxSkipped(const QWidget* widget)
{
    if (widget->isHidden()) {
        return true;
    }
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect && effect->isEnabled() && effect->opacity() == 0.0;
}

} // namespace

// Draws from the decoded image instead of grabbing the screen, so whatever other widgets paint
// over the page does not get into the colours.
std::optional<QImage> captureReaderPageImage(QWidget* pageView)
{
    if (!pageView || pageView->width() <= 0 || pageView->height() <= 0) {
        return std::nullopt;
    }
    const QRectF bounds(QPointF(0, 0), QSizeF(pageView->size()));
    const QPointF centre = bounds.center();
    PageImageCandidate best;
    double bestArea = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    // Depth first without recursion: page views nest a few levels, but keep it flat.
    std::vector<QWidget*> pending{pageView};
    while (!pending.empty()) {
        QWidget* widget = pending.back();
        pending.pop_back();
        // The page view itself is exempt from the test, so its children are searched whatever its
        // own state is.
        if (widget != pageView && pageBoxSkipped(widget)) {
            continue;
        }
        const auto* box = dynamic_cast<const ReaderPageImageBox*>(widget);
        if (box && widget->width() > 0 && widget->height() > 0 && !box->pageImage().isNull()) {
            const QRectF target = box->pageImageTarget();
            QRectF visible = QRectF(widget->mapTo(pageView, target.topLeft()), target.size()) & bounds;
            // Every widget clips its children to its own rectangle.
            for (QWidget* up = widget; up && up != pageView; up = up->parentWidget()) {
                // Starts at the box itself, so a target larger than its widget is cut too. A page
                // 1000 high, scrolled up by 700 in a viewport 600 high, keeps a visible height of
                // 300.
                visible &= QRectF(up->mapTo(pageView, QPoint(0, 0)), QSizeF(up->size()));
            }
            const QRectF local = visible.translated(-QPointF(widget->mapTo(pageView, QPoint(0, 0))));
            if (!visible.isEmpty() && !local.isEmpty()) {
                const double area = visible.width() * visible.height();
                const QPointF d = visible.center() - centre;
                const double distance = d.x() * d.x() + d.y() * d.y();
                // An empty part never gets here, so the first candidate beats the initial area of
                // 0. With equal area and equal distance the box visited earlier stays.
                if (area > bestArea || (area == bestArea && distance < bestDistance)) {
                    best = {box, visible, local};
                    bestArea = area;
                    bestDistance = distance;
                }
            }
        }
        const QObjectList& children = widget->children();
        // Pushed in reverse so that the first child is popped first and boxes are visited in child
        // order. Child widgets that are windows, such as dialogs, are not part of the page and are
        // passed over.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (auto* child = qobject_cast<QWidget*>(*it); child && !child->isWindow()) {
                pending.push_back(child);
            }
        }
    }
    if (!best.box) {
        return std::nullopt;
    }
    const QImage source = best.box->pageImage();
    const QRectF target = best.box->pageImageTarget();
    const QRectF from = best.box->pageImageSource();
    // The visible part of the target, as a part of the source image.
    const double sx = from.width() / target.width();
    const double sy = from.height() / target.height();
    // For a 2000x3000 source shown in a 400x600 target at the origin both scales are 5, so a
    // visible part of 400x500 starting at y 100 reads 2000x2500 source pixels from y 500.
    const QRectF part(from.x() + (best.local.x() - target.x()) * sx, from.y() + (best.local.y() - target.y()) * sy,
                      best.local.width() * sx, best.local.height() * sy);
    // Never above 1, so a small part is not enlarged. A visible part of 2000x3200 gets the ratio
    // 0.5 and becomes 1000x1600.
    const double ratio = std::min(1.0, 1600.0 / std::max(best.local.width(), best.local.height()));
    // A sliver narrower than half a pixel would round to 0 and give a null image, hence the
    // minimum of 1.
    const QSize size(std::max(1, static_cast<int>(std::lround(best.local.width() * ratio))),
                     std::max(1, static_cast<int>(std::lround(best.local.height() * ratio))));
    QImage out(size, QImage::Format_RGBA8888);
    if (out.isNull()) {
        return std::nullopt;
    }
    // A new QImage has undefined content, and translucent parts of the page would blend with it.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), source, part);
    painter.end();
    return out;
}

namespace detail {

// The captured page, fitted and drawn without smoothing; pointer and arrow keys pick a pixel.
class PageColorArea : public QWidget {
public:
    explicit PageColorArea(ReaderPageColorPicker* picker) : QWidget(picker), picker_(picker)
    {
        setObjectName(QStringLiteral("reader-page-color-preview"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::CrossCursor);
        setMinimumHeight(120);
    }
    // Where the image lies in the widget; painting and picking both use it, so a click hits the
    // pixel drawn there. The 4 pixels taken off leave at least 2 on each side for the focus frame.
    // An 800x1200 image in a 440x320 widget is drawn about 211x316, starting at y 2.
    QRectF shown() const
    {
        const QImage& image = picker_->image();
        if (image.isNull()) {
            return {};
        }
        QSizeF size = QSizeF(image.size()).scaled(QSizeF(this->size()) - QSizeF(4, 4), Qt::KeepAspectRatio);
        return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QImage& image = picker_->image();
        if (!image.isNull()) {
            const QRectF box = shown();
            p.drawImage(box, image);
            if (const std::optional<QPoint> at = picker_->selectedPixel()) {
                // The added 0.5 aims at the middle of the pixel: pixel 0 of a 100 wide image in a
                // 200 wide box is marked 1 from the box's left edge.
                const QPointF c(box.x() + (at->x() + 0.5) / image.width() * box.width(),
                                box.y() + (at->y() + 0.5) / image.height() * box.height());
                const QColor colour = picker_->currentColor();
                p.setRenderHint(QPainter::Antialiasing);
                // A black ring on light colours and a white one on dark, so that it stands out
                // from the picked pixel.
                p.setPen(QPen(ReaderThemeService::relativeLuminance(colour) > 0.5 ? Qt::black : Qt::white, 2));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(c, 8, 8);
                p.fillRect(QRectF(c - QPointF(1, 1), QSizeF(2, 2)), colour);
            }
        }
        if (hasFocus()) {
            const QColor primary = DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("primary"), QStringLiteral("onSurface"));
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setPen(QPen(primary, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }
    void mousePressEvent(QMouseEvent* event) override { pick(event->position()); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (event->buttons() & Qt::LeftButton) {
            pick(event->position());
        }
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        const QImage& image = picker_->image();
        int dx = 0;
        int dy = 0;
        switch (event->key()) {
        case Qt::Key_Left: dx = -1; break;
        case Qt::Key_Right: dx = 1; break;
        case Qt::Key_Up: dy = -1; break;
        case Qt::Key_Down: dy = 1; break;
        // Other keys go to the base class, which ignores them, so they still reach the dialog and
        // Escape can cancel it.
        default: QWidget::keyPressEvent(event); return;
        }
        if (image.isNull()) {
            return;
        }
        // Without a selection the first arrow key steps from the middle of the image. Stepping
        // over an edge is harmless, as selectPixel() clamps.
        const QPoint from = picker_->selectedPixel().value_or(QPoint(image.width() / 2, image.height() / 2));
        picker_->selectPixel(from.x() + dx, from.y() + dy);
    }
    void focusInEvent(QFocusEvent*) override { update(); }
    void focusOutEvent(QFocusEvent*) override { update(); }

private:
    // Scales a widget position to image pixels: 50 into a 200 wide box showing an 800 wide image
    // gives 200. Positions beside the image are passed on and land on its nearest edge pixel.
    void pick(QPointF position)
    {
        const QImage& image = picker_->image();
        const QRectF box = shown();
        if (image.isNull() || box.isEmpty()) {
            return;
        }
        picker_->selectPixel((position.x() - box.x()) / box.width() * image.width(),
                             (position.y() - box.y()) / box.height() * image.height());
    }

    ReaderPageColorPicker* picker_;
};

} // namespace detail

ReaderPageColorPicker::ReaderPageColorPicker(QPointer<QWidget> pageView, QColor initial, QWidget* parent)
    : QDialog(parent), pageView_(std::move(pageView)), current_(initial)
{
    const S& t = S::texts();
    setObjectName(QStringLiteral("readerPageColorPicker"));
    setWindowTitle(t.readerPickPageColor());
    setMinimumWidth(480);
    setMaximumWidth(720);
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(t.readerPickPageColor());
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    column->addWidget(title);
    column->addWidget(new QLabel(t.readerPickPageColorHint()));
    const int window = parent && parent->window() ? parent->window()->height() : 700;
    // A window 600 high gives 340 here and an area of 240. The limits keep the area between 120
    // and 320.
    const int contentHeight = std::clamp(window - 260, 160, 420);
    area_ = new detail::PageColorArea(this);
    area_->setFixedHeight(contentHeight - 100 > 120 ? contentHeight - 100 : 120);
    area_->setMinimumWidth(440);
    column->addWidget(area_, 1);
    status_ = new QLabel(area_);
    status_->setObjectName(QStringLiteral("reader-page-color-status"));
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    auto* statusLayout = new QVBoxLayout(area_);
    statusLayout->addWidget(status_);
    auto* current = new QHBoxLayout;
    swatch_ = new QLabel;
    swatch_->setFixedSize(32, 32);
    hex_ = new QLabel;
    hex_->setObjectName(QStringLiteral("reader-page-color-hex"));
    current->addWidget(swatch_);
    current->addWidget(hex_);
    current->addStretch(1);
    column->addLayout(current);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(t.cancel());
    cancel->setObjectName(QStringLiteral("reader-page-color-cancel"));
    confirm_ = new QPushButton(t.sure());
    confirm_->setObjectName(QStringLiteral("reader-page-color-confirm"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);
    // Comes last because it touches the labels, the button and the area created above.
    showState();
}

ReaderPageColorPicker::~ReaderPageColorPicker() = default;

// Defined here because the conversion to QWidget needs the complete PageColorArea, which the
// header only declares.
QWidget* ReaderPageColorPicker::imageArea() const
{
    return area_;
}

void ReaderPageColorPicker::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    area_->setFocus();
    // Showing the dialog again does not capture again. The timer is bound to the dialog, so
    // nothing runs if it is destroyed first.
    if (!started_) {
        started_ = true;
        // After the frame in which the dialog opened.
        QTimer::singleShot(0, this, [this] { capture(); });
    }
}

// Ends with either an image or failed_ set. A page view deleted in the meantime reads as null
// through the QPointer and counts as a failed capture.
void ReaderPageColorPicker::capture()
{
    try {
        std::optional<QImage> captured = captureReaderPageImage(pageView_);
        if (!captured || captured->isNull() || captured->constBits() == nullptr) {
            failed_ = true;
        } else {
            // selectPixel() reads raw bytes and relies on this format: four bytes per pixel, red
            // first.
            image_ = captured->convertToFormat(QImage::Format_RGBA8888);
        }
    } catch (const std::exception& error) {
        image_ = QImage();
        reportBackgroundError(QStringLiteral("reader page color picker"), QString::fromUtf8(error.what()));
        failed_ = true;
    }
    showState();
}

void ReaderPageColorPicker::selectPixel(double fx, double fy)
{
    if (image_.isNull() || !std::isfinite(fx) || !std::isfinite(fy)) {
        return;
    }
    const int w = image_.width();
    const int h = image_.height();
    // Clamped before the cast, since converting a double outside the int range is undefined, and
    // again after it to get a valid index. With a width of 800, 199.7 gives 199, 800 gives 799 and
    // -3.2 gives 0.
    const int x = std::clamp(static_cast<int>(std::floor(std::clamp(fx, -1.0, static_cast<double>(w)))), 0, w - 1);
    const int y = std::clamp(static_cast<int>(std::floor(std::clamp(fy, -1.0, static_cast<double>(h)))), 0, h - 1);
    const uchar* pixel = image_.constScanLine(y) + static_cast<qsizetype>(x) * 4;
    // The alpha byte is left out: the page colour is opaque.
    current_ = QColor(pixel[0], pixel[1], pixel[2]);
    selected_ = QPoint(x, y);
    showState();
}

// Brings the widgets in line with the state: an ellipsis while the capture is pending, a message
// when it failed, and no status label once there is an image.
void ReaderPageColorPicker::showState()
{
    const S& t = S::texts();
    status_->setVisible(image_.isNull());
    status_->setText(failed_ ? t.readerPageColorUnavailable() : QString());
    if (image_.isNull() && !failed_) {
        status_->setText(QStringLiteral("\u2026"));
    }
    swatch_->setStyleSheet(QStringLiteral("background: %1; border: 1px solid rgba(0,0,0,40); border-radius: 4px;")
                               .arg(current_.name(QColor::HexRgb)));
    hex_->setText(current_.name(QColor::HexRgb).toUpper());
    // The initial colour is shown from the start but cannot be confirmed; a pixel has to be chosen
    // first.
    confirm_->setEnabled(selected_.has_value());
    area_->update();
}

QCoro::Task<std::optional<QColor>> ReaderPageColorPicker::show(QWidget* context, QPointer<QWidget> pageView, QColor initial)
{
    auto* dialog = new ReaderPageColorPicker(std::move(pageView), initial, context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Settled while the signal runs, never through a queued call to the dialog: a dialog
    // that deletes itself on close is gone before a queued call could reach it, and one
    // whose window closes under it never finishes.
    Completer<std::optional<QColor>> answer;
    // The colour is read here, while the dialog still exists; after the wait below the dialog is
    // not touched again.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) mutable {
        if (!answer.isCompleted()) {
            answer.complete(result == QDialog::Accepted ? std::optional<QColor>(dialog->currentColor()) : std::nullopt);
        }
    });
    // Covers a dialog destroyed without finishing, for instance along with its parent window. The
    // check keeps an answer already given.
    QObject::connect(dialog, &QObject::destroyed, [answer]() mutable {
        if (!answer.isCompleted()) {
            answer.complete(std::nullopt);
        }
    });
    const SharedFuture<std::optional<QColor>> picked = answer.future();
    dialog->open();
    const std::optional<QColor> colour = co_await picked;
    co_return colour;
}
