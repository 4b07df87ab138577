#include "app/AutostartEntry.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include "app/DesktopEntryText.h"
#include "support/XdgFolders.h"

namespace
{
// A value of Exec: quoted, with the characters the desktop entry rules reserve escaped, when
// it holds any of them.
std::string ExecArgument(const std::string& strProgram)
{
    if (strProgram.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos)
        return strProgram;
    std::string strQuoted = "\"";
    for (char c : strProgram)
    {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            strQuoted += '\\';
        strQuoted += c;
    }
    strQuoted += '"';
    // The file's own escape rule reads each backslash of the value as the start of an escape.
    std::string strValue;
    for (char c : strQuoted)
    {
        if (c == '\\')
            strValue += '\\';
        strValue += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return strValue;
}
} // namespace

std::string CAutostartEntry::Path()
{
    return XdgConfigHome() + "/autostart/com.quorvex.Vantorel.desktop";
}

std::string CAutostartEntry::InstalledProgram()
{
    return VANTOREL_INSTALLED_PROGRAM;
}

std::string CAutostartEntry::Text(const std::string& strProgram)
{
    std::istringstream lines(s_pszDesktopEntry);
    std::string strText, strLine;
    while (std::getline(lines, strLine))
    {
        if (strLine.rfind("Exec=", 0) == 0)
            strLine = "Exec=" + ExecArgument(strProgram);
        strText += strLine + "\n";
    }
    return strText;
}

bool CAutostartEntry::Exists()
{
    struct stat info = {};
    return ::stat(Path().c_str(), &info) == 0;
}

bool CAutostartEntry::Write(std::string& strError)
{
    const QString strPath = QString::fromStdString(Path());
    if (!QDir().mkpath(QFileInfo(strPath).path()))
    {
        strError = "cannot make the folder of " + Path();
        return false;
    }
    QSaveFile file(strPath);
    const std::string strText = Text(InstalledProgram());
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(strText.data(), qint64(strText.size())) != qint64(strText.size()) ||
        !file.commit())
    {
        strError = "cannot write " + Path() + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

bool CAutostartEntry::Remove(std::string& strError)
{
    if (::unlink(Path().c_str()) == 0 || errno == ENOENT)
        return true;
    strError = "cannot remove " + Path() + ": " + std::strerror(errno);
    return false;
}

bool CAutostartEntry::Follow(bool bStartAtLogin, std::string& strError)
{
    return bStartAtLogin ? Write(strError) : Remove(strError);
}
