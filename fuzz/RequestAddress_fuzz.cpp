// Feeds arbitrary host and object texts (split at the first line end) to the builder of the
// address handed to libcurl and checks that a host is taken only as a host and that the
// request target holds nothing that may not stand in one.
#include "platform/InternetConstants.h"
#include "platform/InternetException.h"
#include "platform/InternetUrl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
void Check(bool bCondition)
{
    if (!bCondition)
        std::abort();
}

bool IsHex(char c)
{
    return std::strchr("0123456789abcdefABCDEF", c) != nullptr && c != 0;
}

bool IsTargetByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("-._~!$&'()*+,;=:@/?%", c) != nullptr);
}

std::string Decode(const std::string& strTarget)
{
    std::string strOut;
    for (size_t i = 0; i < strTarget.size(); ++i)
    {
        if (strTarget[i] == '%')
        {
            strOut += static_cast<char>(std::stoi(strTarget.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        else
        {
            strOut += strTarget[i];
        }
    }
    return strOut;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const std::string strInput(reinterpret_cast<const char*>(pData), nSize);
    const size_t nSplit = strInput.find('\n');
    const std::string strHost = strInput.substr(0, nSplit);
    const std::string strObject = nSplit == std::string::npos ? "" : strInput.substr(nSplit + 1);

    const bool bHost = IsInternetHostText(strHost);
    if (bHost && strHost.find(':') == std::string::npos)
        Check(strHost.find_first_of("@?#/\\%[] \t\r\n") == std::string::npos);

    const std::string strTarget = EncodeRequestTarget(strObject);
    Check(!strTarget.empty() && strTarget[0] == '/');
    for (size_t i = 0; i < strTarget.size(); ++i)
    {
        Check(IsTargetByte(strTarget[i]));
        if (strTarget[i] == '%')
            Check(i + 2 < strTarget.size() && IsHex(strTarget[i + 1]) && IsHex(strTarget[i + 2]));
    }
    Check(EncodeRequestTarget(strTarget) == strTarget);
    // Without escapes of its own, the object comes back whole up to its fragment.
    const std::string strCut = strObject.substr(0, strObject.find('#'));
    if (strObject.find('%') == std::string::npos)
        Check(Decode(strTarget) == (strCut.empty() || strCut[0] != '/' ? "/" : "") + strCut);

    try
    {
        const std::string strUrl = MakeInternetUrl("http", strHost, 8080, strObject);
        Check(bHost);
        Check(strUrl.size() <= INTERNET_MAX_URL_LENGTH);
        // An IPv6 address stands in brackets, its zone after "%25".
        const size_t nPercent = strHost.find('%');
        const std::string strHostPart =
            strHost.find(':') == std::string::npos ? strHost
            : nPercent == std::string::npos
                ? "[" + strHost + "]"
                : "[" + strHost.substr(0, nPercent) + "%25" + strHost.substr(nPercent + 1) + "]";
        Check(strUrl == "http://" + strHostPart + ":8080" + strTarget);
    }
    catch (const CInternetException& e)
    {
        Check(bHost ? e.m_dwError == ERROR_INTERNET_INVALID_URL
                    : e.m_dwError == ERROR_INTERNET_NAME_NOT_RESOLVED);
    }
    return 0;
}
