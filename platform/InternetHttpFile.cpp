#include "platform/InternetHttpFile.h"

#include "platform/InternetConstants.h"
#include "platform/InternetSession.h"
#include "platform/InternetTransfer.h"

#include <algorithm>
#include <cctype>

namespace
{
bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y)
                      {
                          return std::tolower(static_cast<unsigned char>(x)) ==
                                 std::tolower(static_cast<unsigned char>(y));
                      });
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The value of the first header called strName in a CR LF header block.
bool FindHeader(const std::string& strBlock, const std::string& strName, std::string& strValue)
{
    size_t pos = 0;
    while (pos < strBlock.size())
    {
        size_t end = strBlock.find("\r\n", pos);
        if (end == std::string::npos)
            end = strBlock.size();
        std::string line = strBlock.substr(pos, end - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos && EqualNoCase(Trim(line.substr(0, colon)), strName))
        {
            strValue = Trim(line.substr(colon + 1));
            return true;
        }
        pos = end + 2;
    }
    return false;
}
} // namespace

CHttpFile::CHttpFile(CInternetSession& session, std::string strUrl, uint32_t dwFlags)
    : m_session(session), m_strUrl(std::move(strUrl)), m_dwFlags(dwFlags)
{
}

CHttpFile::~CHttpFile()
{
    Close();
}

bool CHttpFile::AddRequestHeaders(const std::string& strLine, uint32_t dwFlags)
{
    std::string line = strLine;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // A line break inside a value would start a header of its own.
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string name = Trim(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    if (dwFlags & HTTP_ADDREQ_FLAG_REPLACE)
    {
        for (auto& entry : m_arrHeaders)
        {
            if (EqualNoCase(entry.first, name))
            {
                entry.second = value;
                return true;
            }
        }
    }
    m_arrHeaders.emplace_back(name, value);
    return true;
}

void CHttpFile::SendRequest()
{
    CInternetTransfer::CHttpRequest request;
    request.strUrl = m_strUrl;
    request.strAgent = m_session.GetAgent();
    request.strProxy = m_session.IsProxy() ? m_session.GetProxyName() : std::string();
    for (const auto& [name, value] : m_arrHeaders)
    {
        // "Proxy-Authorization" and "Proxy-Connection" are for the proxy alone.
        bool bProxy = name.size() > 6 && EqualNoCase(name.substr(0, 6), "Proxy-");
        // "Name;" is how libcurl is told to send a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        (bProxy ? request.arrProxyHeaders : request.arrHeaders).push_back(std::move(line));
    }
    m_bSent = true;
    m_session.GetTransfer().SendHttp(request);
}

bool CHttpFile::QueryInfoStatusCode(uint32_t& dwStatus) const
{
    if (!m_bSent)
        return false;
    dwStatus = static_cast<uint32_t>(m_session.GetTransfer().GetStatus());
    return true;
}

bool CHttpFile::QueryInfo(uint32_t dwLevel, std::string& strValue) const
{
    strValue.clear();
    if (!m_bSent)
        return false;
    const std::string& block = m_session.GetTransfer().GetRawHeaders();
    switch (dwLevel)
    {
    case HTTP_QUERY_RAW_HEADERS_CRLF:
        strValue = block;
        return !block.empty();
    case HTTP_QUERY_CONTENT_LENGTH:
        return FindHeader(block, "Content-Length", strValue);
    case HTTP_QUERY_CONTENT_TYPE:
        return FindHeader(block, "Content-Type", strValue);
    case HTTP_QUERY_LAST_MODIFIED:
        return FindHeader(block, "Last-Modified", strValue);
    default:
        return false;
    }
}

uint32_t CHttpFile::Read(void* pBuffer, uint32_t nCount)
{
    if (!m_bSent || !m_bOpen)
        return 0;
    return m_session.GetTransfer().Read(pBuffer, nCount);
}

CInternetPhases CHttpFile::QueryPhases() const
{
    return m_bSent ? m_session.GetTransfer().GetPhases() : CInternetPhases();
}

int64_t CHttpFile::QueryCertExpiry() const
{
    return m_bSent ? m_session.GetTransfer().GetCertExpiry() : 0;
}

std::string CHttpFile::QueryConnectedAddress() const
{
    return m_bSent ? m_session.GetTransfer().GetConnectedAddress() : std::string();
}

void CHttpFile::Close()
{
    if (m_bOpen && m_bSent)
        m_session.GetTransfer().End();
    m_bOpen = false;
}
