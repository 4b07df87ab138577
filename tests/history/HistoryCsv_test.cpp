#include "history/HistoryCsv.h"

#include "tests/core/TempFolder.h"

#include <gtest/gtest.h>

#include <charconv>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace
{
using CRow = std::vector<std::string>;

// An RFC 4180 reader, written apart from the writer: rows end in CRLF, a quoted field may hold
// commas, doubled quotes and line breaks. Fails the test on anything else.
std::vector<CRow> ReadCsv(const std::string& strText)
{
    std::vector<CRow> rows;
    CRow row;
    std::string strField;
    size_t i = 0;
    bool bQuoted = false;
    while (i < strText.size())
    {
        const char c = strText[i];
        if (bQuoted)
        {
            if (c == '"' && i + 1 < strText.size() && strText[i + 1] == '"')
            {
                strField += '"';
                i += 2;
            }
            else if (c == '"')
            {
                bQuoted = false;
                ++i;
                EXPECT_TRUE(i == strText.size() || strText[i] == ',' || strText[i] == '\r')
                    << "text after a closing quote at " << i;
            }
            else
            {
                strField += c;
                ++i;
            }
            continue;
        }
        if (c == '"' && strField.empty())
        {
            bQuoted = true;
            ++i;
        }
        else if (c == ',')
        {
            row.push_back(std::move(strField));
            strField.clear();
            ++i;
        }
        else if (c == '\r')
        {
            EXPECT_TRUE(i + 1 < strText.size() && strText[i + 1] == '\n') << "bare CR at " << i;
            row.push_back(std::move(strField));
            strField.clear();
            rows.push_back(std::move(row));
            row.clear();
            i += 2;
        }
        else
        {
            EXPECT_NE(c, '\n') << "bare LF outside quotes at " << i;
            EXPECT_NE(c, '"') << "quote inside an unquoted field at " << i;
            strField += c;
            ++i;
        }
    }
    EXPECT_FALSE(bQuoted) << "unterminated quote";
    EXPECT_TRUE(row.empty() && strField.empty()) << "last row without its line end";
    return rows;
}

int64_t Integer(const std::string& strText)
{
    int64_t n = 0;
    const auto result = std::from_chars(strText.data(), strText.data() + strText.size(), n);
    EXPECT_TRUE(result.ec == std::errc() && result.ptr == strText.data() + strText.size())
        << strText;
    return n;
}

double Number(const std::string& strText)
{
    double d = 0;
    const auto result = std::from_chars(strText.data(), strText.data() + strText.size(), d);
    EXPECT_TRUE(result.ec == std::errc() && result.ptr == strText.data() + strText.size())
        << strText;
    return d;
}

// "2026-12-22T20:02:15.123Z" back to ms since 1970.
int64_t UtcMs(const std::string& strText)
{
    struct tm parts = {};
    int nMs = 0;
    EXPECT_EQ(std::sscanf(strText.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &parts.tm_year, &parts.tm_mon,
                          &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &nMs),
              7)
        << strText;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return int64_t(timegm(&parts)) * 1000 + nMs;
}

CHistoryRecord FromRow(const CRow& row)
{
    CHistoryRecord record;
    record.m_nTimeMs = Integer(row[1]);
    EXPECT_EQ(UtcMs(row[0]), record.m_nTimeMs);
    record.m_strUrl = row[2];
    record.m_nStatus = int32_t(Integer(row[3]));
    record.m_nErrorCode = int32_t(Integer(row[4]));
    record.m_strErrorText = row[5];
    record.m_nRetrievalMs = int32_t(Integer(row[6]));
    record.m_phases.m_dLookupMs = Number(row[7]);
    record.m_phases.m_dConnectMs = Number(row[8]);
    record.m_phases.m_dTlsMs = Number(row[9]);
    record.m_phases.m_dFirstByteMs = Number(row[10]);
    record.m_phases.m_dTransferMs = Number(row[11]);
    EXPECT_DOUBLE_EQ(Number(row[12]), record.m_phases.Total());
    record.m_nLength = int32_t(Integer(row[13]));
    record.m_nBytesRead = Integer(row[14]);
    record.m_nCertExpiry = row[15].empty() ? 0 : UtcMs(row[15]) / 1000;
    return record;
}

std::vector<CHistoryRecord> Records()
{
    std::vector<CHistoryRecord> records(4);
    records[0].m_nTimeMs = 1798000000123;
    records[0].m_strUrl = "https://example.test/a,b?q=\"x\"";
    records[0].m_nStatus = 200;
    records[0].m_nRetrievalMs = 187;
    records[0].m_phases = {1.25, 10.5, 33.125, 90.0625, 0.1};
    records[0].m_nLength = 5120;
    records[0].m_nBytesRead = 5120;
    records[0].m_nCertExpiry = 1830000000;
    records[1].m_nTimeMs = 1798000060000;
    records[1].m_strUrl = "http://example.test/";
    records[1].m_nErrorCode = 12002;
    records[1].m_strErrorText = "said \"time-out\",\r\nthen\nstopped : 12002";
    records[1].m_nRetrievalMs = 30000;
    // A record that needs no quoting anywhere, with phases that have no short decimal form.
    records[2].m_nTimeMs = 1798000120000;
    records[2].m_strUrl = "https://example.test/";
    records[2].m_nStatus = 404;
    records[2].m_phases.m_dFirstByteMs = 1.0 / 3.0;
    records[2].m_phases.m_dTransferMs = 2e-7;
    // A field that is one quote, and one that is only a line break.
    records[3].m_nTimeMs = 999;
    records[3].m_strUrl = "\"";
    records[3].m_strErrorText = "\n";
    records[3].m_nErrorCode = 1;
    return records;
}

void ExpectSame(const CHistoryRecord& a, const CHistoryRecord& b)
{
    EXPECT_EQ(a.m_nTimeMs, b.m_nTimeMs);
    EXPECT_EQ(a.m_strUrl, b.m_strUrl);
    EXPECT_EQ(a.m_nStatus, b.m_nStatus);
    EXPECT_EQ(a.m_nErrorCode, b.m_nErrorCode);
    EXPECT_EQ(a.m_strErrorText, b.m_strErrorText);
    EXPECT_EQ(a.m_nRetrievalMs, b.m_nRetrievalMs);
    // Exact: the shortest form reads back to the same double.
    EXPECT_EQ(a.m_phases.m_dLookupMs, b.m_phases.m_dLookupMs);
    EXPECT_EQ(a.m_phases.m_dConnectMs, b.m_phases.m_dConnectMs);
    EXPECT_EQ(a.m_phases.m_dTlsMs, b.m_phases.m_dTlsMs);
    EXPECT_EQ(a.m_phases.m_dFirstByteMs, b.m_phases.m_dFirstByteMs);
    EXPECT_EQ(a.m_phases.m_dTransferMs, b.m_phases.m_dTransferMs);
    EXPECT_EQ(a.m_nLength, b.m_nLength);
    EXPECT_EQ(a.m_nBytesRead, b.m_nBytesRead);
    EXPECT_EQ(a.m_nCertExpiry, b.m_nCertExpiry);
}

TEST(HistoryCsvTest, RowsReadBackThroughQuotingOfCommasQuotesAndLineBreaks)
{
    const std::vector<CHistoryRecord> records = Records();
    std::string strText = CHistoryCsv::Header();
    for (const CHistoryRecord& record : records)
        CHistoryCsv::AppendRow(strText, record);

    const std::vector<CRow> rows = ReadCsv(strText);
    ASSERT_EQ(rows.size(), records.size() + 1);
    EXPECT_EQ(rows[0],
              (CRow{"time_utc", "time_ms", "url", "status", "error_code", "error_text",
                    "retrieval_ms", "lookup_ms", "connect_ms", "tls_ms", "first_byte_ms",
                    "transfer_ms", "total_ms", "length", "bytes_read", "cert_expiry_utc"}));
    for (size_t i = 0; i < records.size(); ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_EQ(rows[i + 1].size(), rows[0].size());
        ExpectSame(FromRow(rows[i + 1]), records[i]);
    }
    // Quoted only where needed.
    EXPECT_EQ(rows[3][15], "");
    EXPECT_NE(strText.find(".000Z,1798000120000,https://example.test/,404,0,,0,0,0,0,"),
              std::string::npos)
        << strText;
    EXPECT_EQ(CHistoryCsv::UtcTime(1798000000123), "2026-12-23T04:26:40.123Z");
    EXPECT_EQ(CHistoryCsv::UtcTime(-1), "1969-12-31T23:59:59.999Z");
}

TEST(HistoryCsvTest, FieldQuotesOnlyWhatMustBeQuoted)
{
    const struct
    {
        const char* pszValue;
        const char* pszField;
    } cases[] = {
        {"", ""},
        {"plain text : 12", "plain text : 12"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\r\nbreak", "\"line\r\nbreak\""},
        {"lf\nonly", "\"lf\nonly\""},
        {"cr\ronly", "\"cr\ronly\""},
        {" spaced ", " spaced "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CHistoryCsv::Field(c.pszValue), c.pszField) << c.pszValue;
}

TEST(HistoryCsvTest, WritesTheFileWholeOrNotAtAll)
{
    CTempFolder folder;
    const std::vector<CHistoryRecord> records = Records();
    std::string strError;
    const std::string strPath = folder.File("history.csv");
    WriteWholeFile(strPath, "old content");
    ASSERT_TRUE(CHistoryCsv::Write(strPath, records, strError)) << strError;
    const std::vector<CRow> rows = ReadCsv(ReadWholeFile(strPath));
    ASSERT_EQ(rows.size(), records.size() + 1);
    ExpectSame(FromRow(rows[2]), records[1]);
    EXPECT_FALSE(std::filesystem::exists(strPath + ".part"));

    // Many rows: written in slices, all of them there.
    std::vector<CHistoryRecord> many(50000, records[1]);
    for (size_t i = 0; i < many.size(); ++i)
        many[i].m_nTimeMs = int64_t(i) * 60000;
    ASSERT_TRUE(CHistoryCsv::Write(strPath, many, strError)) << strError;
    const std::vector<CRow> manyRows = ReadCsv(ReadWholeFile(strPath));
    ASSERT_EQ(manyRows.size(), many.size() + 1);
    EXPECT_EQ(manyRows.back()[1], std::to_string((many.size() - 1) * 60000));

    const std::string strMissing = folder.File("no/such/folder/history.csv");
    strError.clear();
    EXPECT_FALSE(CHistoryCsv::Write(strMissing, records, strError));
    EXPECT_NE(strError.find("no/such/folder"), std::string::npos) << strError;
    EXPECT_FALSE(std::filesystem::exists(strMissing));
}
TEST(HistoryCsvTest, TheTemporaryFileIsMadeNewAndNeverThroughALink)
{
    const std::vector<CHistoryRecord> records = Records();
    for (const bool bExisting : {false, true})
    {
        SCOPED_TRACE(bExisting ? "over an existing file" : "under a new name");
        CTempFolder folder;
        const std::string strPath = folder.File("history.csv");
        const std::string strTarget = folder.File("target.txt");
        const std::string strNowhere = folder.File("made-through-a-link");
        WriteWholeFile(strTarget, "untouched");
        if (bExisting)
            WriteWholeFile(strPath, "old content");
        // Links at the name the export once used and at names a temporary file often takes;
        // one leads nowhere, so that a file made through it would show.
        const std::pair<const char*, std::string> links[] = {
            {".part", strTarget}, {".tmp", strTarget}, {".new", strNowhere}, {"~", strTarget}};
        for (const auto& [pszSuffix, strTo] : links)
            std::filesystem::create_symlink(strTo, strPath + pszSuffix);

        std::string strError;
        ASSERT_TRUE(CHistoryCsv::Write(strPath, records, strError)) << strError;
        EXPECT_EQ(ReadWholeFile(strTarget), "untouched");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(strNowhere)));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(strPath)));
        EXPECT_EQ(ReadCsv(ReadWholeFile(strPath)).size(), records.size() + 1);
        for (const auto& [pszSuffix, strTo] : links)
        {
            SCOPED_TRACE(pszSuffix);
            EXPECT_TRUE(std::filesystem::is_symlink(strPath + pszSuffix));
            std::error_code error;
            EXPECT_EQ(std::filesystem::read_symlink(strPath + pszSuffix, error).string(), strTo);
        }
        // Nothing else beside them: the file, the links and their target.
        const auto nEntries = std::distance(std::filesystem::directory_iterator(folder.Path()),
                                            std::filesystem::directory_iterator());
        EXPECT_EQ(nEntries, std::ptrdiff_t(std::size(links) + 2));
    }
}
} // namespace
