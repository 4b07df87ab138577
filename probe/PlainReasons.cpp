#include "probe/PlainReasons.h"

#include "probe/StatusNames.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace
{
struct CReasonEntry
{
    std::uint32_t nCode;
    const char* szWords;
};

// Codes below this are HTTP statuses; the internet error numbers start at 12001.
constexpr std::uint32_t kFirstErrorNumber = 1000;

// Sorted by code, so that a lookup is a binary search. The HTTP statuses are the registered
// reason phrases; the error numbers are every one the connection layer and the URL monitor
// report.
constexpr CReasonEntry kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
    {12001, "out of resources"},
    {12002, "timed out"},
    {12004, "internal error"},
    {12005, "address not valid"},
    {12006, "address scheme not supported"},
    {12007, "name not resolved"},
    {12015, "login refused"},
    {12017, "cancelled"},
    {12029, "connection refused"},
    {12030, "connection aborted"},
    {12031, "connection reset"},
    {12037, "certificate expired or not yet valid"},
    {12038, "certificate name does not match"},
    {12045, "certificate not trusted"},
    {12111, "FTP transfer failed"},
    {12152, "invalid server response"},
    {12156, "redirect not followed"},
    {12157, "secure connection failed"},
};

constexpr bool IsSorted()
{
    for (std::size_t i = 1; i < std::size(kReasons); ++i)
        if (kReasons[i - 1].nCode >= kReasons[i].nCode)
            return false;
    return true;
}
static_assert(IsSorted(), "reason table must be sorted by code");
} // namespace

const char* GetReasonWords(std::uint32_t nCode)
{
    const auto* pEnd = std::end(kReasons);
    const auto* pEntry = std::lower_bound(std::begin(kReasons), pEnd, nCode,
                                          [](const CReasonEntry& entry, std::uint32_t nKey)
                                          { return entry.nCode < nKey; });
    return pEntry != pEnd && pEntry->nCode == nCode ? pEntry->szWords : nullptr;
}

std::string GetPlainReason(std::int32_t nCode)
{
    if (nCode <= 0)
        return std::string();
    const auto nKey = static_cast<std::uint32_t>(nCode);
    const char* szWords = GetReasonWords(nKey);
    if (!szWords)
        return std::string();
    const char* szName = FindStatusName(nKey);
    const std::string strNumber = std::to_string(nCode);
    if (nKey < kFirstErrorNumber)
    {
        // The number leads, so the name alone follows.
        std::string strText = "HTTP " + strNumber + " " + szWords;
        if (szName)
            strText += std::string(" (") + szName + ")";
        return strText;
    }
    std::string strText = std::string(szWords) + " (";
    if (szName)
        strText += std::string(szName) + ", ";
    return strText + strNumber + ")";
}
