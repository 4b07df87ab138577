#pragma once

#include <cstdint>

// One record that the supervisor writes to the test: what happened, a value, and when
// (CLOCK_MONOTONIC, the clock of std::chrono::steady_clock).
struct SupervisorReport
{
    int32_t nType;
    int32_t nValue;
    int64_t nNs;
};

// The command runs; value: its pid.
constexpr int32_t kSupervisorStarted = 'P';
// The command could not be started; value: errno.
constexpr int32_t kSupervisorFailed = 'F';
// A signal went to the command; value: the signal, time: when it was sent.
constexpr int32_t kSupervisorSignalled = 'K';
// The command ended; value: its wait status, time: when it was reaped.
constexpr int32_t kSupervisorExited = 'X';
// Every descendant has ended; the supervisor exits next.
constexpr int32_t kSupervisorDone = 'D';
