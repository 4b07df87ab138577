#pragma once

#include "core/StateChange.h"
#include "probe/UrlOutcome.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// Follows the watched address's state through its outcomes and says when it changes: down on
// going from up to down, or on the first outcome after start or Restart when that is down; up
// on going from down to up, never on the first outcome. Up is the outcome's IsUp.
// Thread contract: m_lock (taken alone, never across a call out) guards the state; Feed runs
// on the URL worker, Restart and Generation on the user-interface thread.
class CStateChangeTracker
{
public:
    // The change that this outcome makes, if any.
    std::optional<CStateChange> Feed(const CUrlOutcome& outcome);
    // Forgets the state: the next outcome is taken as the first. Changes taken before carry an
    // older generation.
    void Restart();
    uint64_t Generation();

    // The host of an outcome's URL, as the notifications name it; the URL when it does not parse.
    static std::string HostOf(const std::string& strUrl);

private:
    enum class State
    {
        Unknown,
        Up,
        Down
    };

    std::mutex m_lock;
    State m_state = State::Unknown;
    int64_t m_nDownSinceMs = 0;
    uint64_t m_nGeneration = 0;
};
