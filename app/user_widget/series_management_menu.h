#pragma once

#include "app/model/serise.h"
#include "app/user_widget/long_press_menu_item.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class StreamBookController;

// The actions on a whole local series, as entries of a long-press menu: privacy, edit,
// tags, read marks, disband and delete with its books. The caller says what follows a
// change, so a page that shows the series and a grid that lists it share it.
class SeriesManagementMenu {
public:
    struct Options {
        Serise series;
        QString appPath;
        std::function<QCoro::Task<>()> onRefresh; // after a change that keeps the series
        std::function<QCoro::Task<>()> onDeleted; // after disband or delete
        std::function<void()> onClosed;           // a page showing the series closes
        std::function<QCoro::Task<>(bool)> setReadStatus;
        // A stream library's series (its library): editing and tags use the stream tables,
        // and the editor deletes its books through `stream`, the mounted library.
        std::optional<qint64> streamLibraryId;
        QPointer<StreamBookController> stream;
    };
    explicit SeriesManagementMenu(Options options) : options_(std::move(options)) {}

    // The entries, for menus opened over `context`; its actions stop once it is gone.
    QList<LongPressMenuItem> build(QPointer<QWidget> context) const;

    // The actions; each holds its own copy of the options, so a closed menu loses nothing.
    static QCoro::Task<> togglePrivacy(Options options, QPointer<QWidget> context);
    static QCoro::Task<> edit(Options options, QPointer<QWidget> context);
    static QCoro::Task<> editTags(Options options, QPointer<QWidget> context);
    static QCoro::Task<> markRead(Options options, bool read);
    static QCoro::Task<> disband(Options options, QPointer<QWidget> context);
    static QCoro::Task<> deleteWithBooks(Options options, QPointer<QWidget> context);

private:
    static QCoro::Task<> finish(Options options, QPointer<QWidget> context, std::function<QCoro::Task<>()> after);

    Options options_;
};
