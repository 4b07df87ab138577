#include "probe/UrlParts.h"

#include "probe/URLError.h"

#include <arpa/inet.h>

#include <climits>
#include <cstddef>

namespace
{
constexpr std::int32_t kBadUrl = 1;

// Lower-cases ASCII letters only: the copy is used to find the scheme prefix, and bytes of 128
// and above must not turn into letters under some locale.
std::string AsciiLower(const std::string& strText)
{
    std::string strLower = strText;
    for (char& ch : strLower)
    {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return strLower;
}

bool IsCSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// The conversion of the C library's atol (leading white space, optional sign, decimal digits up
// to the first other character, 0 when there are none), saturating at the range of long as
// strtol does instead of overflowing.
long ToLong(const std::string& strText)
{
    std::size_t i = 0;
    while (i < strText.size() && IsCSpace(strText[i]))
        ++i;
    bool bNegative = false;
    if (i < strText.size() && (strText[i] == '+' || strText[i] == '-'))
    {
        bNegative = strText[i] == '-';
        ++i;
    }
    // Accumulated as a magnitude; LONG_MIN's magnitude is one above LONG_MAX.
    const unsigned long nLimit =
        bNegative ? static_cast<unsigned long>(LONG_MAX) + 1 : static_cast<unsigned long>(LONG_MAX);
    unsigned long nValue = 0;
    for (; i < strText.size() && strText[i] >= '0' && strText[i] <= '9'; ++i)
    {
        const unsigned long nDigit = static_cast<unsigned long>(strText[i] - '0');
        if (nValue > (nLimit - nDigit) / 10)
        {
            nValue = nLimit;
            break;
        }
        nValue = nValue * 10 + nDigit;
    }
    if (!bNegative)
        return static_cast<long>(nValue);
    if (nValue == static_cast<unsigned long>(LONG_MAX) + 1)
        return LONG_MIN;
    return -static_cast<long>(nValue);
}

// Control characters (CR, LF, NUL, the rest below 0x20, and DEL) would reach the request line
// and the log line as they are and split them.
bool HasControlCharacter(const std::string& strText)
{
    for (const char ch : strText)
    {
        const auto nByte = static_cast<unsigned char>(ch);
        if (nByte < 0x20 || nByte == 0x7F)
            return true;
    }
    return false;
}

int HexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// "%XX" with two hex digits becomes that byte; any other '%' stays as it is.
std::string PercentDecoded(const std::string& strText)
{
    std::string strOut;
    strOut.reserve(strText.size());
    for (std::size_t i = 0; i < strText.size(); ++i)
    {
        if (strText[i] == '%' && i + 2 < strText.size() && HexValue(strText[i + 1]) >= 0 &&
            HexValue(strText[i + 2]) >= 0)
        {
            strOut += static_cast<char>(HexValue(strText[i + 1]) * 16 + HexValue(strText[i + 2]));
            i += 2;
        }
        else
        {
            strOut += strText[i];
        }
    }
    return strOut;
}

bool IsPortText(const std::string& strText)
{
    for (const char ch : strText)
    {
        if (ch < '0' || ch > '9')
            return false;
    }
    return true;
}

bool IsZoneCharacter(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '-' || ch == '.' || ch == '_' || ch == '~';
}

// The kernel takes a zone (a scope id) only for addresses that need one: link-local unicast
// (fe80::/10) and interface- or link-local multicast (ffx1::, ffx2::).
bool NeedsZone(const in6_addr& address)
{
    const unsigned char* b = address.s6_addr;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)
        return true;
    return b[0] == 0xFF && ((b[1] & 0x0F) == 1 || (b[1] & 0x0F) == 2);
}

// The text between the brackets: an IPv6 address, with "%zone" or "%25zone" (an interface
// name or number) where the address takes one. Returns the host as "address%zone", or throws.
std::string BracketedHost(const std::string& strLiteral)
{
    const std::size_t nPercent = strLiteral.find('%');
    const std::string strAddress = strLiteral.substr(0, nPercent);
    in6_addr address{};
    if (inet_pton(AF_INET6, strAddress.c_str(), &address) != 1)
        throw CURLError(kBadUrl);
    if (nPercent == std::string::npos)
        return strAddress;
    std::string strZone = strLiteral.substr(nPercent + 1);
    // "%25" is the escaped '%' of a written address; a bare '%' is how it is usually typed.
    if (strZone.size() > 2 && strZone.compare(0, 2, "25") == 0)
        strZone.erase(0, 2);
    if (strZone.empty() || !NeedsZone(address))
        throw CURLError(kBadUrl);
    for (const char ch : strZone)
    {
        if (!IsZoneCharacter(ch))
            throw CURLError(kBadUrl);
    }
    return strAddress + "%" + strZone;
}

struct CPrefix
{
    const char* szText;
    std::size_t nLength;
};
} // namespace

CUrlParts::CUrlParts(const std::string& strUrl)
{
    if (!strUrl.empty())
        Parse(strUrl);
}

bool CUrlParts::Parse(std::string strUrl)
{
    m_bUserInfo = false;
    m_bPassword = false;
    m_strUserName.clear();
    m_strPassword.clear();
    m_strAddress.clear();
    try
    {
        if (HasControlCharacter(strUrl))
            throw CURLError(kBadUrl);
        const std::string strTyped = strUrl;
        ParseScheme(strUrl);
        const std::size_t nPrefix = strTyped.size() - strUrl.size();
        ParseUserInfo(strUrl);
        m_strAddress = strTyped.substr(0, nPrefix) + strUrl;
        ParseHostAndPath(strUrl);
        if (strUrl != "/")
            m_strPath = strUrl;
        return true;
    }
    catch (const CURLError& error)
    {
        m_nErrorCode = static_cast<std::uint32_t>(error.m_nCode);
        return false;
    }
}

