#pragma once

#include "app/model/home_library_layout.h"

#include <QList>
#include <QWidget>

#include <optional>

class QVBoxLayout;

// Edits a copy of the home layout: the sections as reorderable cards (dragged by their
// handle), each with its switch and its rows and items steppers. "Save" finishes with
// the edited layout, "Cancel" with nothing; nothing is stored here.
class HomeLayoutEditorPage : public QWidget {
    Q_OBJECT
public:
    explicit HomeLayoutEditorPage(const HomeLibraryLayout& layout, QWidget* parent = nullptr);

    const QList<HomeSectionSettings>& sections() const { return sections_; }
    // Takes the entry out of `from` and puts it in at `to`.
    void moveSection(int from, int to);
    void replaceSection(int index, const HomeSectionSettings& settings);
    // The card of the entry at `index`, keyed "home-section-<name>".
    QWidget* card(int index) const;
    void save();
    void cancel();

signals:
    void finished(std::optional<HomeLibraryLayout> layout);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildCards();
    QWidget* buildCard(int index);
    QWidget* numberRow(const QString& key, const QString& icon, const QString& label, int value, int minimum, int maximum,
                       std::function<void(int)> change);
    int dropIndexAt(int y) const;

    QList<HomeSectionSettings> sections_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QList<QWidget*> cards_;
    int dragging_ = -1;
    bool done_ = false;
};
