#pragma once

#include "core/SettingsTable.h"
#include "probe/ProxySettings.h"
#include "probe/SessionParameters.h"

#include <cstdint>

// The [Config] group, the document's own: its rows live in three tables, by where each value
// lives: the document (CVantorelDoc's table, a member of the document), the URL monitor's
// connection settings and its proxy settings. The saved passwords ("Password",
// "ProxyPassword") are no rows: the document reads and writes them with their protection.
// Thread contract: constant tables; see core/SettingsTable.h.

inline constexpr const char* kConfigGroup = "Config";
// Periods are handed over in milliseconds as 32-bit counts.
inline constexpr int32_t kMaxIntervalSeconds = 2147483;

// Time-outs and back-off (any 32-bit number; none of their own: the internet layer's values
// stay until a value is stored), the two retry counts capped to 1..MAX_RETRIES.
const CSettingsTable<CSessionParameters>& SessionSettingsTable();
// The proxy's switch, address, user name and password switch; off and empty by default.
const CSettingsTable<CProxySettings>& ProxySettingsTable();
