#pragma once

#include <QFrame>

#include <functional>
#include <optional>

class QLabel;

// A tag group's name after a folder glyph. Without actions it is the tag page's section
// header; with them it is the group sheet's framed row with its edit and delete buttons.
class TagGroupRow : public QFrame {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> edit;
        std::function<void()> remove;
    };

    explicit TagGroupRow(const QString& name, std::optional<Actions> actions = std::nullopt, QWidget* parent = nullptr);

    QLabel* nameLabel() const { return name_; }

private:
    QLabel* name_;
};
