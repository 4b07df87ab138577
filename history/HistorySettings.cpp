#include "history/HistorySettings.h"

CHistorySettings::CHistorySettings()
{
    HistorySettingsTable().SetDefaults(*this);
}

const CSettingsTable<CHistorySettings>& HistorySettingsTable()
{
    using History = CHistorySettings;
    static const CSetting<History> s_rows[] = {
        // key, kind, default, min, max, out of range, field
        Number("KeepDays", SETTING_INT, 90, 1, 36500, RANGE_DEFAULT, &History::m_nDays),
        Number("SizeLimitMiB", SETTING_INT, 256, 1, 1 << 20, RANGE_DEFAULT, &History::m_nSizeMiB),
        Number("CertificateWarningDays", SETTING_INT, 14, 0, 3650, RANGE_DEFAULT,
               &History::m_nCertWarningDays),
    };
    static const CSettingsTable<CHistorySettings> s_table{"History", s_rows};
    return s_table;
}
