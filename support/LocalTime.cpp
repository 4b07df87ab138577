#include "support/LocalTime.h"

std::string LocalTimeOfDay(std::time_t nSeconds)
{
    std::tm parts{};
    char szTime[16] = "";
    if (!localtime_r(&nSeconds, &parts) ||
        !std::strftime(szTime, sizeof szTime, "%H:%M:%S", &parts))
        return std::string();
    return szTime;
}
