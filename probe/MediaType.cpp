#include "probe/MediaType.h"

#include <cstddef>

namespace
{
bool IsBlank(char ch)
{
    return ch == ' ' || ch == '\t';
}

std::string TrimmedLower(const std::string& strText, std::size_t nBegin, std::size_t nEnd)
{
    while (nBegin < nEnd && IsBlank(strText[nBegin]))
        ++nBegin;
    while (nEnd > nBegin && IsBlank(strText[nEnd - 1]))
        --nEnd;
    std::string strOut = strText.substr(nBegin, nEnd - nBegin);
    for (char& ch : strOut)
    {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return strOut;
}
} // namespace

CMediaType CMediaType::Of(const std::string& strContentType)
{
    CMediaType media;
    std::size_t nEnd = strContentType.find(';');
    if (nEnd == std::string::npos)
        nEnd = strContentType.size();
    media.m_strType = TrimmedLower(strContentType, 0, nEnd);

    // Parameters: name=value or name="value", separated by ';'. The first charset counts.
    while (nEnd < strContentType.size())
    {
        const std::size_t nBegin = nEnd + 1;
        nEnd = strContentType.find(';', nBegin);
        if (nEnd == std::string::npos)
            nEnd = strContentType.size();
        const std::size_t nEquals = strContentType.find('=', nBegin);
        if (nEquals == std::string::npos || nEquals >= nEnd)
            continue;
        if (TrimmedLower(strContentType, nBegin, nEquals) != "charset")
            continue;
        std::string strValue = TrimmedLower(strContentType, nEquals + 1, nEnd);
        if (strValue.size() >= 2 && strValue.front() == '"' && strValue.back() == '"')
            strValue = TrimmedLower(strValue, 1, strValue.size() - 1);
        media.m_strCharset = strValue;
        break;
    }
    return media;
}
