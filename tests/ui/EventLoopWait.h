#pragma once

#include <chrono>
#include <functional>

#include <QCoreApplication>

#include "tests/support/WaitUntil.h"

// Runs the event loop until fnDone holds or nTimeoutMs pass; true once it held.
inline bool PumpUntil(const std::function<bool()>& fnDone, int nTimeoutMs = 10000)
{
    return WaitUntil(
        [&]
        {
            if (fnDone())
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return false;
        },
        std::chrono::milliseconds(nTimeoutMs));
}
