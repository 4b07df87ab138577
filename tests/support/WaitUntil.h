#pragma once

#include <chrono>
#include <thread>

// Polls fnDone every few milliseconds until it holds or the bound passes; tests never wait
// without a bound. True once fnDone held.
template <typename Predicate>
bool WaitUntil(Predicate fnDone, std::chrono::milliseconds bound = std::chrono::seconds(15))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!fnDone())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
