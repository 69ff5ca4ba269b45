#pragma once

#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

// A row of tiles of which at most one is selected. It keeps no selection of its own: it
// shows the one it is given and reports the next after every tap, changed or not.
class ChoiceButton : public QWidget {
    Q_OBJECT
public:
    struct Options {
        int itemCount = 0;
        std::function<QWidget*(int index)> itemBuilder;
        std::function<void(std::optional<QList<int>>)> onChanged;
        QList<int> selectedIndices;
        bool allowDeselect = false;
    };
    explicit ChoiceButton(Options options, QWidget* parent = nullptr);

    // What a tap on tile `index` reports.
    void tap(int index);
    QWidget* tile(int index) const { return tiles_.value(index); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Options options_;
    QHash<QObject*, QWidget*> badges_;
    QList<QWidget*> tiles_;
};
