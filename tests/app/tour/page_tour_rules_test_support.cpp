/*
 * Inspects a widget tree that is on show and reports what a user would trip over: needless
 * scrolling, covered controls, faint text and English left on another language's screen. Text is
 * gathered by rendering the widgets into a recording device, which yields each run with its
 * widget, box, colour and font. Those runs feed both the contrast rule, which compares them with a
 * picture of the window, and the language rule, which asks a lookup built from the message tables.
 * Positions are compared in the coordinates of the window passed in, so runs, picture and widgets
 * must belong to the same layout.
 */
#include "tests/app/tour/page_tour_rules_test_support.h"

#include "app/generated/intl/messages_all.h"
#include "platform/page_navigator.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEngine>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <vector>
#include <unordered_map>

namespace tour {

namespace {

QString nameOf(const QWidget* widget)
{
    if (!widget) {
        return QStringLiteral("(none)");
    }
    // Both values go into one arg() call, so a "%2" inside an object name is not taken for a place
    // to fill. A button without an object name reads "- (QPushButton)".
    return QStringLiteral("%1 (%2)").arg(widget->objectName().isEmpty() ? QStringLiteral("-") : widget->objectName(),
                                        QString::fromLatin1(widget->metaObject()->className()));
}

// A paint engine that draws nothing and keeps each text item with its place and colour.
// The widgets paint into it exactly as they paint on screen, custom drawing included.
class TextRecordingEngine : public QPaintEngine {
public:
    // Claiming all features keeps QPainter from emulating missing ones itself, so pen, opacity and
    // transform stay painter state that drawTextItem() can read.
    TextRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    // A false here would leave the painter inactive, and nothing would be recorded.
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    // Nothing is kept from state changes, because drawTextItem() asks the painter for its current
    // state at each run.
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawPoints(const QPointF*, int) override {}
    Type type() const override { return QPaintEngine::User; }

