#pragma once

#include <string>

// Replaces a file at once: the text goes into a temporary file in the same folder, is flushed
// to the disk and renamed over the old file, so that a reader opens either the old text or the
// new one, never part of one. Nothing is left behind on failure. The temporary's name starts
// with a dot and does not end in ".prom", so that the textfile collector never reads it.
// Thread contract: no state; any thread, one writer per path at a time.
class CTextfileWriter
{
public:
    // Empty when strPath can be written as far as can be told without writing: its folder
    // exists, is a folder and may be written, and strPath is not a folder. Otherwise why not.
    static std::string Check(const std::string& strPath);
    // True once strPath holds strText; otherwise strError says why and strPath is as it was.
    static bool Write(const std::string& strPath, const std::string& strText,
                      std::string& strError);
};
