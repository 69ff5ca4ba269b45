#pragma once

#include <QString>

// A folder under the temporary folder named with a fixed prefix per use
// ("tarvo_7z_decode_", ".tarvo-download-", ...), removed with everything in it when the
// object goes away, also when the work in it failed.
class TempDirectory {
public:
    // Throws FileSystemError when the folder cannot be made.
    static TempDirectory create(const QString& prefix);

    TempDirectory(TempDirectory&& other) noexcept;
    TempDirectory& operator=(TempDirectory&& other) noexcept;
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    ~TempDirectory();

    const QString& path() const { return path_; }
    QString filePath(const QString& name) const;
    // Removes now; later calls and the destructor do nothing.
    void remove();

private:
    explicit TempDirectory(QString path) : path_(std::move(path)) {}
    QString path_;
};

// A file path under the temporary folder with a prefix; the file is removed at the end.
class TempFile {
public:
    static TempFile create(const QString& prefix, const QString& suffix = {});

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const QString& path() const { return path_; }
    void remove();

private:
    explicit TempFile(QString path) : path_(std::move(path)) {}
    QString path_;
};