    // `at` is the left end of the baseline, so the box reaches up by the ascent and down by the
    // descent: baseline 40, ascent 12 and descent 3 give a box from 28 to 43. The device transform
    // then carries it into the window's coordinates, as paintedTexts() renders at the root's place
    // in the window.
    void drawTextItem(const QPointF& at, const QTextItem& item) override
    {
        QPainter* p = painter();
        // Text drawn before PaintWatcher has seen a paint event has no widget to belong to and is
        // dropped.
        if (!p || !painting) {
            return;
        }
        const QFont font = item.font();
        const QRectF box(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        QColor colour = p->pen().color();
        if (p->pen().style() == Qt::NoPen) {
            return;
        }
        // Painter opacity is folded into the alpha, so a pen at 0.5 under opacity 0.5 is kept as
        // 0.25 and the contrast rule needs to look at one value only.
        colour.setAlphaF(colour.alphaF() * p->opacity());
        // The root of the determinant is the mean scale of both axes: doubling width and height
        // gives a determinant of 4 and a scale of 2, and a rotation gives 1.
        const qreal scale = std::sqrt(std::abs(p->deviceTransform().determinant()));
        // A font set in points reports a pixel size of -1; QFontInfo then supplies the size
        // actually used.
        const qreal size = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
        // Font, baseline and transform are kept unmapped beside the mapped box, because
        // glyphMask() draws the run a second time from them.
        texts.push_back({painting, item.text(), p->deviceTransform().mapRect(box), colour, size * scale,
                         font.weight() >= QFont::DemiBold, font, at, p->deviceTransform()});
    }

    // Set by PaintWatcher from outside just before a widget paints. As a QPointer it turns null if
    // the widget is destroyed, which the rules check before using a recorded run.
    QPointer<const QWidget> painting;
    std::vector<PaintedText> texts;
};

// Stands in for the window as a paint target. It copies the window's size and logical DPI so that
// fonts given in points come out at the same pixel size as on screen.
class TextRecordingDevice : public QPaintDevice {
public:
    explicit TextRecordingDevice(const QWidget* like) : size_(like->size()), dpiX_(like->logicalDpiX()), dpiY_(like->logicalDpiY()) {}
    QPaintEngine* paintEngine() const override { return &engine; }
    // Mutable because paintEngine() is const yet has to hand out a pointer through which the
    // engine is changed.
    mutable TextRecordingEngine engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        // Pixels times 25.4 over DPI in whole numbers: 960 px at 96 DPI give 960 * 254 / 960 = 254
        // mm.
        case PdmWidthMM:
            return size_.width() * 254 / (10 * dpiX_);
        case PdmHeightMM:
            return size_.height() * 254 / (10 * dpiY_);
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmPhysicalDpiX:
            return dpiX_;
        case PdmDpiY:
        case PdmPhysicalDpiY:
            return dpiY_;
        // A ratio of 1 keeps one device pixel to one window pixel, so recorded boxes need no
        // scaling. The scaled form below has to state the same ratio.
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize size_;
    int dpiX_;
    int dpiY_;
};

// Tells the engine whose paint event is running: a widget's children paint after it.
class PaintWatcher : public QObject {
public:
    // Holds a reference, so the engine must outlive the watcher; paintedTexts() declares the
    // device first for that reason.
    explicit PaintWatcher(TextRecordingEngine& engine) : engine_(engine) {}
    // Runs ahead of the widget's own paintEvent(), so the owner is in place when its first text
    // arrives. Returning false lets the event go on to the widget; returning true would stop it
    // from painting at all.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            engine_.painting = static_cast<QWidget*>(watched);
        }
        return false;
    }

private:
    TextRecordingEngine& engine_;
};

// The part of the widget its ancestors leave in sight, in the window's coordinates.
QRect visibleRect(const QWidget* widget, const QWidget* window)
{
    // Starts from the full rectangle and cuts it by each ancestor in turn. A label 200 px wide
    // that starts at x = 150 in a pane 300 px wide keeps 150 px. The result is empty when nothing
    // is left in sight.
    QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
        shown &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
    }
    return shown & window->rect();
}

// An ancestor's attribute counts as well, since Qt withholds mouse events from the children of
// such a widget too.
bool takesNoClicks(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->testAttribute(Qt::WA_TransparentForMouseEvents)) {
            return true;
        }
    }
    return false;
}

// The widget drawn last at a point of `root`: children paint over their parent in the
// order they are stacked. An overlay that lets clicks through and fills no ground of its
// own (a layer that only holds a spinner) is looked through, unless it holds `widget`.
const QWidget* drawnAt(const QWidget* root, QPoint point, const QWidget* widget)
{
    // Qt keeps children in stacking order, bottom first, so walking backwards meets the topmost
    // one first.
    const QObjectList& children = root->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        const auto* child = qobject_cast<const QWidget*>(*it);
        if (!child || child->isWindow() || !child->isVisible() || !child->geometry().contains(point)) {
            continue;
        }
        if (child->testAttribute(Qt::WA_TransparentForMouseEvents) && !child->autoFillBackground() && !inside(widget, child)) {
            continue;
        }
        const QPoint local = point - child->pos();
        // A masked widget paints nothing outside its mask, so the point falls through to the next
        // sibling. An empty mask means that none is set.
        if (!child->mask().isEmpty() && !child->mask().contains(local)) {
            continue;
        }
        // The first child that qualifies decides; siblings below it are not tried. The point is
        // passed on in that child's own coordinates.
        return drawnAt(child, local, widget);
    }
    return root;
}

// The window-level layer (a direct child of the window) that holds the widget.
const QWidget* layerOf(const QWidget* widget, const QWidget* window)
{
    // Ends as null when the widget is the window itself or does not descend from it, so callers
    // have to allow for that.
    const QWidget* layer = widget;
    while (layer && layer->parentWidget() != window) {
        layer = layer->parentWidget();
    }
    return layer;
}

