#include "history/HistoryCsv.h"

#include <QFile>
#include <QSaveFile>

#include <charconv>
#include <cstdio>
#include <ctime>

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

bool WriteAll(QSaveFile& file, const std::string& strData)
{
    return file.write(strData.data(), qint64(strData.size())) == qint64(strData.size());
}

std::string Why(const char* pszWhat, const std::string& strPath, const QSaveFile& file)
{
    return std::string(pszWhat) + " " + strPath + ": " + file.errorString().toStdString();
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
    int64_t nRows = 0;
    return Write(
        strPath, [&](const PageSink& fnSink) { fnSink(arrRecords); }, nRows, strError);
}

bool CHistoryCsv::Write(const std::string& strPath,
                        const std::function<void(const PageSink&)>& fnFeed, int64_t& nRows,
                        std::string& strError)
{
    nRows = 0;
    // The rows go to a new file of its own beside strPath (unnamed where the file system
    // allows, so that nothing is left if the program ends meanwhile), never through a link
    // someone placed there, and replace strPath only once all of them are written.
    QSaveFile file(QFile::decodeName(QByteArray::fromStdString(strPath)));
    if (!file.open(QIODevice::WriteOnly))
    {
        strError = Why("Cannot create", strPath, file);
        return false;
    }
    // Written in slices of about a megabyte: a long span never sits in memory twice.
    constexpr size_t s_nSlice = 1 << 20;
    std::string strChunk = Header();
    strChunk.reserve(s_nSlice + 4096);
    bool bFailed = false;
    fnFeed(
        [&](const std::vector<CHistoryRecord>& arrPage)
        {
            for (const CHistoryRecord& record : arrPage)
            {
                if (bFailed)
                    return false;
                AppendRow(strChunk, record);
                ++nRows;
                if (strChunk.size() >= s_nSlice)
                {
                    bFailed = !WriteAll(file, strChunk);
                    strChunk.clear();
                }
            }
            return !bFailed;
        });
    if (bFailed || !WriteAll(file, strChunk) || !file.commit())
    {
        strError = Why("Cannot write", strPath, file);
        return false; // the destructor removes what was written
    }
    return true;
}
