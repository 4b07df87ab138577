#pragma once

#include "core/VantorelDoc.h"
#include "icmp/IcmpMonitor.h"
#include "platform/ProfileStore.h"
#include "platform/Protection.h"
#include "probe/Base64.h"
#include "probe/UrlMonitor.h"
#include "tests/core/TempFolder.h"

#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

// Every test gets its own settings folder (XDG_CONFIG_HOME) and runs in its own working
// folder, where the document writes "vantorel.log".
class DocumentFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        char szCwd[4096] = "";
        ASSERT_NE(::getcwd(szCwd, sizeof szCwd), nullptr);
        m_strOldCwd = szCwd;
        ASSERT_EQ(::chdir(m_folder.Path().c_str()), 0);
        ::setenv("XDG_CONFIG_HOME", m_folder.File("config").c_str(), 1);
    }
    void TearDown() override
    {
        if (!m_strOldCwd.empty())
        {
            EXPECT_EQ(::chdir(m_strOldCwd.c_str()), 0);
        }
        ::unsetenv("XDG_CONFIG_HOME");
    }

    std::string SettingsFile() const { return m_folder.File("config/Quorvex/Vantorel.conf"); }
    std::string KeyFile() const { return m_folder.File("config/Quorvex/Vantorel.key"); }
    // The raw value in [Config], nullopt when there is none.
    std::optional<std::string> FileValue(const char* pszName) const
    {
        CProfileStore store(SettingsFile(), "Config");
        if (!store.HasValue(pszName))
            return std::nullopt;
        return store.GetString(pszName, "");
    }
    // What a stored value opens to with the key file beside the settings.
    std::string Opened(const std::string& strStored) const
    {
        std::string strPassword;
        const CProtection protection(KeyFile());
        if (protection.Open(strStored, strPassword) == CProtection::OPEN_NOT_PROTECTED)
            return DecodeBase64(strStored);
        return strPassword;
    }
    std::string LogText() const { return ReadWholeFile(m_folder.File("vantorel.log")); }

    // Writes a settings file by hand: "[Config]" and one "name=value" line each.
    void WriteSettings(const std::vector<std::pair<std::string, std::string>>& values)
    {
        std::filesystem::create_directories(m_folder.File("config/Quorvex"));
        // A comment of a new length each time: QSettings rereads a file only when its size or
        // time stamp changed, and two writes may fall in the same millisecond.
        std::string strContent = ";" + std::string(++m_nWrites, '-') + "\n[Config]\n";
        for (const auto& [strName, strValue] : values)
            strContent += strName + "=" + strValue + "\n";
        WriteWholeFile(SettingsFile(), strContent);
    }

    // What the view's Send does: stop pinging, hand over the target with the mark, resume and
    // wake the URL monitor.
    static void Send(CVantorelDoc& doc, const std::string& strUrl,
                     const std::string& strUserName = "", const std::string& strPassword = "")
    {
        doc.StopPinging();
        doc.SetTarget(strUrl, strUserName, strPassword, 1);
        doc.GetUrlMonitor()->Resume();
        doc.GetUrlMonitor()->WakeUp();
    }

    static std::vector<std::string> Lines(const std::string& strText)
    {
        std::vector<std::string> lines;
        size_t nStart = 0;
        for (size_t nEnd; (nEnd = strText.find('\n', nStart)) != std::string::npos;
             nStart = nEnd + 1)
            lines.push_back(strText.substr(nStart, nEnd + 1 - nStart));
        if (nStart < strText.size())
            lines.push_back(strText.substr(nStart));
        return lines;
    }

    CTempFolder m_folder;
    std::string m_strOldCwd;
    size_t m_nWrites = 0;
};
