#pragma once

#include <string>

// The process-wide User-Agent text, empty at start; each session opened afterwards sends it.
// Thread contract: both calls take an internal mutex and may come from any thread.
void SetProcessUserAgentText(const std::string& strText);
std::string GetProcessUserAgentText();
