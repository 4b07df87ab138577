#include "support/TextUtils.h"

namespace
{
std::ptrdiff_t ToIndex(std::string::size_type nPos)
{
    return nPos == std::string::npos ? -1 : static_cast<std::ptrdiff_t>(nPos);
}
} // namespace

std::ptrdiff_t FindFrom(const std::string& strSource, const std::string& strSearch,
                        std::ptrdiff_t nStart)
{
    if (strSearch.empty())
        return -1;
    if (nStart < 0)
        nStart = 0;
    if (static_cast<std::size_t>(nStart) >= strSource.size())
        return -1;
    return ToIndex(strSource.find(strSearch, static_cast<std::size_t>(nStart)));
}

std::ptrdiff_t FindFrom(const std::string& strSource, char chSearch, std::ptrdiff_t nStart)
{
    if (nStart < 0)
        nStart = 0;
    if (static_cast<std::size_t>(nStart) >= strSource.size())
        return -1;
    return ToIndex(strSource.find(chSearch, static_cast<std::size_t>(nStart)));
}

std::string Replace(const std::string& strSource, const std::string& strSearch,
                    const std::string& strReplacement, std::int32_t nLimit)
{
    if (strSearch.empty() || nLimit < 0)
        return strSource;

    std::string strOut;
    std::ptrdiff_t nStart = 0;
    std::int32_t nCount = 0;
    std::ptrdiff_t nPosition = FindFrom(strSource, strSearch, 0);
    while (nPosition != -1 && (nLimit == 0 || nCount < nLimit))
    {
        strOut.append(strSource, static_cast<std::size_t>(nStart),
                      static_cast<std::size_t>(nPosition - nStart));
        strOut += strReplacement;
        nStart = nPosition + static_cast<std::ptrdiff_t>(strSearch.size());
        nPosition = FindFrom(strSource, strSearch, nStart);
        ++nCount;
    }
    strOut.append(strSource, static_cast<std::size_t>(nStart), std::string::npos);
    return strOut;
}

void SplitAt(const std::string& strSource, char chDelimiter, std::vector<std::string>& arrTexts,
             std::int32_t bAppend)
{
    if (bAppend == 0)
        arrTexts.clear();

    std::ptrdiff_t nStart = 0;
    std::ptrdiff_t nPosition = FindFrom(strSource, chDelimiter, 0);
    while (nPosition != -1)
    {
        arrTexts.emplace_back(strSource, static_cast<std::size_t>(nStart),
                              static_cast<std::size_t>(nPosition - nStart));
        nStart = nPosition + 1;
        nPosition = FindFrom(strSource, chDelimiter, nStart);
    }
    if (static_cast<std::size_t>(nStart) != strSource.size())
        arrTexts.emplace_back(strSource, static_cast<std::size_t>(nStart), std::string::npos);
}
