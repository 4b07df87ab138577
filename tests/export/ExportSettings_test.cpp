#include "export/ExportSettings.h"
#include "tests/core/DocumentFixture.h"

#include <string>

using ExportSettingsTest = DocumentFixture;

TEST_F(ExportSettingsTest, AnEmptyGroupLeavesTheFileAsItWas)
{
    WriteSettings({{"URL", "http://example.test/"}, {"StartPingFlag", "0"}});
    {
        CVantorelDoc doc(nullptr, nullptr, nullptr, {});
        doc.OnCloseDocument();
    }
    const std::string strWithout = ReadWholeFile(SettingsFile());
    {
        CExportSettingsGroup exportGroup;
        CVantorelDoc doc(nullptr, nullptr, nullptr, {&exportGroup});
        EXPECT_EQ(exportGroup.Get().m_strTextfilePath, "");
        EXPECT_EQ(exportGroup.Get().m_strInstanceName, "");
        doc.OnCloseDocument();
    }
    EXPECT_EQ(ReadWholeFile(SettingsFile()), strWithout);
}

TEST_F(ExportSettingsTest, ValuesAreSavedInTheirOwnGroupAndLoadAgain)
{
    WriteSettings({{"StartPingFlag", "0"}});
    {
        CExportSettingsGroup exportGroup;
        CVantorelDoc doc(nullptr, nullptr, nullptr, {&exportGroup});
        CExportSettings settings;
        settings.m_strTextfilePath = "/var/lib/prometheus/node-exporter/vantorel.prom";
        settings.m_strInstanceName = "desk, 2";
        exportGroup.Set(settings);
        doc.OnCloseDocument();
    }
    const std::string strFile = ReadWholeFile(SettingsFile());
    const size_t nGroup = strFile.find("[Export]\n");
    ASSERT_NE(nGroup, std::string::npos) << strFile;
    EXPECT_NE(
        strFile.find("TextfilePath=/var/lib/prometheus/node-exporter/vantorel.prom\n", nGroup),
        std::string::npos)
        << strFile;
    EXPECT_EQ(strFile.find("TextfilePath"), strFile.find("TextfilePath", nGroup)) << strFile;
    {
        CExportSettingsGroup exportGroup;
        CVantorelDoc doc(nullptr, nullptr, nullptr, {&exportGroup});
        EXPECT_EQ(exportGroup.Get().m_strTextfilePath,
                  "/var/lib/prometheus/node-exporter/vantorel.prom");
        EXPECT_EQ(exportGroup.Get().m_strInstanceName, "desk, 2");
        // Emptied again: the file keeps the group, now empty.
        exportGroup.Set(CExportSettings());
        doc.OnCloseDocument();
    }
    CExportSettingsGroup exportGroup;
    CVantorelDoc doc(nullptr, nullptr, nullptr, {&exportGroup});
    EXPECT_EQ(exportGroup.Get().m_strTextfilePath, "");
    EXPECT_EQ(exportGroup.Get().m_strInstanceName, "");
}
