#pragma once

#include <QString>

// Where the application keeps its files. The environment variable TARVO_HOME moves all
// of them under one folder, so tests and benchmarks never touch a user's real data.
class AppPaths {
public:
    // Holds "bookData.db" and the folders "book", "image" and "font".
    static QString documentsDir();
    // Temporary files go here, each use under its own fixed prefix.
    static QString temporaryDir();
    // Temporary files of this user only: the platform's temporary folder is shared by every
    // user of the machine, where a fixed name could be planted by another.
    static QString privateTemporaryDir();
    // The preferences store's INI file.
    static QString preferencesFile();
    // Secure values and other files the user never opens.
    static QString supportDir();
};
