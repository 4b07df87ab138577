#pragma once

#include <cstdint>
#include <exception>

// A failure of the internet layer, carrying its internet error number.
class CInternetException : public std::exception
{
public:
    explicit CInternetException(uint32_t dwError) : m_dwError(dwError) {}
    const char* what() const noexcept override { return "internet error"; }

    uint32_t m_dwError;
};
