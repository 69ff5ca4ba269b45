#pragma once

#include "app/service/pdf_engine.h"
#include "app/service/reader_pages.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

class PdfPageRenderer;
class PdfReadPageController;
class QLabel;
class QStackedLayout;

// The screen of one local PDF book: it owns the reader controller, opens the book, shows
// the loading and failure screens, shows the current page and turns pages by keyboard,
// and counts reading time while the book is shown.
class PdfReadPage : public QWidget {
    Q_OBJECT
public:
    enum class View { loading, failed, reading };
    static constexpr int readingTick = 20; // seconds per tick of the reading timer

    explicit PdfReadPage(ReaderPageRequest request, std::shared_ptr<PdfEngine> engine = nullptr, QWidget* parent = nullptr);
    ~PdfReadPage() override;

    PdfReadPageController& controller() { return *controller_; }
    View view() const { return view_; }
    // The renderer of the current page (the first of a spread), and all those shown.
    PdfPageRenderer* pageRenderer() const { return renderers_.empty() ? nullptr : renderers_.front(); }
    const std::vector<PdfPageRenderer*>& pageRenderers() const { return renderers_; }
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

    // One tick of the reading timer. Time on the loading and failure screens is no
    // reading and is not counted.
    QCoro::Task<> tickReadingTime();
    static QString dateKey(const QDateTime& moment);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void showSpread();
    void layoutPages();
    void turn(int step);

    ReaderPageRequest request_;
    std::unique_ptr<PdfReadPageController> controller_;
    QStackedLayout* stack_ = nullptr;
    QLabel* failure_ = nullptr;
    QWidget* reading_ = nullptr;
    std::vector<PdfPageRenderer*> renderers_;
    std::vector<int> shownPages_;
    View view_ = View::loading;
    QTimer readingTimer_;
    std::function<QDateTime()> clock_;
};
