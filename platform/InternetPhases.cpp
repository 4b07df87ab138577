#include "platform/InternetPhases.h"

#include <algorithm>

CInternetPhases SplitInternetTimes(const CInternetTimes& times)
{
    const int64_t nEnd = std::max(
        {times.nLookup, times.nConnect, times.nTls, times.nFirstByte, times.nTotal, int64_t{0}});
    CInternetPhases phases;
    struct CStep
    {
        int64_t* pPhase;
        int64_t nMark;
        bool bTaken;
    };
    const bool bFresh = !times.bReused;
    const CStep steps[] = {
        {&phases.nLookup, times.nLookup, bFresh},
        {&phases.nConnect, times.nConnect, bFresh},
        {&phases.nTls, times.nTls, bFresh && times.bSecure},
        {&phases.nFirstByte, times.nFirstByte, true},
        {&phases.nTransfer, nEnd, true},
    };
    int64_t nPrevious = 0;
    for (const CStep& step : steps)
    {
        if (!step.bTaken)
            continue;
        const int64_t nMark = step.nMark > 0 ? std::max(nPrevious, step.nMark) : nEnd;
        *step.pPhase = nMark - nPrevious;
        nPrevious = nMark;
        if (nPrevious == nEnd)
            break;
    }
    return phases;
}
