#include "platform/ProfileStore.h"

#include "support/FileDescriptor.h"
#include "support/PrivateFolders.h"
#include "support/XdgFolders.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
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

void CProfileStore::PrepareFile()
{
    // QSettings keeps the mode of an existing file when it replaces it, so the file is made
    // (or narrowed to) 0600 before the first write; the folder is private as well.
    MakePrivateFolders(FolderOf(m_strFileName));
    const CFileDescriptor file(
        ::open(m_strFileName.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat info;
    if (file.Get() >= 0 && ::fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode) &&
        (info.st_mode & 0077) != 0)
        ::fchmod(file.Get(), info.st_mode & 0700);
}

bool CProfileStore::Sync()
{
    if (m_bWritten)
        PrepareFile();
    m_bWritten = false;
    m_pSettings->sync();
    return m_pSettings->status() != QSettings::AccessError;
}