// What covers the widget at a point of the window: nothing when the point reaches it (or
// what it holds, or the parent it lets clicks through to). A widget that takes no clicks
// is judged by what is drawn over it; a sheet or dialog the surface raised over itself
// covers it by right.
const QWidget* coverAt(const QWidget* widget, const QWidget* window, QPoint point)
{
    // childAt() passes over widgets that let clicks through, so it could never return such a label
    // even when it is in plain sight. For those the paint order is searched instead.
    const QWidget* hit = takesNoClicks(widget) ? drawnAt(window, point, widget) : window->childAt(point);
    if (!hit || hit == widget || inside(hit, widget) || inside(widget, hit)) {
        return nullptr;
    }
    const QWidget* ours = layerOf(widget, window);
    const QWidget* theirs = layerOf(hit, window);
    // Only a layer carrying PageNavigator's property and stacked above the widget's own layer is
    // excused. A plain sibling, or a marked layer further down, goes on to be returned as the
    // cover.
    if (ours != theirs && theirs && theirs->property(PageNavigator::layerProperty).toBool()) {
        const QObjectList& stack = window->children();
        if (stack.indexOf(const_cast<QWidget*>(theirs)) > stack.indexOf(const_cast<QWidget*>(ours))) {
            return nullptr;
        }
    }
    return hit;
}

bool reaches(const QWidget* widget, const QWidget* window, QPoint point)
{
    return coverAt(widget, window, point) == nullptr;
}

// Looks from the parent upwards, so a scroll area is not counted as lying inside itself. An area
// whose content fits has maximum equal to minimum and does not count, as it cannot bring a covered
// row into view.
bool insideScrollingView(const QWidget* widget, const QWidget* stop)
{
    for (const QWidget* w = widget->parentWidget(); w && w != stop; w = w->parentWidget()) {
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(w)) {
            const QScrollBar* v = area->verticalScrollBar();
            const QScrollBar* h = area->horizontalScrollBar();
            if ((v && v->maximum() > v->minimum()) || (h && h->maximum() > h->minimum())) {
                return true;
            }
        }
    }
    return false;
}

// Apart from QMenu, kinds are told by words in the class name, as in "RowsSheet". className()
// gives a class's own name only if it declares Q_OBJECT, and renaming a class without these words
// takes it out of scrollsWithRoom().
bool isMenuOrSheet(const QWidget* widget)
{
    if (qobject_cast<const QMenu*>(widget)) {
        return true;
    }
    const QString type = QString::fromLatin1(widget->metaObject()->className());
    return type.contains(QLatin1String("Menu")) || type.contains(QLatin1String("Sheet")) ||
           type.contains(QLatin1String("Dialog")) || type.contains(QLatin1String("DetailRoute"));
}

// Relative luminance as WCAG defines it: each channel is made linear first, then weighted, giving
// 0 for black and 1 for white. Alpha is ignored, so a see-through colour has to be blended with
// over() beforehand.
double luminance(const QColor& colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// Blends by the top colour's alpha and treats the ground as opaque. White at alpha 90 of 255 on
// black comes out as a grey of about 90 per channel.
QColor over(const QColor& top, const QColor& ground)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + ground.redF() * (1 - a)), float(top.greenF() * a + ground.greenF() * (1 - a)),
                            float(top.blueF() * a + ground.blueF() * (1 - a)));
}

