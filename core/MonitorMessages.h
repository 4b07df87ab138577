#pragma once

#include <cstdint>

// The two messages the document posts to its views, both without parameters. The Qt view posts
// a QEvent whose type is the number.
constexpr uint32_t WM_USER_BASE = 0x400;
// A new URL outcome, or the document's state changed: re-read everything.
constexpr uint32_t WM_URL_RESULT = WM_USER_BASE + 1; // 1025
// The ping text changed: re-read it.
constexpr uint32_t WM_PING_RESULT = WM_USER_BASE + 2; // 1026
