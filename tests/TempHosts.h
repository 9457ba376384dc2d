// A hosts file in a fresh temporary folder, read and written as raw bytes.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <string_view>

class TempHosts {
public:
    QString path() const { return dir_.filePath(QStringLiteral("hosts")); }
    QString dirPath() const { return dir_.path(); }

    void write(std::string_view bytes) const { writeFile(path(), bytes); }
    std::string read() const { return readFile(path()); }
    bool exists() const { return QFile::exists(path()); }

    static void writeFile(const QString& path, std::string_view bytes) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write test file");
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    static std::string readFile(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return "<unreadable>";
        const QByteArray data = f.readAll();
        return std::string(data.constData(), static_cast<std::size_t>(data.size()));
    }
    // Names in the folder, to see that nothing is left behind.
    QStringList entries() const {
        return QDir(dirPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                         QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir dir_;
};
