#include "platform/ProfileStore.h"

#include "support/FileDescriptor.h"
#include "support/PrivateFolders.h"
#include "support/XdgFolders.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace
{

std::string FromQString(const QString& str)
{
    return str.toUtf8().toStdString();
}

QString ToQString(const std::string& str)
{
    return QString::fromUtf8(str.data(), static_cast<qsizetype>(str.size()));
}

std::string ErrorText(int nError)
{
    return std::generic_category().message(nError);
}

std::string Trim(const std::string& str)
{
    const size_t nFirst = str.find_first_not_of(" \t\r");
    if (nFirst == std::string::npos)
        return std::string();
    return str.substr(nFirst, str.find_last_not_of(" \t\r") - nFirst + 1);
}

// The INI value text without the list splitting QSettings applies: quotes are removed and
// backslash escapes resolved, but commas and the spaces around them stay as written.
std::string UnescapeWhole(const std::string& strRaw)
{
    std::string strOut;
    for (size_t i = 0; i < strRaw.size(); ++i)
    {
        const char c = strRaw[i];
        if (c == '"')
            continue;
        if (c != '\\' || i + 1 == strRaw.size())
        {
            strOut += c;
            continue;
        }
        const char cNext = strRaw[++i];
        switch (cNext)
        {
        case 'a':
            strOut += '\a';
            break;
        case 'b':
            strOut += '\b';
            break;
        case 'f':
            strOut += '\f';
            break;
        case 'n':
            strOut += '\n';
            break;
        case 'r':
            strOut += '\r';
            break;
        case 't':
            strOut += '\t';
            break;
        case 'v':
            strOut += '\v';
            break;
        default:
            strOut += cNext;
            break;
        }
    }
    return strOut;
}

} // namespace

std::string CProfileStore::UserFolder(const std::string& strOrganisation)
{
    return XdgConfigHome() + "/" + strOrganisation;
}

CProfileStore::CProfileStore(const std::string& strFileName, const std::string& strSection)
    : m_strFileName(strFileName), m_strSection(strSection),
      m_pSettings(std::make_unique<QSettings>(ToQString(strFileName), QSettings::IniFormat))
{
}

CProfileStore::~CProfileStore()
{
    Sync();
}

std::string CProfileStore::Key(const char* pszName) const
{
    return m_strSection + "/" + pszName;
}

bool CProfileStore::HasValue(const char* pszName) const
{
    return m_pSettings->contains(ToQString(Key(pszName)));
}

int CProfileStore::GetInt(const char* pszName, int nDefault) const
{
    const QVariant value = m_pSettings->value(ToQString(Key(pszName)));
    if (!value.isValid() || value.typeId() == QMetaType::QStringList)
        return nDefault;
    bool bOk = false;
    const int nValue = value.toString().trimmed().toInt(&bOk, 10);
    return bOk ? nValue : nDefault;
}

std::string CProfileStore::GetString(const char* pszName, const std::string& strDefault) const
{
    const QVariant value = m_pSettings->value(ToQString(Key(pszName)));
    if (!value.isValid())
        return strDefault;
    // An unquoted comma makes QSettings split the text into a list; read the line itself.
    if (value.typeId() == QMetaType::QStringList)
        return RawText(pszName);
    return FromQString(value.toString());
}

long CProfileStore::GetNumber(const char* pszName, long nCurrent) const
{
    const std::string strText = GetString(pszName, std::string());
    if (strText.empty())
        return nCurrent;
    return std::strtol(strText.c_str(), nullptr, 10);
}

std::string CProfileStore::RawText(const char* pszName) const
{
    std::ifstream file(m_strFileName);
    const std::string strHeader = "[" + m_strSection + "]";
    std::string strLine, strFound;
    bool bInSection = false;
    bool bFirstLine = true;
    while (std::getline(file, strLine))
    {
        // A hand editor may start the file with a UTF-8 byte-order mark; QSettings skips it too.
        if (bFirstLine && strLine.rfind("\xEF\xBB\xBF", 0) == 0)
            strLine.erase(0, 3);
        bFirstLine = false;
        const std::string strTrimmed = Trim(strLine);
        if (!strTrimmed.empty() && strTrimmed[0] == '[')
        {
            bInSection = strTrimmed == strHeader;
            continue;
        }
        const size_t nEquals = strTrimmed.find('=');
        if (bInSection && nEquals != std::string::npos &&
            Trim(strTrimmed.substr(0, nEquals)) == pszName)
            strFound = UnescapeWhole(Trim(strTrimmed.substr(nEquals + 1)));
    }
    return strFound;
}

