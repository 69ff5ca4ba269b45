#pragma once

#include "app/service/check_update_service.h"

#include <QWidget>

#include <functional>

class QVBoxLayout;

// "Search": the web search engine the reader's selection menu looks text up with.
class SearchSettings : public QWidget {
    Q_OBJECT
public:
    explicit SearchSettings(QWidget* parent = nullptr);

private:
    void rebuild();
    QVBoxLayout* layout_;
};

// "About": the legal documents, the feedback channels and the update options.
class AboutPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutPage(QWidget* parent = nullptr);

    // The feedback addresses: mail and the issue page on the web site.
    static QString feedbackMailAddress();
    static QString issuePageAddress();

    // Tests: the update check to run instead of the one from the settings.
    static void setUpdateCheckForTesting(std::function<CheckUpdateService()> make);
    // The check "Check Update" runs: by hand, optional updates shown.
    static QCoro::Task<> checkUpdateByHand();

private:
    void rebuild();
    QVBoxLayout* layout_;
};