// Where the run's glyphs cover `area` (in the window), grown by `grow` pixels. A run
// drawn without its characters covers nothing known.
QImage glyphMask(const PaintedText& text, QRect area, int grow)
{
    QImage mask(area.size(), QImage::Format_Alpha8);
    // A new QImage holds undefined bytes; without the fill, stray values would count as glyphs.
    mask.fill(0);
    if (text.text.trimmed().isEmpty()) {
        return mask;
    }
    {
        // The inner block ends the painter before the mask's bytes are read and rewritten below.
        QPainter painter(&mask);
        // The left factor applies first: the run goes to its place in the window, then the area's
        // corner is moved to the mask's origin.
        painter.setTransform(text.transform * QTransform::fromTranslate(-area.x(), -area.y()));
        painter.setFont(text.font);
        painter.setPen(Qt::black);
        painter.drawText(text.baseline, text.text);
    }
    // Grown by a square of `grow`: along the lines, then down the columns. The rows are
    // looked up once: this runs for every text of every screen of the tour.
    const int width = mask.width();
    const int height = mask.height();
    std::vector<const uchar*> rows(static_cast<size_t>(height));
    for (int pass = 0; pass < 2; ++pass) {
        // Holds the pixels as they were before this pass. Writing to the mask detaches it from
        // this copy; reading from the mask itself would let freshly covered pixels spread further
        // along the line. The row pointers lead into this copy, so they are looked up anew in each
        // pass.
        const QImage from = mask;
        for (int y = 0; y < height; ++y) {
            rows[size_t(y)] = from.constScanLine(y);
        }
        for (int y = 0; y < height; ++y) {
            uchar* out = mask.scanLine(y);
            for (int x = 0; x < width; ++x) {
                const int at = pass == 0 ? x : y;
                const int last = pass == 0 ? width - 1 : height - 1;
                bool covered = false;
                // The range is cut at the edges so that no read leaves the image: at x = 1 with
                // `grow` 2 it runs from -1 to 2. It stops at the first hit, and any coverage above
                // zero counts, soft edges included.
                for (int d = std::max(-grow, -at); d <= std::min(grow, last - at) && !covered; ++d) {
                    covered = (pass == 0 ? rows[size_t(y)][x + d] : rows[size_t(y + d)][x]) != 0;
                }
                out[x] = covered ? 0xFF : 0;
            }
        }
    }
    return mask;
}

// The colour most of the box (and a pixel round it) shows: what the text stands on. Where
// the glyphs are known, only the pixels just round them count (the second pixel out, the
// nearest one left for their soft edges): the glyphs' own pixels would outnumber each
// shade of a gradient (a button's face), and a chip that clips its text is smaller than
// the text's box.
std::optional<QColor> groundOf(const QImage& shot, QRect box, const PaintedText& text)
{
    // Both rectangles are cut to the picture so that scan lines stay in range. The larger one has
    // room for the whole ring round the glyphs and gives the masks their size and origin.
    const QRect area = box.adjusted(-2, -2, 2, 2) & shot.rect();
    box = box.adjusted(-1, -1, 1, 1) & shot.rect();
    if (box.isEmpty()) {
        return std::nullopt;
    }
    // A pixel in the first mask but not in the second lies exactly two pixels out, which is the
    // ring that gets counted.
    const QImage near = glyphMask(text, area, 2);
    const QImage glyphs = glyphMask(text, area, 1);
    const auto mostIn = [&](const QRect& rect, bool aroundGlyphs) -> std::optional<QColor> {
        std::unordered_map<QRgb, int> counts;
        int total = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            // Reads four bytes a pixel, so the picture must be in a 32-bit format such as
            // Format_RGB32, with one picture pixel to one window pixel.
            const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QPoint at(x - area.x(), y - area.y());
                if (aroundGlyphs && (near.constScanLine(at.y())[at.x()] == 0 || glyphs.constScanLine(at.y())[at.x()] != 0)) {
                    continue;
                }
                // The alpha byte is forced to full so that pixels of the same colour fall under
                // one key whatever that byte holds.
                ++counts[line[x] | 0xFF000000u];
                ++total;
            }
        }
        // Fewer than eight ring pixels are too few to judge by, and the caller's fallback takes
        // over. The plain count needs one pixel, which also keeps max_element() off an empty map.
        if (total < (aroundGlyphs ? 8 : 1)) {
            return std::nullopt;
        }
        const auto most = std::max_element(counts.cbegin(), counts.cend(), [](const auto& a, const auto& b) { return a.second < b.second; });
        return QColor::fromRgb(most->first);
    };
    // A run recorded without characters has an empty mask and so no ring; its ground is then the
    // most frequent colour in the whole box.
    if (const std::optional<QColor> around = mostIn(area, true)) {
        return around;
    }
    return mostIn(box, false);
}

