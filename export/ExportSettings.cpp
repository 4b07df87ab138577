#include "export/ExportSettings.h"

#include "platform/ProfileStore.h"

CExportSettings::CExportSettings()
{
    ExportSettingsTable().SetDefaults(*this);
}

const CSettingsTable<CExportSettings>& ExportSettingsTable()
{
    using Export = CExportSettings;
    static const CSetting<Export> s_rows[] = {
        // key, default, field
        Text("TextfilePath", "", &Export::m_strTextfilePath),
        Text("InstanceName", "", &Export::m_strInstanceName),
    };
    static const CSettingsTable<CExportSettings> s_table{"Export", s_rows};
    return s_table;
}

void CExportSettingsGroup::SaveGroup(CProfileStore& store) const
{
    const CExportSettings& values = Get();
    if (values.m_strTextfilePath.empty() && values.m_strInstanceName.empty())
    {
        SelectGroup(store, ExportSettingsTable().pszGroup);
        bool bHeld = false;
        for (const CSetting<CExportSettings>& row : ExportSettingsTable().rows)
            bHeld = bHeld || store.HasValue(row.rule.pszKey);
        if (!bHeld)
            return;
    }
    CTableGroup::SaveGroup(store);
}
