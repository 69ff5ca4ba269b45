/*
 * Puts the tag list beside the books of the selected tag, or shows the list alone when the window
 * is not large. In the wide form the splitter stays hidden until the stored list width has been
 * read, checked and applied. The end of a drag is caught by an event filter on the splitter's
 * handle, which reads the new width and stores it. The same key serves loading and saving.
 */
#include "app/user_page/tag_book_page.h"

#include "app/service/main_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/shown_task.h"
#include "app/user_page/category_book_page.h"
#include "app/user_page/tag_page.h"
#include "platform/controller_registry.h"

#include <QEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

TagBookPage::TagBookPage(TagBookPageController& tags, bool large, StreamBookController* stream, QWidget* parent)
    : QWidget(parent), tags_(&tags)
{
    setObjectName(QStringLiteral("tagBookPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list_ = new TagPage(tags, stream);
    // In this form split_ and books_ stay null, which is why the other methods test them before
    // use.
    if (!large) {
        layout->addWidget(list_);
        launchShown(tags.initData(), QStringLiteral("tags"));
        return;
    }
    split_ = new QSplitter(Qt::Horizontal);
    split_->setObjectName(QStringLiteral("desktop-tag-resize-divider"));
    split_->setChildrenCollapsible(false);
    list_->setMinimumWidth(int(minListWidth));
    list_->setMaximumWidth(int(maxListWidth));
    split_->addWidget(list_);
    books_ = new CategoryBookPage(&tags, stream);
    split_->addWidget(books_);
    // The books take the extra width when the window grows, while the list keeps its own.
    split_->setStretchFactor(1, 1);
    // Handle 1 lies between the two widgets. The mouse release goes to the handle and not to this
    // page, hence the filter.
    split_->handle(1)->installEventFilter(this);
    // Nothing shows until the saved width is in: the split does not jump.
    split_->hide();
    layout->addWidget(split_);
    launchShown(tags.initData(), QStringLiteral("tags"));
    launchShown(loadSavedWidth(), QStringLiteral("tag split width"));
}

void TagBookPage::attachStream(StreamBookController* stream)
{
    list_->attachStream(stream);
    if (books_) {
        books_->attachStream(stream);
    }
}

double TagBookPage::parseSplitWidth(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // Infinity and NaN can parse as numbers, so they are refused here. As examples, 412.6 stays,
    // 900 becomes 500 and abc becomes 320.
    if (!ok || !std::isfinite(value)) {
        return minListWidth;
    }
    return std::clamp(value, minListWidth, maxListWidth);
}

QString TagBookPage::splitWidthText(double width)
{
    return QString::number(static_cast<long long>(std::round(width)));
}

QCoro::Task<> TagBookPage::loadSavedWidth()
{
    QPointer<TagBookPage> self(this);
    QString text = QStringLiteral("320");
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        text = co_await main->getData(QStringLiteral("tagSplitWidth"), QStringLiteral("320"));
    }
    // The page may be destroyed while the stored value is being read; no member may be touched
    // before this test.
    if (!self) {
        co_return;
    }
    width_ = parseSplitWidth(text);
    widthLoaded_ = true;
    applyWidth();
    split_->show();
}

void TagBookPage::applyWidth()
{
    if (!split_) {
        return;
    }
    // The total leaves the books at least 200 even when the splitter is still narrow. A splitter
    // of 1000 and a list of 320 give 320 and 680; one of 100 gives 320 and 200.
    const int total = std::max(split_->width(), int(width_) + 200);
    split_->setSizes({int(std::round(width_)), total - int(std::round(width_))});
}

// Changes the width in memory and on screen; storing it takes a call to saveWidth.
void TagBookPage::setListWidth(double width)
{
    width_ = std::clamp(width, minListWidth, maxListWidth);
    applyWidth();
}

QCoro::Task<> TagBookPage::saveWidth()
{
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putData(QStringLiteral("tagSplitWidth"), splitWidthText(width_));
    }
}

bool TagBookPage::eventFilter(QObject* watched, QEvent* event)
{
    if (split_ && watched == split_->handle(1) && event->type() == QEvent::MouseButtonRelease) {
        // The drag has ended. The splitter may still place its handle on this release:
        // the width is read once it has.
        QPointer<TagBookPage> self(this);
        QMetaObject::invokeMethod(
            this,
            [self]() {
                if (!self || !self->split_) {
                    return;
                }
                const QList<int> sizes = self->split_->sizes();
                if (!sizes.isEmpty()) {
                    self->width_ = std::clamp(double(sizes.front()), minListWidth, maxListWidth);
                    launchShown(self->saveWidth(), QStringLiteral("tag split width"));
                }
            },
            Qt::QueuedConnection);
    }
    // The release goes on to the handle, which needs it to finish the drag.
    return QWidget::eventFilter(watched, event);
}