// The widget's own property counts too, and an unset property reads as false. Setting it on a
// container therefore covers everything inside.
bool anyAncestorFlag(const QWidget* widget, const char* property)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->property(property).toBool()) {
            return true;
        }
    }
    return false;
}

} // namespace

// A widget counts as inside itself, and a null widget is inside nothing.
bool inside(const QWidget* widget, const QWidget* root)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == root) {
            return true;
        }
    }
    return false;
}

// The window must be the widget itself or one of its ancestors, as mapTo() requires. The position
// is compared with the window alone; visibleRect() does the cutting by the ancestors in between.
bool reallyVisible(const QWidget* widget, const QWidget* window)
{
    if (!widget->isVisible() || widget->width() <= 0 || widget->height() <= 0) {
        return false;
    }
    // Scrolled out of sight or laid outside its parent is not on screen.
    const QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return shown.intersects(window->rect());
}

QString shownText(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        // Markup is reduced to plain text so that tag names are not read as words: "<b>More</b>"
        // gives "More".
        if (Qt::mightBeRichText(label->text())) {
            QTextDocument document;
            document.setHtml(label->text());
            return document.toPlainText();
        }
        return label->text();
    }
    // Has to come before the QAbstractButton case, which a tool button would match too. An
    // icon-only button hides its text unless it has no icon to show.
    if (const auto* tool = qobject_cast<const QToolButton*>(widget)) {
        return tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull() ? QString() : tool->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    // Other kinds give no text here; what they draw themselves reaches englishTexts() through the
    // painted runs.
    return {};
}

std::vector<PaintedText> paintedTexts(QWidget* root, QWidget* window)
{
    TextRecordingDevice device(window);
    PaintWatcher watcher(device.engine);
    // The filter sits on the application to see the paint events of all the children, and only for
    // the length of the render, so paint events outside it are not attributed.
    qApp->installEventFilter(&watcher);
    // The root is drawn at its own offset, which puts the recorded boxes in window coordinates
    // even when it is only a part of the window.
    root->render(&device, root->mapTo(window, QPoint(0, 0)), QRegion(), QWidget::DrawChildren);
    qApp->removeEventFilter(&watcher);
    return std::move(device.engine.texts);
}

