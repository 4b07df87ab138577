#include "history/HistorySettings.h"
#include "tests/core/DocumentFixture.h"

namespace
{

// The lines of one section, from its header to the next header or the end.
std::string Section(const std::string& strFile, const std::string& strName)
{
    const std::string strHeader = "[" + strName + "]\n";
    const size_t nStart = strFile.find(strHeader);
    if (nStart == std::string::npos)
        return std::string();
    const size_t nNext = strFile.find("\n[", nStart + strHeader.size());
    return strFile.substr(nStart,
                          nNext == std::string::npos ? std::string::npos : nNext + 1 - nStart);
}

std::string WithoutSection(const std::string& strFile, const std::string& strName)
{
    std::string strOut = strFile;
    const std::string strSection = Section(strFile, strName);
    const size_t nAt = strOut.find(strSection);
    if (!strSection.empty() && nAt != std::string::npos)
        strOut.erase(nAt, strSection.size());
    return strOut;
}

} // namespace

using HistorySettingsTest = DocumentFixture;

TEST_F(HistorySettingsTest, DefaultsAreSavedInAGroupOfTheirOwn)
{
    {
        CHistorySettingsGroup history;
        CVantorelDoc doc(nullptr, nullptr, nullptr, {&history});
        const CHistorySettings settings = history.Get();
        EXPECT_EQ(settings.m_nDays, 90);
        EXPECT_EQ(settings.m_nSizeMiB, 256);
        EXPECT_EQ(settings.m_nCertWarningDays, 14);
        doc.OnCloseDocument();
    }
    const std::string strFile = ReadWholeFile(SettingsFile());
    EXPECT_EQ(Section(strFile, "History"),
              "[History]\nCertificateWarningDays=14\nKeepDays=90\nSizeLimitMiB=256\n");
    const std::string strConfig = Section(strFile, "Config");
    ASSERT_FALSE(strConfig.empty());
    for (const char* pszName : {"KeepDays", "SizeLimitMiB", "CertificateWarningDays"})
        EXPECT_EQ(strConfig.find(pszName), std::string::npos) << pszName;
}

struct CStored
{
    const char* pszDays;
    const char* pszSize;
    const char* pszWarning;
    CHistorySettings expected;
};

class HistorySettingsLoadTest : public DocumentFixture,
                                public ::testing::WithParamInterface<CStored>
{
};

TEST_P(HistorySettingsLoadTest, StoredValuesLoadAndValuesOutOfRangeLoadTheirDefaults)
{
    std::filesystem::create_directories(m_folder.File("config/Quorvex"));
    WriteWholeFile(SettingsFile(), std::string("[Config]\nStartPingFlag=0\n[History]\nKeepDays=") +
                                       GetParam().pszDays + "\nSizeLimitMiB=" + GetParam().pszSize +
                                       "\nCertificateWarningDays=" + GetParam().pszWarning + "\n");
    CHistorySettingsGroup history;
    CVantorelDoc doc(nullptr, nullptr, nullptr, {&history});
    const CHistorySettings settings = history.Get();
    EXPECT_EQ(settings.m_nDays, GetParam().expected.m_nDays);
    EXPECT_EQ(settings.m_nSizeMiB, GetParam().expected.m_nSizeMiB);
    EXPECT_EQ(settings.m_nCertWarningDays, GetParam().expected.m_nCertWarningDays);
}

INSTANTIATE_TEST_SUITE_P(Values, HistorySettingsLoadTest,
                         ::testing::Values(CStored{"7", "16", "30", {7, 16, 30}},
                                           CStored{"1", "1", "0", {1, 1, 0}},
                                           CStored{"0", "0", "-1", {90, 256, 14}},
                                           CStored{"-5", "2000000", "4000", {90, 256, 14}},
                                           CStored{"abc", "", "x1", {90, 256, 14}}));

TEST_F(HistorySettingsTest, ChangedValuesSurviveARestart)
{
    {
        CHistorySettingsGroup history;
        CVantorelDoc doc(nullptr, nullptr, nullptr, {&history});
        history.Set(CHistorySettings{30, 64, 21});
        doc.OnCloseDocument();
    }
    CHistorySettingsGroup history;
    CVantorelDoc doc(nullptr, nullptr, nullptr, {&history});
    const CHistorySettings settings = history.Get();
    EXPECT_EQ(settings.m_nDays, 30);
    EXPECT_EQ(settings.m_nSizeMiB, 64);
    EXPECT_EQ(settings.m_nCertWarningDays, 21);
}

TEST_F(HistorySettingsTest, ConfigIsSavedByteForByteAsWithoutTheHistoryGroup)
{
    // Values of every kind in [Config], including texts that need quoting.
    WriteSettings({{"URL", "\"http://example.test/a,b\""},
                   {"UserName", "someone"},
                   {"URLPingInterval", "45"},
                   {"StartPingFlag", "0"},
                   {"LogErrorFlag", "1"},
                   {"UserAgent", "\"Agent, with comma\""}});
    {
        CHistorySettingsGroup history;
        CVantorelDoc doc(nullptr, nullptr, nullptr, {&history});
        doc.OnCloseDocument();
    }
    const std::string strWith = ReadWholeFile(SettingsFile());
    ASSERT_FALSE(Section(strWith, "History").empty());

    // The same settings with the group taken out, loaded and saved again.
    WriteWholeFile(SettingsFile(), WithoutSection(strWith, "History"));
    {
        CHistorySettingsGroup history;
        CVantorelDoc doc(nullptr, nullptr, nullptr, {&history});
        doc.OnCloseDocument();
    }
    const std::string strAgain = ReadWholeFile(SettingsFile());
    EXPECT_EQ(Section(strAgain, "Config"), Section(strWith, "Config"));
    EXPECT_EQ(strAgain, strWith);

    // And with other history values the [Config] lines do not move either.
    WriteWholeFile(SettingsFile(),
                   WithoutSection(strWith, "History") +
                       "[History]\nKeepDays=5\nSizeLimitMiB=8\nCertificateWarningDays=3\n");
    {
        CHistorySettingsGroup history;
        CVantorelDoc doc(nullptr, nullptr, nullptr, {&history});
        doc.OnCloseDocument();
    }
    const std::string strOther = ReadWholeFile(SettingsFile());
    EXPECT_EQ(Section(strOther, "Config"), Section(strWith, "Config"));
    EXPECT_EQ(Section(strOther, "History"),
              "[History]\nCertificateWarningDays=3\nKeepDays=5\nSizeLimitMiB=8\n");
}
