#pragma once

#include <cstdint>

// The messages the document posts to its views and watchers, all without parameters. The Qt view
// posts a QEvent whose type is the number.
constexpr uint32_t WM_USER_BASE = 0x400;
// A new URL outcome, or the document's state changed: re-read everything.
constexpr uint32_t WM_URL_RESULT = WM_USER_BASE + 1; // 1025
// The ping text changed: re-read it.
constexpr uint32_t WM_PING_RESULT = WM_USER_BASE + 2; // 1026
// To the document's watchers only: the watch state changed, re-read it.
constexpr uint32_t WM_WATCH_STATE = WM_USER_BASE + 3; // 1027