std::vector<Finding> scrollsWithRoom(QWidget* surface, QWidget* window, int margin)
{
    std::vector<Finding> found;
    for (QScrollBar* bar : surface->findChildren<QScrollBar*>()) {
        if (!reallyVisible(bar, window) || bar->maximum() <= bar->minimum()) {
            continue;
        }
        // The bar's parent is usually a container within the area, so the search climbs to the
        // nearest scroll area. A bar that stands alone is skipped.
        QAbstractScrollArea* area = nullptr;
        for (QWidget* w = bar->parentWidget(); w && !area; w = w->parentWidget()) {
            area = qobject_cast<QAbstractScrollArea*>(w);
        }
        // The details sheet is 0.8 of the window by design, its page scrolling inside it.
        if (!area || area->inherits("BookDetailScrollView")) {
            continue;
        }
        const bool vertical = bar->orientation() == Qt::Vertical;
        const auto extent = [vertical](QSize size) { return vertical ? size.height() : size.width(); };
        const int windowExtent = extent(window->size());
        // The box that would grow: the outermost ancestor of the list, up to the menu or
        // sheet that holds it, that does not already fill the window.
        const QWidget* box = nullptr;
        bool inMenuOrSheet = false;
        // Climbs no further than the first menu or sheet, and a later, larger ancestor replaces an
        // earlier one. A list on an ordinary page never meets a menu or sheet and is dropped
        // below.
        for (const QWidget* w = area; w && w != window; w = w->parentWidget()) {
            if (extent(w->size()) < windowExtent) {
                box = w;
            }
            if (isMenuOrSheet(w)) {
                inMenuOrSheet = true;
                break;
            }
        }
        if (!inMenuOrSheet || !box) {
            continue;
        }
        const int viewport = extent(area->viewport()->size());
        // Turns the bar's range into pixels, since one page step stands for one viewport. With a
        // range of 10 rows, a page of 5 and a viewport of 200 px, 400 px are hidden. The lower
        // bound of 1 avoids dividing by zero.
        const int hidden = (bar->maximum() - bar->minimum()) * viewport / std::max(1, bar->pageStep());
        const int wanted = extent(box->size()) + hidden;
        // The margin is kept free at both ends. A 300 px box hiding 200 px in an 800 px window
        // wants 500, within 800 - 48 = 752, and is told; a 552 px box in a 600 px window is
        // already at its limit of 552, so any hidden pixel takes it past.
        if (wanted <= windowExtent - 2 * margin) {
            found.push_back({area, QStringLiteral("scrolls %1 px of its %2 although the window has room for all of it (%3 of %4 px)")
                                       .arg(hidden)
                                       .arg(vertical ? "rows" : "width")
                                       .arg(wanted)
                                       .arg(windowExtent)});
        }
    }
    return found;
}

std::vector<Finding> coveredWidgets(QWidget* surface, QWidget* window)
{
    std::vector<Finding> found;
    QList<QWidget*> all = surface->findChildren<QWidget*>();
    // findChildren() leaves out the surface itself, which may be a control too.
    all.prepend(surface);
    for (QWidget* widget : all) {
        if (!reallyVisible(widget, window) || widget->isWindow()) {
            continue;
        }
        // Scroll bars are sliders by class but belong to their list, so they are left out.
        const bool used = (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                           qobject_cast<QComboBox*>(widget) ||
                           (qobject_cast<QAbstractSlider*>(widget) && !qobject_cast<QScrollBar*>(widget)));
        const auto* label = qobject_cast<QLabel*>(widget);
        // A label with neither text nor picture has nothing to lose by being covered.
        const bool read = label && (!label->text().trimmed().isEmpty() || !label->pixmap().isNull());
        if (!used && !read) {
            continue;
        }
        // A list's rows may lie under a floating button: the list scrolls them out.
        if (insideScrollingView(widget, window)) {
            continue;
        }
        const QRect shown = visibleRect(widget, window);
        // A sliver under 4 px is taken as clipped away rather than covered.
        if (shown.width() < 4 || shown.height() < 4) {
            continue;
        }
        // One point decides, the centre of the part in sight. A button at 300,220 of 80 by 60 px
        // is probed at 339,249: a bar reaching x = 400 covers it, one ending at x = 250 does not.
        // A cover that only touches an edge is not told.
        if (const QWidget* cover = coverAt(widget, window, shown.center())) {
            found.push_back({widget, QStringLiteral("covered by %1").arg(nameOf(cover))});
        }
    }
    return found;
}

