#pragma once

#include <cstdint>

// Thrown by value inside the URL parser, which catches it itself; carries the refusal code.
class CURLError
{
public:
    explicit CURLError(std::int32_t nCode) : m_nCode(nCode) {}

    std::int32_t m_nCode;
};
