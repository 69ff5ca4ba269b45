#pragma once

#include "app/model/image_enhancement_method.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>

// The enhanced copy of one page for views that draw their pages themselves (the comic
// scroll strip, the PDF page): a copy already cached is taken at once, without the
// processing flag; otherwise, while the page is active, the enhancement is asked for after
// the service's start delay and `isProcessing` holds until it answers. Late answers of an
// older attempt are dropped. Failures leave no copy: the view shows its source. UI thread.
class EnhancedPageState : public QObject {
    Q_OBJECT
public:
    // Makes the enhanced page for a key, a generation and a method; a null image for none.
    using Enhance = std::function<QCoro::Task<QImage>(QString key, int generation, ImageEnhancementMethod method)>;
    struct Inputs {
        QString key;
        ImageEnhancementMethod method = ImageEnhancementMethod::sharpen;
        int generation = 0;
        bool active = false; // otherwise only cached copies are shown
        bool isScrollMode = false;
    };

    explicit EnhancedPageState(Enhance enhance, QObject* parent = nullptr);

    // A new attempt when the key, method, activity or scroll mode changed, or a new
    // generation while active; otherwise nothing.
    void setInputs(const Inputs& inputs);
    // A page that leaves the screen drops its waiting start; coming back tries again.
    void setShown(bool shown);

    const Inputs& inputs() const { return inputs_; }
    const QImage& enhanced() const { return enhanced_; }
    bool isProcessing() const { return processing_; }
    // The start delay is running.
    bool isWaiting() const { return startTimer_.isActive(); }

signals:
    // The copy or the processing flag changed.
    void changed();

private:
    void attempt();
    void show(QImage image, bool processing);
    QCoro::Task<> run(QString key, int id, int generation, ImageEnhancementMethod method, bool cached);

    Enhance enhance_;
    Inputs inputs_;
    bool configured_ = false;
    bool shown_ = true;
    QImage enhanced_;
    QString enhancedKey_;
    bool processing_ = false;
    int requestId_ = 0;
    QTimer startTimer_;
};
