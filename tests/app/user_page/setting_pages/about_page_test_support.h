#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Stands in for the system browser: records the addresses the app asks it to open.
class AboutOpenedLinks : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};
