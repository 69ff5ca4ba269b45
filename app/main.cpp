#include "app/launch_files.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tarvo"));
    QApplication::setApplicationName(QStringLiteral("Tarvo Reader"));
    LaunchFiles::collect(QApplication::arguments());

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tarvo"));
    window.resize(1200, 800);
    window.show();
    return QApplication::exec();
}
