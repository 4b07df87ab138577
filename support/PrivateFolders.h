#pragma once

#include <string>

// Folder helpers for the per-user files (settings, key): no shared state.

// The folder part of a file path; "." for a bare file name.
std::string FolderOf(const std::string& strFile);

// Creates each missing folder of strPath with mode 0700 (existing ones are left as they are).
void MakePrivateFolders(const std::string& strPath);
