#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Stands in for the system browser: registered with QDesktopServices::setUrlHandler, it
// records the addresses the application asks to open.
class OpenedLinks : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};
