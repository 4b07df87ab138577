#pragma once

#include <mutex>
#include <string>
#include <string_view>

// Appends finished lines to one log file, opening and closing it for every line so that the
// file is free between lines.
// Thread contract: SetFileName and AppendLine from any thread; both hold the log's own lock for
// the whole call, so the lines of two threads never mix.
class CResultLog
{
public:
    CResultLog() = default;
    CResultLog(const CResultLog&) = delete;
    CResultLog& operator=(const CResultLog&) = delete;

    // Replaces the file name; an empty name makes appends do nothing. Returns 1.
    int SetFileName(const char* pszFileName);

    // Appends the characters of line unchanged with one write on a file opened for append.
    // A line that cannot be written whole is dropped, leaving nothing of it in the file; the
    // next call tries again from the start. The characters are only read during the call.
    void AppendLine(std::string_view line);

private:
    std::mutex m_lock;
    std::string m_strFileName;
};