// The order of the colours does not matter. The result runs from 1 for equal luminance to 1.05 /
// 0.05 = 21 for black on white.
double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The texts must come from paintedTexts() for this window and the picture must show the same
// state, because each run's ground is read from the picture at the run's recorded box.
std::vector<Finding> lowContrastTexts(const std::vector<PaintedText>& texts, const QImage& shot, QWidget* window)
{
    std::vector<Finding> found;
    // A widget may paint the same text more than once; each pair of widget and text is told a
    // single time.
    QSet<QPair<const QWidget*, QString>> told;
    for (const PaintedText& text : texts) {
        const QWidget* widget = text.widget;
        // The widget may be gone since the recording. Disabled widgets are meant to look faint and
        // are passed over, as is fully transparent text, which shows nothing.
        if (!widget || !widget->isEnabled() || !reallyVisible(widget, window) || text.colour.alpha() == 0) {
            continue;
        }
        // What is clipped away or lies under another widget is not read here.
        const QRect box = text.box.toAlignedRect() & visibleRect(widget, window);
        // A run cut to less than half its height is not judged, nor one whose centre lies under
        // another widget: the picture would show the cover's colours there.
        if (box.width() < 2 || box.height() < text.box.height() / 2 || !reaches(widget, window, box.center())) {
            continue;
        }
        const std::optional<QColor> ground = groundOf(shot, box, text);
        if (!ground) {
            continue;
        }
        // The recorded colour may be see-through, so it is blended with the ground first; the
        // ratio then compares what reaches the eye.
        const QColor ink = over(text.colour, *ground);
        // Large text gets by with less contrast: 24 px, or 18.66 px when bold. Grey 0x94 on white
        // stands at about 3.03:1, so it fails at 14 px and passes at 26 px.
        const bool large = text.pixelSize >= 24 || (text.bold && text.pixelSize >= 18.66);
        const double needed = large ? 3.0 : 4.5;
        const double ratio = contrastRatio(ink, *ground);
        const QString shown = text.text.trimmed().isEmpty() ? QStringLiteral("(glyphs)") : text.text.trimmed().left(40);
        // The unrounded ratio is compared, so a text at 4.497 is told although its message reads
        // 4.50.
        if (ratio < needed && !told.contains({widget, shown})) {
            told.insert({widget, shown});
            found.push_back({widget, QStringLiteral("\"%1\" stands %2:1 from its ground (%3 on %4; needs %5:1)")
                                         .arg(shown)
                                         .arg(ratio, 0, 'f', 2)
                                         .arg(ink.name(), ground->name())
                                         .arg(needed, 0, 'f', 1)});
        }
    }
    return found;
}

ForeignTexts::ForeignTexts(const QString& localeName)
{
    const MessageLookup* english = messages_all::detail::findExact(QStringLiteral("en"));
    const MessageLookup* other = messages_all::detail::findExact(localeName);
    // Without both tables the lists stay empty, and isEnglish() answers false for every text.
    if (!english || !other) {
        return;
    }
    static const QRegularExpression placeholder(QStringLiteral("\\{\\d+\\}"));
    for (auto it = english->messages().cbegin(); it != english->messages().cend(); ++it) {
        const QString text = it.value().apply({}).trimmed();
        const MessageLookup::Value* theirs = other->entry(it.key());
        // An entry written alike in both languages, such as a product name or unit, proves nothing
        // and is left out. One the other table lacks stays in, since English there is a missing
        // translation.
        if (theirs && theirs->apply({}).trimmed() == text) {
            continue;
        }
        QString words = text;
        words.remove(placeholder);
        const auto letters = std::count_if(words.cbegin(), words.cend(), [](QChar c) { return c.isLetter(); });
        if (!it.value().takesArguments()) {
            // A lone letter or a bare sign is too little to call a language.
            if (letters >= 2) {
                fixed_.insert(text);
            }
            // A phrase of words can stand inside a longer text ("…: Connection refused").
            if (letters >= 8 && text.contains(QLatin1Char(' '))) {
                phrases_.append(text);
            }
            continue;
        }
        // A pattern's own words must say enough: "{0} of {1}" would match any title.
        if (letters < 3) {
            continue;
        }
        QString pattern;
        // Literal pieces are escaped so that a bracket or full stop matches only itself, and each
        // placeholder becomes a group of at least one character. `from` marks where the next
        // literal piece begins; the tail after the last placeholder is added once the loop ends.
        qsizetype from = 0;
        for (auto match = placeholder.globalMatch(text); match.hasNext();) {
            const QRegularExpressionMatch m = match.next();
            pattern += QRegularExpression::escape(text.mid(from, m.capturedStart() - from)) + QStringLiteral("(.+)");
            from = m.capturedEnd();
        }
        pattern += QRegularExpression::escape(text.mid(from));
        // Anchored so that the whole text has to fit the pattern, not a part of it; the option
        // lets a filled-in argument contain line breaks.
        patterns_.append(QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                            QRegularExpression::DotMatchesEverythingOption));
    }
}

