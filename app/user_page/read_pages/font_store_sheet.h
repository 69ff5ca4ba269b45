#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QVBoxLayout;

// The fonts the user imported: choose one (or none) as the reading font, import more,
// delete one, and whether the chosen font overrides the book's own fonts. Shown anew
// whenever the settings change.
class FontStoreSheet : public QWidget {
    Q_OBJECT
public:
    using ApplyStyle = std::function<QCoro::Task<>()>;
    using Confirm = std::function<QCoro::Task<bool>(QWidget* over)>;

    // `confirm` asks before a font is deleted; by default the confirmation dialog.
    explicit FontStoreSheet(ApplyStyle applyStyle, Confirm confirm = {}, QWidget* parent = nullptr);

    QCoro::Task<> choose(QString fileId);
    // Asks, resets "font" when it names this font, deletes it, lays out again.
    QCoro::Task<> deleteFont(QString name, QString fileId);

private:
    void rebuild();
    QCoro::Task<> applyStyle();

    ApplyStyle applyStyle_;
    Confirm confirm_;
    QVBoxLayout* column_ = nullptr;
    QWidget* content_ = nullptr;
};
