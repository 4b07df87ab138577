#pragma once

#include "core/SettingsTable.h"

#include <string>

// The [Export] group of the settings: where the metrics textfile goes (empty: no export) and
// the instance_name label (empty: the machine's host name). A plain value whose defaults are
// its table's.
struct CExportSettings
{
    // Each value at its table's default.
    CExportSettings();

    std::string m_strTextfilePath;
    std::string m_strInstanceName;
};

// The [Export] group's rows. Constant.
const CSettingsTable<CExportSettings>& ExportSettingsTable();

// The [Export] group as the document loads and saves it: whoever constructs the document hands
// it over (CVantorelDoc's feature groups). A group left empty is written only into a file that
// already holds it, so that the file of a user who never set it stays as it was.
// Thread contract: the document's thread only.
class CExportSettingsGroup final : public CTableGroup<CExportSettings>
{
public:
    CExportSettingsGroup() : CTableGroup(ExportSettingsTable()) {}

    void SaveGroup(CProfileStore& store) const override;
};