void CProfileStore::WriteInt(const char* pszName, int nValue)
{
    m_pSettings->setValue(ToQString(Key(pszName)), nValue);
    m_bWritten = true;
}

void CProfileStore::WriteString(const char* pszName, const std::string& strValue)
{
    m_pSettings->setValue(ToQString(Key(pszName)), ToQString(strValue));
    m_bWritten = true;
}

void CProfileStore::WriteSignedNumber(const char* pszName, long nValue)
{
    WriteString(pszName, std::to_string(nValue));
}

void CProfileStore::WriteUnsignedNumber(const char* pszName, unsigned long nValue)
{
    WriteString(pszName, std::to_string(nValue));
}

void CProfileStore::DeleteValue(const char* pszName)
{
    m_pSettings->remove(ToQString(Key(pszName)));
    m_bWritten = true;
}

std::string CProfileStore::PrepareFile()
{
    // QSettings keeps the mode of an existing file when it replaces it, so the file is made
    // (or narrowed to) 0600 before the first write; the folder is private as well. A private
    // file (or one that is no regular file, which is never opened here) is left alone.
    const std::string strFolder = FolderOf(m_strFileName);
    MakePrivateFolders(strFolder);
    struct stat info;
    if (::stat(strFolder.c_str(), &info) != 0)
        return ErrorText(errno);
    if (!S_ISDIR(info.st_mode))
        return ErrorText(ENOTDIR);
    if (::lstat(m_strFileName.c_str(), &info) == 0 &&
        (!S_ISREG(info.st_mode) || (info.st_mode & 0077) == 0))
        return std::string();
    const CFileDescriptor file(
        ::open(m_strFileName.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.Get() < 0)
        return errno == ELOOP ? std::string() : ErrorText(errno);
    if (::fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0077) != 0)
        ::fchmod(file.Get(), info.st_mode & 0700);
    return std::string();
}

std::string CProfileStore::FailureReason() const
{
    // The file, then the folder that takes the lock file and the new file.
    const std::string strFolder = FolderOf(m_strFileName);
    for (const std::string& strPath : {m_strFileName, strFolder})
        if (::access(strPath.c_str(), W_OK) != 0 && errno != ENOENT)
            return ErrorText(errno);
    // Room for a new file as large as the old one, at least one block, written to the disk.
    struct stat info;
    const off_t nSize =
        std::max<off_t>(::stat(m_strFileName.c_str(), &info) == 0 ? info.st_size : 0, 4096);
    std::string strTrial = m_strFileName + ".trial-XXXXXX";
    const CFileDescriptor trial(::mkostemp(strTrial.data(), O_CLOEXEC));
    if (trial.Get() < 0)
        return ErrorText(errno);
    const std::string strBytes(static_cast<size_t>(nSize), '\n');
    int nError = 0;
    for (size_t nDone = 0; nDone < strBytes.size() && nError == 0;)
    {
        const ssize_t nWritten =
            ::write(trial.Get(), strBytes.data() + nDone, strBytes.size() - nDone);
        if (nWritten > 0)
            nDone += static_cast<size_t>(nWritten);
        else
            nError = nWritten < 0 && errno != EINTR ? errno : (nWritten == 0 ? ENOSPC : 0);
    }
    if (nError == 0 && ::fdatasync(trial.Get()) != 0)
        nError = errno;
    ::unlink(strTrial.c_str());
    return nError != 0 ? ErrorText(nError) : std::string("it could not be replaced");
}

bool CProfileStore::Sync()
{
    std::string strPrepared;
    if (m_bWritten)
        strPrepared = PrepareFile();
    m_bWritten = false;
    m_pSettings->sync();
    if (m_pSettings->status() != QSettings::AccessError)
    {
        m_strError.clear();
        return true;
    }
    m_strError = strPrepared.empty() ? FailureReason() : strPrepared;
    return false;
}