// Goes from cheap to costly: a set lookup, then the patterns, then a search for phrases within the
// text. Trimming matches how the constructor stored the entries.
bool ForeignTexts::isEnglish(const QString& text) const
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    if (fixed_.contains(trimmed)) {
        return true;
    }
    if (std::any_of(patterns_.cbegin(), patterns_.cend(), [&trimmed](const QRegularExpression& p) { return p.match(trimmed).hasMatch(); })) {
        return true;
    }
    // A text without a single ASCII letter is taken to hold no English phrase, which spares most
    // of the search on a screen in another script.
    if (std::none_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isLetter() && c.unicode() < 0x80; })) {
        return false;
    }
    // Both ends of the text count as boundaries. "Remove all" is thus not found in "Remove
    // allergies", where a letter follows the hit.
    const auto boundary = [&trimmed](qsizetype at) { return at < 0 || at >= trimmed.size() || !trimmed[at].isLetterOrNumber(); };
    return std::any_of(phrases_.cbegin(), phrases_.cend(), [&](const QString& phrase) {
        // A hit in the middle of a word does not end the search; the same phrase may stand free
        // further on.
        for (qsizetype at = trimmed.indexOf(phrase); at >= 0; at = trimmed.indexOf(phrase, at + 1)) {
            if (boundary(at - 1) && boundary(at + phrase.size())) {
                return true;
            }
        }
        return false;
    });
}

std::vector<Finding> englishTexts(QWidget* surface, QWidget* window, const std::vector<PaintedText>& texts,
                                  const ForeignTexts& foreign, const QSet<QString>& names)
{
    std::vector<Finding> found;
    QSet<QPair<const QWidget*, QString>> told;
    // Shared by both passes below, so a text that a label reports and also paints is told once.
    // Names are compared as whole trimmed texts, so a name inside a longer sentence does not
    // excuse the sentence.
    const auto look = [&](const QWidget* widget, const QString& text) {
        const QString trimmed = text.trimmed();
        // A text rule's pattern is the rule itself, in whatever script it matches.
        if (trimmed.isEmpty() || names.contains(trimmed) || widget->objectName() == QLatin1String("regexRulePattern") ||
            anyAncestorFlag(widget, "bookData") || !foreign.isEnglish(trimmed) || told.contains({widget, trimmed})) {
            return;
        }
        told.insert({widget, trimmed});
        found.push_back({widget, QStringLiteral("\"%1\" is English").arg(trimmed.left(40))});
    };
    QList<QWidget*> all = surface->findChildren<QWidget*>();
    all.prepend(surface);
    for (QWidget* widget : all) {
        if (!reallyVisible(widget, window)) {
            continue;
        }
        const QString text = shownText(widget);
        // The whole text is tried first, as a table entry may span several lines, then each line,
        // as one English line may stand among translated ones. For a text of one line the second
        // try is a repeat that `told` absorbs.
        look(widget, text);
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            look(widget, line);
        }
    }
    for (const PaintedText& text : texts) {
        // The runs may cover more than this surface, so those of other widgets are left out, as
        // are runs lying wholly in a part that is clipped away.
        if (text.widget && inside(text.widget, surface) && reallyVisible(text.widget, window) &&
            !visibleRect(text.widget, window).intersected(text.box.toAlignedRect()).isEmpty()) {
            look(text.widget, text.text);
        }
    }
    return found;
}

} // namespace tour
