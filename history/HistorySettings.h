#pragma once

#include "core/SettingsTable.h"

#include <cstdint>

// The [History] group of the settings: how long and how much history is kept, and how many
// days before a certificate's end the history window warns. A plain value whose defaults are
// its table's.
struct CHistorySettings
{
    // Each value at its table's default.
    CHistorySettings();
    CHistorySettings(int32_t nDays, int32_t nSizeMiB, int32_t nCertWarningDays)
        : m_nDays(nDays), m_nSizeMiB(nSizeMiB), m_nCertWarningDays(nCertWarningDays)
    {
    }

    int32_t m_nDays;
    int32_t m_nSizeMiB;
    int32_t m_nCertWarningDays;
};

// The [History] group's rows; a stored value out of range loads as the default. Constant.
const CSettingsTable<CHistorySettings>& HistorySettingsTable();

// The [History] group as the document loads and saves it: whoever constructs the document
// hands it over (CVantorelDoc's feature groups), and reads the loaded value from it.
// Thread contract: the document's thread only.
class CHistorySettingsGroup final : public CTableGroup<CHistorySettings>
{
public:
    CHistorySettingsGroup() : CTableGroup(HistorySettingsTable()) {}
};
