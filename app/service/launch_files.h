#pragma once

#include <QStringList>

// Book files named on the command line, kept until the app is ready to take them as
// files shared to it.
class LaunchFiles {
public:
    // The arguments after the program name that name existing files.
    static void collect(const QStringList& arguments);
    static QStringList pending();
    static QStringList takePending();
    // Whether the browser started this launch with the app's sign-in return address
    // ("tarvo-reader:..."). Nothing of the address is read beyond its scheme.
    static bool isOAuthReturn(const QStringList& arguments);
};
