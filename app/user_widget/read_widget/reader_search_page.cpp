#include "app/user_widget/read_widget/reader_search_page.h"

#include "app/generated/l10n.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/single_click_activation.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <qcoro/qcoroasyncgenerator.h>

namespace {

const QString kCfi = QStringLiteral("cfi");
const QString kExcerpt = QStringLiteral("excerpt");
const QString kSubitems = QStringLiteral("subitems");
constexpr int kFlatIndexRole = Qt::UserRole;
constexpr int kExcerptRole = Qt::UserRole + 1;

// Paints a hit's excerpt on one line with the hit itself in bold.
class ExcerptDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariantMap excerpt = index.data(kExcerptRole).toMap();
        if (excerpt.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        plain.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, widget);

        painter->save();
        const QRect area = option.rect.adjusted(8, 0, -8, 0);
        painter->setClipRect(area);
        painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                  : QPalette::Text));
        QFont bold = option.font;
        bold.setBold(true);
        int x = area.left();
        const std::pair<QString, const QFont*> runs[] = {{excerpt.value(QStringLiteral("pre")).toString(), &option.font},
                                                         {excerpt.value(QStringLiteral("match")).toString(), &bold},
                                                         {excerpt.value(QStringLiteral("post")).toString(), &option.font}};
        for (const auto& [text, font] : runs) {
            if (x >= area.right()) {
                break;
            }
            painter->setFont(*font);
            const QRect rest(x, area.top(), area.right() - x, area.height());
            painter->drawText(rest, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
            x += QFontMetrics(*font).horizontalAdvance(text);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        return {size.width(), std::max(size.height(), option.fontMetrics.height() + 16)};
    }
};

QString excerptText(const QVariantMap& result)
{
    const QVariantMap excerpt = result.value(kExcerpt).toMap();
    return excerpt.value(QStringLiteral("pre")).toString() + excerpt.value(QStringLiteral("match")).toString()
           + excerpt.value(QStringLiteral("post")).toString();
}

} // namespace

ReaderSearchPage::ReaderSearchPage(Config config, QWidget* parent) : QWidget(parent), config_(std::move(config))
{
    setObjectName(QStringLiteral("reader-search-page"));
    const S& texts = S::texts();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("reader-search-error"));
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("reader-search-field"));
    field_->setPlaceholderText(texts.enterToSearch());
    field_->setClearButtonEnabled(true);
    column->addWidget(field_);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(2);
    progress_->hide();
    column->addWidget(progress_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("reader-search-status"));
    status_->setAlignment(Qt::AlignCenter);
    column->addWidget(status_);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("reader-search-results"));
    list_->setItemDelegate(new ExcerptDelegate(list_));
    list_->setUniformItemSizes(true);
    column->addWidget(list_, 1);

    publishTimer_.setSingleShot(true);
    publishTimer_.setInterval(publishIntervalMs);
    connect(&publishTimer_, &QTimer::timeout, this, [this] { publish(generation_); });
    connect(field_, &QLineEdit::returnPressed, this, &ReaderSearchPage::submit);
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty()) {
            clear();
        }
    });
    activateOnSingleClick(list_);
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const QVariant index = item->data(kFlatIndexRole);
        if (index.isValid()) {
            choose(index.toInt());
        }
    });

    query_ = config_.query;
    submitted_ = !query_.isEmpty();
    if (!query_.isEmpty()) {
        const QSignalBlocker quiet(field_);
        field_->setText(query_);
    }
    show(config_.earlierResults);
    QTimer::singleShot(0, field_, [field = field_] { field->setFocus(); });
}

ReaderSearchPage::~ReaderSearchPage()
{
    // A stream still running ends at its next hit.
    ++generation_;
}

QVariantMap ReaderSearchPage::resultOf(const QString& location, const QString& excerpt, int matchOffset, int matchLength)
{
    QVariantMap parts;
    if (matchOffset < 0) {
        parts = {{QStringLiteral("pre"), excerpt}, {QStringLiteral("match"), QString()}, {QStringLiteral("post"), QString()}};
    } else {
        parts = {{QStringLiteral("pre"), excerpt.left(matchOffset)},
                 {QStringLiteral("match"), excerpt.mid(matchOffset, matchLength)},
                 {QStringLiteral("post"), excerpt.mid(matchOffset + matchLength)}};
    }
    return {{kCfi, location}, {kExcerpt, parts}};
}

QList<QVariantMap> ReaderSearchPage::results() const
{
    QList<QVariantMap> flat;
    for (const QVariantMap& group : groups_) {
        for (const QVariant& item : group.value(kSubitems).toList()) {
            flat.append(item.toMap());
        }
    }
    return flat;
}

