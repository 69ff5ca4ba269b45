#pragma once

#include <QWidget>

// The licences of the libraries the application contains, under the application's name,
// version line, icon and legal notice. Its back button closes it.
class LicensesPage : public QWidget {
    Q_OBJECT
public:
    explicit LicensesPage(const QString& versionLine, QWidget* parent = nullptr);
};
