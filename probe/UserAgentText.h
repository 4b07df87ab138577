#pragma once

#include <cstddef>
#include <string>

// The process-wide User-Agent text, empty at start; each session opened afterwards sends it.
// Thread contract: both calls take an internal mutex and may come from any thread.
void SetProcessUserAgentText(const std::string& strText);
std::string GetProcessUserAgentText();

// The longest User-Agent text in bytes that a request header line carries.
constexpr size_t kMaxUserAgentBytes = 8192;
// Whether a text fits a request header line as a User-Agent: at most kMaxUserAgentBytes bytes
// and no control character (a byte below 0x20, or 0x7F). No state.
bool UserAgentFitsHeader(const std::string& strText);
