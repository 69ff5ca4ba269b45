#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A failure of the LAN import with one of its error codes ("noNetwork", "stopped",
// "interrupted"...), which is also the key of its explanation among the page's labels.
class LanImportException : public std::exception {
public:
    explicit LanImportException(QString code) : code_(std::move(code)), what_(code_.toUtf8()) {}
    const QString& code() const noexcept { return code_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    QString code_;
    QByteArray what_;
};
