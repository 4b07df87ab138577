#pragma once

#include "history/HistoryRecord.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Writes outcomes as comma-separated values (RFC 4180): a header row, one row per outcome, CRLF
// line ends, and a field quoted, its quotes doubled, when it holds a comma, a quote or a line
// break. Times are UTC, ISO 8601 with milliseconds; phase times in the shortest form that reads
// back to the same double.
class CHistoryCsv
{
public:
    // The header row, with its line end.
    static std::string Header();
    // Appends the row of one outcome, with its line end.
    static void AppendRow(std::string& strOut, const CHistoryRecord& record);
    // A field as it is written: quoted only where it must be.
    static std::string Field(std::string_view strValue);
    // "2026-12-22T20:02:15.123Z" for ms since 1970 UTC.
    static std::string UtcTime(int64_t nTimeMs);

    // Writes the header and every row to a new temporary file beside strPath (QSaveFile),
    // then moves it over strPath, so a failed or cut-short write never leaves half a file
    // there, nor a temporary one. On failure returns false and says why in strError.
    static bool Write(const std::string& strPath, const std::vector<CHistoryRecord>& arrRecords,
                      std::string& strError);
    // Hands a page sink to fnFeed, which passes it the rows a page at a time (the sink returns
    // false once writing failed); the same file handling as above. An exception from fnFeed
    // leaves no file and goes on to the caller. nRows: the rows written.
    using PageSink = std::function<bool(const std::vector<CHistoryRecord>&)>;
    static bool Write(const std::string& strPath,
                      const std::function<void(const PageSink&)>& fnFeed, int64_t& nRows,
                      std::string& strError);
};
