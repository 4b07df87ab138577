#include "history/HistoryCsv.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace
{
const char* const s_arrColumns[] = {
    "time_utc",     "time_ms",   "url",        "status",          "error_code",    "error_text",
    "retrieval_ms", "lookup_ms", "connect_ms", "tls_ms",          "first_byte_ms", "transfer_ms",
    "total_ms",     "length",    "bytes_read", "cert_expiry_utc",
};

void AppendNumber(std::string& strOut, double dValue)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, dValue);
    strOut.append(buffer, result.ptr);
}

void AppendNumber(std::string& strOut, int64_t nValue)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, nValue);
    strOut.append(buffer, result.ptr);
}

// Closes the descriptor and removes the temporary file unless the write went through.
class CTempFile
{
public:
    explicit CTempFile(std::string strPath) : m_strPath(std::move(strPath))
    {
        m_fd = ::open(m_strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    ~CTempFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_bKept)
            ::unlink(m_strPath.c_str());
    }
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    bool WriteAll(const std::string& strData)
    {
        size_t nDone = 0;
        while (nDone < strData.size())
        {
            const ssize_t n = ::write(m_fd, strData.data() + nDone, strData.size() - nDone);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            nDone += size_t(n);
        }
        return true;
    }
    bool Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }
    void Keep() { m_bKept = true; }

private:
    std::string m_strPath;
    int m_fd = -1;
    bool m_bKept = false;
};

std::string Why(const char* pszWhat, const std::string& strPath)
{
    // Through the error category: strerror is not safe on the thread the export runs on.
    return std::string(pszWhat) + " " + strPath + ": " +
           std::error_code(errno, std::generic_category()).message();
}
} // namespace

std::string CHistoryCsv::Header()
{
    std::string strOut;
    for (const char* pszColumn : s_arrColumns)
    {
        if (!strOut.empty())
            strOut += ',';
        strOut += pszColumn;
    }
    return strOut + "\r\n";
}

std::string CHistoryCsv::Field(std::string_view strValue)
{
    if (strValue.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(strValue);
    std::string strOut = "\"";
    for (char c : strValue)
    {
        if (c == '"')
            strOut += '"';
        strOut += c;
    }
    return strOut + '"';
}

std::string CHistoryCsv::UtcTime(int64_t nTimeMs)
{
    // Floor division, so that times before 1970 keep their milliseconds positive.
    int64_t nSeconds = nTimeMs / 1000;
    int64_t nMs = nTimeMs % 1000;
    if (nMs < 0)
    {
        nMs += 1000;
        --nSeconds;
    }
    const time_t t = time_t(nSeconds);
    struct tm parts = {};
    gmtime_r(&t, &parts);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                  parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec, int(nMs));
    return buffer;
}

void CHistoryCsv::AppendRow(std::string& strOut, const CHistoryRecord& record)
{
    const CFetchPhases& phases = record.m_phases;
    strOut += UtcTime(record.m_nTimeMs);
    strOut += ',';
    AppendNumber(strOut, record.m_nTimeMs);
    strOut += ',';
    strOut += Field(record.m_strUrl);
    strOut += ',';
    AppendNumber(strOut, int64_t(record.m_nStatus));
    strOut += ',';
    AppendNumber(strOut, int64_t(record.m_nErrorCode));
    strOut += ',';
    strOut += Field(record.m_strErrorText);
    strOut += ',';
    AppendNumber(strOut, int64_t(record.m_nRetrievalMs));
    for (double dValue : {phases.m_dLookupMs, phases.m_dConnectMs, phases.m_dTlsMs,
                          phases.m_dFirstByteMs, phases.m_dTransferMs, phases.Total()})
    {
        strOut += ',';
        AppendNumber(strOut, dValue);
    }
    strOut += ',';
    AppendNumber(strOut, int64_t(record.m_nLength));
    strOut += ',';
    AppendNumber(strOut, record.m_nBytesRead);
    strOut += ',';
    if (record.m_nCertExpiry != 0)
        strOut += UtcTime(record.m_nCertExpiry * 1000);
    strOut += "\r\n";
}

bool CHistoryCsv::Write(const std::string& strPath, const std::vector<CHistoryRecord>& arrRecords,
                        std::string& strError)
{
    CTempFile file(strPath + ".part");
    if (!file.IsOpen())
    {
        strError = Why("Cannot create", strPath + ".part");
        return false;
    }
    // Written in slices of about a megabyte: a long span never sits in memory twice.
    constexpr size_t s_nSlice = 1 << 20;
    std::string strChunk = Header();
    strChunk.reserve(s_nSlice + 4096);
    for (const CHistoryRecord& record : arrRecords)
    {
        AppendRow(strChunk, record);
        if (strChunk.size() >= s_nSlice)
        {
            if (!file.WriteAll(strChunk))
            {
                strError = Why("Cannot write", strPath);
                return false;
            }
            strChunk.clear();
        }
    }
    if (!file.WriteAll(strChunk) || !file.Close())
    {
        strError = Why("Cannot write", strPath);
        return false;
    }
    if (::rename((strPath + ".part").c_str(), strPath.c_str()) != 0)
    {
        strError = Why("Cannot replace", strPath);
        return false;
    }
    file.Keep();
    return true;
}
