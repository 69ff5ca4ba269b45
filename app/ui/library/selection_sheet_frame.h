#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class CapsuleSearchBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// What the join-series and join-tags sheets share: a sheet of 0.9 of the window's height,
// one scrolling column under a search box, the action buttons' look, the name prompt and
// the filter rule.
class SelectionSheetFrame {
public:
    static constexpr double heightFactor = 0.9;

    struct Body {
        QScrollArea* scroll = nullptr;
        // Below the search box; the search box, buttons and items scroll together.
        QVBoxLayout* column = nullptr;
        CapsuleSearchBox* search = nullptr;
    };
    // Lays out `owner` as the sheet's body; `onFilter` gets the text on every change (empty
    // after the clear button).
    static Body buildBody(QWidget* owner, const QString& searchName, std::function<void(QString)> onFilter);

    // A button at least 48 high with slightly rounded corners: filled in the theme's
    // primary colour, else outlined.
    static QPushButton* actionButton(const QString& text, const QString& glyph, bool filled, const QWidget* themed);

    // Stores the filter as compared (trimmed, lower-cased) in `key`; true when it changed.
    static bool updateFilter(QString& key, const QString& text);
    // Whether a row's name passes the filter key; a missing name counts as empty.
    static bool matches(const QVariant& name, const QString& key);
    // Ends `column` with `empty` (filling the rest of the sheet), or with a stretch when it
    // is null; `shown` holds the empty state shown before and then the new one.
    static void setTail(QVBoxLayout* column, QWidget*& shown, QWidget* empty);

    struct NamePrompt {
        QString objectName;
        QString title;
        QString hint;
        QString label;
    };
    // The name prompt: a trimmed, non-empty name, or none when cancelled. An empty name
    // shows "Name cannot be empty" and keeps the prompt open.
    static QCoro::Task<std::optional<QString>> askName(QPointer<QWidget> context, NamePrompt prompt);
};
