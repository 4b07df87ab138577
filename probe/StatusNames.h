#pragma once

#include <cstdint>

// Names of HTTP statuses and internet error numbers. No state: callable from any thread.

// The constant name of nCode, or "Error Not Found" for any code outside the table (0 and
// negative values passed as unsigned included). The text lives as long as the program.
const char* GetStatusName(std::uint32_t nCode);
// The same name, or null for a code outside the table.
const char* FindStatusName(std::uint32_t nCode);