void CUrlParts::ParseScheme(std::string& strRest)
{
    // Only the first of these that occurs anywhere in the text is considered.
    static const CPrefix kPrefixes[] = {{"https://", 8}, {"http://", 7}, {"ftp://", 6}};

    const std::string strLower = AsciiLower(strRest);
    for (const CPrefix& prefix : kPrefixes)
    {
        const std::size_t nPosition = strLower.find(prefix.szText);
        if (nPosition == std::string::npos)
            continue;
        if (nPosition != 0)
            throw CURLError(kBadUrl);

        if (prefix.nLength == 8)
        {
            m_nScheme = UrlScheme::Https;
            m_nPort = 443;
        }
        else if (prefix.nLength == 7)
        {
            m_nScheme = UrlScheme::Http;
        }
        else
        {
            m_nScheme = UrlScheme::Ftp;
            m_nPort = 21;
        }
        if (strRest.size() <= prefix.nLength)
            throw CURLError(kBadUrl);
        strRest.erase(0, prefix.nLength);
        return;
    }
}

void CUrlParts::ParseUserInfo(std::string& strRest)
{
    // Until none is left, so that the address kept holds none that a parse of it would find
    // ("http://u@h:x/y@z" is read as the user h at z). Each round takes one '@' at least.
    while (TakeUserInfo(strRest))
    {
    }
}

bool CUrlParts::TakeUserInfo(std::string& strRest)
{
    const std::size_t nFirstAt = strRest.find('@');
    if (nFirstAt == std::string::npos)
        return false;
    const std::size_t nDelimiter = strRest.find_first_of("/?#");
    if (nDelimiter < nFirstAt)
    {
        // An '@' after a '/', '?' or '#' belongs to the path or the query, unless what comes
        // before that character is "user:password" whose password is no port number: then
        // the password holds the character as typed ("http://alice:pw/x@host/").
        // The colons of a bracketed address are not the one before a password.
        const std::size_t nClose = strRest[0] == '[' ? strRest.find(']') : std::string::npos;
        const std::size_t nColon = strRest.find(':', nClose == std::string::npos ? 0 : nClose);
        if (nColon >= nDelimiter || IsPortText(strRest.substr(nColon + 1, nDelimiter - nColon - 1)))
            return false;
    }
    // The host runs from the last '@' before its end: a user name may hold an '@' as typed.
    const std::size_t nHostEnd = strRest.find_first_of("/?#", nFirstAt);
    const std::size_t nAt =
        strRest.rfind('@', nHostEnd == std::string::npos ? std::string::npos : nHostEnd - 1);

    const std::string strUserInfo = strRest.substr(0, nAt);
    strRest.erase(0, nAt + 1);
    m_bUserInfo = true;
    const std::size_t nColon = strUserInfo.find(':');
    m_bPassword = nColon != std::string::npos;
    m_strUserName = PercentDecoded(strUserInfo.substr(0, nColon));
    m_strPassword = m_bPassword ? PercentDecoded(strUserInfo.substr(nColon + 1)) : std::string();
    return true;
}

void CUrlParts::ParseHostAndPath(std::string& strRest)
{
    if (strRest.empty())
        throw CURLError(kBadUrl);
    if (strRest[0] == '[')
    {
        ParseBracketedHost(strRest);
        return;
    }

    const std::size_t nSlash = strRest.find('/');
    if (nSlash == std::string::npos)
    {
        m_strHost = strRest;
        strRest.clear();
    }
    else
    {
        m_strHost = strRest.substr(0, nSlash);
        strRest.erase(0, nSlash);
    }
    ParsePort();
}

void CUrlParts::ParsePort()
{
    if (m_strHost.empty())
        return;
    const std::size_t nColon = m_strHost.find(':');
    if (nColon == std::string::npos)
        return;

    const std::string strPort = m_strHost.substr(nColon + 1);
    m_strHost.erase(nColon);
    ApplyPortText(strPort);
}

void CUrlParts::ParseBracketedHost(std::string& strRest)
{
    const std::size_t nClose = strRest.find(']');
    if (nClose == std::string::npos)
        throw CURLError(kBadUrl);
    m_strHost = BracketedHost(strRest.substr(1, nClose - 1));
    strRest.erase(0, nClose + 1);
    // After the bracket only a port or the path may follow.
    if (strRest.empty() || strRest[0] == '/')
        return;
    if (strRest[0] != ':')
        throw CURLError(kBadUrl);
    const std::size_t nSlash = strRest.find('/');
    const std::string strPort =
        strRest.substr(1, nSlash == std::string::npos ? nSlash : nSlash - 1);
    strRest.erase(0, nSlash);
    ApplyPortText(strPort);
}

void CUrlParts::ApplyPortText(const std::string& strPort)
{
    // Only the low 16 bits count; a zero port keeps the scheme's port.
    const auto nPort = static_cast<std::uint16_t>(static_cast<unsigned long>(ToLong(strPort)));
    if (nPort != 0)
        m_nPort = nPort;
}