void ReaderSearchPage::submit()
{
    const QString query = field_->text().trimmed();
    if (query.isEmpty()) {
        return;
    }
    searching_ = true;
    submitted_ = true;
    query_ = query;
    show({});
    if (config_.onQuery) {
        config_.onQuery(query);
    }
    const int generation = ++generation_;
    publishTimer_.stop();
    buffer_.clear();
    error_->hide();
    refreshStatus();
    launchDetached(searchRun(QPointer<ReaderSearchPage>(this), config_.session, query, generation),
                   QStringLiteral("book search"));
}

QCoro::Task<> ReaderSearchPage::searchRun(QPointer<ReaderSearchPage> self, QPointer<NativeReaderSession> session,
                                          QString query, int generation)
{
    if (!session) {
        if (self) {
            self->finish(generation, std::nullopt);
        }
        co_return;
    }
    const auto current = [&self, generation] { return self && self->generation_ == generation; };
    try {
        // Dropping the stream, as leaving this frame does, ends the session's search.
        QCoro::AsyncGenerator<ReaderSearchMatch> stream = session->search(query);
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
            if (!current()) {
                co_return;
            }
            const ReaderSearchMatch& match = *it;
            self->buffer_.append(resultOf(match.location, match.excerpt, match.matchOffset, match.matchLength));
            if (self->buffer_.size() == 1) {
                self->publish(generation);
            } else if (!self->publishTimer_.isActive()) {
                self->publishTimer_.start();
            }
        }
    } catch (...) {
        if (current()) {
            self->finish(generation, errorText(std::current_exception()));
        }
        co_return;
    }
    if (current()) {
        self->finish(generation, std::nullopt);
    }
}

void ReaderSearchPage::publish(int generation)
{
    publishTimer_.stop();
    if (generation != generation_) {
        return;
    }
    const QList<QVariantMap> copy = buffer_;
    QVariantList items;
    items.reserve(copy.size());
    for (const QVariantMap& result : copy) {
        items.append(result);
    }
    // The buffer only grows while a search runs: the rows on show stay, the new ones follow.
    const int shown = list_->count();
    groups_ = {QVariantMap{{QStringLiteral("label"), QString()}, {kSubitems, items}}};
    for (int index = shown; index < copy.size(); ++index) {
        addRow(copy.at(index), index);
    }
    refreshStatus();
    if (config_.onResults) {
        config_.onResults(copy);
    }
}

void ReaderSearchPage::finish(int generation, std::optional<QString> error)
{
    if (generation != generation_) {
        return;
    }
    publish(generation);
    searching_ = false;
    if (error) {
        error_->setText(S::texts().loadFailed() + QStringLiteral(": ") + *error);
        error_->show();
    }
    refreshStatus();
}

void ReaderSearchPage::clear()
{
    ++generation_;
    publishTimer_.stop();
    buffer_.clear();
    if (config_.session) {
        config_.session->cancelSearch();
    }
    error_->hide();
    searching_ = false;
    submitted_ = false;
    query_.clear();
    if (config_.onQuery) {
        config_.onQuery(QString());
    }
    if (config_.onResults) {
        config_.onResults({});
    }
    show({});
}

void ReaderSearchPage::choose(int index)
{
    const QList<QVariantMap> flat = results();
    if (index < 0 || index >= flat.size()) {
        return;
    }
    const QString location = flat.at(index).value(kCfi).toString();
    if (config_.onChosen) {
        config_.onChosen(index, location);
    }
    if (config_.jump) {
        config_.jump(location);
    }
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(this)) {
        sheet->close();
    }
}

void ReaderSearchPage::show(const QList<QVariantMap>& groups)
{
    groups_ = groups;
    list_->clear();
    int flat = 0;
    for (const QVariantMap& group : groups_) {
        const QString label = group.value(QStringLiteral("label")).toString();
        if (!label.isEmpty()) {
            auto* header = new QListWidgetItem(label, list_);
            header->setFlags(Qt::ItemIsEnabled);
        }
        for (const QVariant& entry : group.value(kSubitems).toList()) {
            addRow(entry.toMap(), flat++);
        }
    }
    refreshStatus();
}

void ReaderSearchPage::addRow(const QVariantMap& result, int flatIndex)
{
    auto* item = new QListWidgetItem(excerptText(result), list_);
    item->setData(kFlatIndexRole, flatIndex);
    item->setData(kExcerptRole, result.value(kExcerpt));
}

void ReaderSearchPage::refreshStatus()
{
    const S& texts = S::texts();
    qsizetype count = 0;
    for (const QVariantMap& group : groups_) {
        count += group.value(kSubitems).toList().size();
    }
    progress_->setVisible(searching_ && count > 0);
    if (searching_ && count == 0) {
        status_->setText(texts.searching());
    } else if (submitted_ && count == 0) {
        status_->setText(texts.noSearchResult());
    } else if (count > 0) {
        status_->setText(texts.searchResultCount(count));
    } else {
        status_->clear();
    }
    status_->setVisible(!status_->text().isEmpty());
}
