#include "core/VantorelDoc.h"

#include "core/SettingsTable.h"
#include "platform/ProfileStore.h"
#include "probe/Base64.h"
#include "probe/HttpResult.h"
#include "probe/UrlMonitor.h"
#include "tests/core/DocumentFakes.h"
#include "tests/core/DocumentFixture.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>

namespace
{

class VantorelDocSettingsTest : public DocumentFixture
{
protected:
    mode_t Mode(const std::string& strPath)
    {
        struct stat info = {};
        EXPECT_EQ(::lstat(strPath.c_str(), &info), 0) << strPath;
        return info.st_mode & 0777;
    }
    // Keeps both passwords (the address's and the proxy's) at the next close.
    static void KeepPasswords(CVantorelDoc& doc, const std::string& strUrl,
                              const std::string& strPassword, const std::string& strProxyPassword)
    {
        doc.SetOptions(0, 1, 60, 60, 0, 0, 1);
        doc.SetTarget(strUrl, "someone", strPassword, 0);
        CProxySettings proxy;
        proxy.m_strProxy = "127.0.0.1:3128";
        proxy.m_strProxyUserName = "proxy-user";
        proxy.m_strProxyPassword = strProxyPassword;
        proxy.m_bSaveProxyPassword = 1;
        doc.GetUrlMonitor()->SetProxySettings(proxy);
    }
    // The address's password and the proxy's, as the document holds them.
    static std::pair<std::string, std::string> LoadedPasswords(CVantorelDoc& doc)
    {
        std::string strUrl, strUser, strPassword;
        doc.GetTarget(strUrl, strUser, strPassword);
        CProxySettings proxy;
        doc.GetUrlMonitor()->GetProxySettings(proxy);
        return {strPassword, proxy.m_strProxyPassword};
    }
    // Settings that keep the URL monitor from fetching at start-up.
    static constexpr std::pair<const char*, const char*> kNoStartPing = {"StartPingFlag", "0"};
};

TEST_F(VantorelDocSettingsTest, EmptyStoreStartsWithDefaultsAndWritesEveryValueButPasswords)
{
    {
        CVantorelDoc doc;
        int32_t bStartMinimized, bStartPing, nUrl, nIcmp, bLogSuccess, bLogError, bSave;
        doc.GetOptions(bStartMinimized, bStartPing, nUrl, nIcmp, bLogSuccess, bLogError, bSave);
        EXPECT_EQ(std::vector<int32_t>(
                      {bStartMinimized, bStartPing, nUrl, nIcmp, bLogSuccess, bLogError, bSave}),
                  std::vector<int32_t>({0, 1, 60, 60, 0, 0, 0}));
        EXPECT_EQ(std::vector<int32_t>({doc.IsSoundAlertOnSuccess(), doc.IsSoundAlertOnError(),
                                        doc.IsFullAlertOnSuccess(), doc.IsFullAlertOnError(),
                                        doc.IsDisabled(), doc.IsStartMinimized()}),
                  std::vector<int32_t>({0, 1, 0, 1, 0, 0}));
        std::string strUrl = "x", strUser = "x", strPassword = "x";
        doc.GetTarget(strUrl, strUser, strPassword);
        EXPECT_EQ(strUrl + strUser + strPassword, "");
        std::string strAgent, strCustom;
        int32_t nKind = -1;
        doc.GetUserAgent(strAgent, strCustom, nKind);
        EXPECT_EQ(strAgent, "Vantorel 1.0");
        EXPECT_EQ(strCustom, "");
        EXPECT_EQ(nKind, UA_PRODUCT);
        EXPECT_EQ(doc.GetSuccessCount(), 0);
        EXPECT_EQ(doc.OnNewDocument(), 1);
        doc.Serialize(true);
        doc.Serialize(false);
        doc.OnCloseDocument();
        EXPECT_EQ(doc.GetUrlMonitor(), nullptr);
        EXPECT_EQ(doc.GetIcmpMonitor(), nullptr);
    }
    EXPECT_EQ(Mode(SettingsFile()), 0600u);

    CProfileStore store(SettingsFile(), "Config");
    const std::pair<const char*, const char*> expected[] = {
        {"UserAgent", "Vantorel 1.0"},
        {"CustomString", ""},
        {"UserAgentID", "0"},
        {"ProxyFlag", "0"},
        {"Proxy", ""},
        {"ProxyUserName", ""},
        {"ProxySavePasswordFlag", "0"},
        {"URLPingInterval", "60"},
        {"ICMPPingInterval", "60"},
        {"URL", ""},
        {"UserName", ""},
        {"SavePassword", "0"},
        {"StartMinimizedFlag", "0"},
        {"StartPingFlag", "1"},
        {"SoundAlertSuccessFlag", "0"},
        {"SoundAlertErrorFlag", "1"},
        {"FullAlertSuccessFlag", "0"},
        {"FullAlertErrorFlag", "1"},
        {"DisabledFlag", "0"},
        {"LogSuccessFlag", "0"},
        {"LogErrorFlag", "0"},
    };
    for (const auto& [pszName, pszValue] : expected)
    {
        EXPECT_TRUE(store.HasValue(pszName)) << pszName;
        EXPECT_EQ(store.GetString(pszName, "missing"), pszValue) << pszName;
    }
    for (const char* pszName : {"ConnectRetries", "FileGetRetries", "DataSendTimeout",
                                "DataReceiveTimeout", "ConnectTimeout", "ConnectBackoff"})
        EXPECT_TRUE(store.HasValue(pszName)) << pszName;
    EXPECT_FALSE(store.HasValue("Password"));
    EXPECT_FALSE(store.HasValue("ProxyPassword"));
}

TEST_F(VantorelDocSettingsTest, StoredIntervalsLoadByTheAtolRuleAndTheRange)
{
    struct Case
    {
        const char* pszStored;
        int32_t nLoaded;
    } cases[] = {{"abc", 0}, {"", 60},        {"15", 15},           {" 7x", 7},
                 {"-5", 60}, {"2147484", 60}, {"2147483", 2147483}, {"99999999999999999999", 60}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.pszStored);
        WriteSettings({kNoStartPing,
                       {"URLPingInterval", test.pszStored},
                       {"ICMPPingInterval", test.pszStored}});
        CVantorelDoc doc;
        int32_t bStartMinimized, bStartPing, nUrl = -1, nIcmp = -1, bLogSuccess, bLogError, bSave;
        doc.GetOptions(bStartMinimized, bStartPing, nUrl, nIcmp, bLogSuccess, bLogError, bSave);
        EXPECT_EQ(nUrl, test.nLoaded);
        EXPECT_EQ(nIcmp, test.nLoaded);
        EXPECT_EQ(doc.GetUrlInterval(), test.nLoaded);
    }
}

TEST_F(VantorelDocSettingsTest, SessionValuesLoadIntoTheMonitorWithTheRetryMinimum)
{
    CSessionParameters defaults;
    {
        CVantorelDoc doc;
        doc.GetUrlMonitor()->GetSessionParameters(defaults);
    }
    WriteSettings({kNoStartPing,
                   {"ConnectRetries", "0"},
                   {"FileGetRetries", "-5"},
                   {"ConnectTimeout", "2500"},
                   {"DataSendTimeout", "1500x"},
                   {"DataReceiveTimeout", "abc"},
                   {"ConnectBackoff", ""}});
    {
        CVantorelDoc doc;
        CSessionParameters params;
        doc.GetUrlMonitor()->GetSessionParameters(params);
        EXPECT_EQ(params.m_nConnectRetries, 1);
        EXPECT_EQ(params.m_nFileGetRetries, 1);
        EXPECT_EQ(params.m_nConnectTimeout, 2500);
        EXPECT_EQ(params.m_nDataSendTimeout, 1500);
        EXPECT_EQ(params.m_nDataReceiveTimeout, 0);
        EXPECT_EQ(params.m_nConnectBackoff, defaults.m_nConnectBackoff);
        doc.OnCloseDocument();
    }
    CProfileStore store(SettingsFile(), "Config");
    EXPECT_EQ(store.GetString("ConnectRetries", ""), "1");
    EXPECT_EQ(store.GetString("FileGetRetries", ""), "1");
    EXPECT_EQ(store.GetString("ConnectTimeout", ""), "2500");
    EXPECT_EQ(store.GetString("DataSendTimeout", ""), "1500");
    EXPECT_EQ(store.GetString("DataReceiveTimeout", ""), "0");
}

TEST_F(VantorelDocSettingsTest, RetryCountsAreCappedWhereLoadedOrEnteredWithoutACycle)
{
    // No address and no start-up ping: no cycle runs, so only the load and the setter decide.
    struct Case
    {
        const char* pszStored;
        int32_t nShown;
    } cases[] = {{"500", 100}, {"101", 100}, {"100", 100}, {"2147483647", 100},
                 {"7", 7},     {"1", 1},     {"0", 1},     {"-5", 1}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.pszStored);
        WriteSettings(
            {kNoStartPing, {"ConnectRetries", test.pszStored}, {"FileGetRetries", test.pszStored}});
        {
            CVantorelDoc doc;
            CSessionParameters params;
            doc.GetUrlMonitor()->GetSessionParameters(params);
            EXPECT_EQ(params.m_nConnectRetries, test.nShown);
            EXPECT_EQ(params.m_nFileGetRetries, test.nShown);
            doc.OnCloseDocument();
        }
        CProfileStore store(SettingsFile(), "Config");
        EXPECT_EQ(store.GetString("ConnectRetries", ""), std::to_string(test.nShown));
        EXPECT_EQ(store.GetString("FileGetRetries", ""), std::to_string(test.nShown));
    }

    // Entered (the Network Config dialog hands its values to the monitor).
    {
        CVantorelDoc doc;
        CSessionParameters params;
        doc.GetUrlMonitor()->GetSessionParameters(params);
        params.m_nConnectRetries = 500;
        params.m_nFileGetRetries = 250;
        doc.GetUrlMonitor()->SetSessionParameters(params);
        doc.GetUrlMonitor()->GetSessionParameters(params);
        EXPECT_EQ(params.m_nConnectRetries, 100);
        EXPECT_EQ(params.m_nFileGetRetries, 100);
        doc.OnCloseDocument();
    }
    CProfileStore store(SettingsFile(), "Config");
    EXPECT_EQ(store.GetString("ConnectRetries", ""), "100");
    EXPECT_EQ(store.GetString("FileGetRetries", ""), "100");
}

TEST_F(VantorelDocSettingsTest, UserAgentThatFitsNoHeaderLineLoadsAsTheDefaultWithOneLine)
{
    struct Case
    {
        const char* pszName;
        std::string strStored;
        bool bRefused;
    } cases[] = {
        {"8192 bytes", std::string(8192, 'a'), false},
        {"printable", "Probe/2.0 (X11, Linux) \"q\"", false},
        {"8193 bytes", std::string(8193, 'a'), true},
        {"2 MiB", std::string(2 << 20, 'a'), true},
        {"a line end and a header", "Probe/2.0\r\nX-Injected: 1", true},
        {"a control character", "Probe\x01", true},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.pszName);
        std::filesystem::remove_all(m_folder.File("config"));
        {
            CProfileStore store(SettingsFile(), "Config");
            store.WriteInt("StartPingFlag", 0);
            store.WriteString("UserAgent", test.strStored);
            store.WriteString("CustomString", test.strStored);
            store.WriteInt("UserAgentID", UA_CUSTOM);
            ASSERT_TRUE(store.Sync());
        }
        testing::internal::CaptureStderr();
        std::string strText, strCustom;
        int32_t nKind = -1;
        {
            CVantorelDoc doc;
            doc.GetUserAgent(strText, strCustom, nKind);
            doc.OnCloseDocument();
        }
        const std::string strErr = testing::internal::GetCapturedStderr();
        CProfileStore store(SettingsFile(), "Config");
        if (!test.bRefused)
        {
            EXPECT_EQ(strText, test.strStored);
            EXPECT_EQ(strCustom, test.strStored);
            EXPECT_EQ(nKind, UA_CUSTOM);
            EXPECT_EQ(strErr, "");
            EXPECT_EQ(store.GetString("UserAgent", ""), test.strStored);
            continue;
        }
        EXPECT_EQ(strText, "Vantorel 1.0");
        EXPECT_EQ(strCustom, "");
        EXPECT_EQ(nKind, UA_PRODUCT);
        // One line for each of the two texts, each naming its key and the file, neither
        // repeating the text.
        const std::vector<std::string> lines = Lines(strErr);
        ASSERT_EQ(lines.size(), 2u) << strErr.substr(0, 1000);
        EXPECT_EQ(lines[0].find("vantorel: the UserAgent in [Config] of " + SettingsFile()), 0u)
            << lines[0];
        EXPECT_EQ(lines[1].find("vantorel: the CustomString in [Config] of " + SettingsFile()), 0u)
            << lines[1];
        for (const std::string& strLine : lines)
            EXPECT_LT(strLine.size(), 300u);
        EXPECT_EQ(store.GetString("UserAgent", ""), "Vantorel 1.0");
        EXPECT_EQ(store.GetString("CustomString", "x"), "");
        EXPECT_EQ(store.GetString("UserAgentID", ""), "0");
    }
}

// A feature's group of one number, as a feature declares it.
struct CProbeGroupValues
{
    int32_t m_nCount = 0;
};
const CSettingsTable<CProbeGroupValues>& ProbeGroupTable()
{
    static const CSetting<CProbeGroupValues> s_rows[] = {
        Number("Count", SETTING_INT, 5, 0, 9, RANGE_DEFAULT, &CProbeGroupValues::m_nCount)};
    static const CSettingsTable<CProbeGroupValues> s_table{"Probe", s_rows};
    return s_table;
}

TEST_F(VantorelDocSettingsTest, OneSaveOpensAndReplacesTheFileOnceWithEveryGroup)
{
    WriteSettings({kNoStartPing, {"URLPingInterval", "45"}});
    {
        std::ofstream out(SettingsFile(), std::ios::app);
        out << "[Probe]\nCount=12\n";
    }
    CTableGroup<CProbeGroupValues> group(ProbeGroupTable());
    group.Set(CProbeGroupValues{-1});
    CVantorelDoc doc(nullptr, nullptr, nullptr, {&group});
    // Out of range: the row's default.
    EXPECT_EQ(group.Get().m_nCount, 5);
    group.Set(CProbeGroupValues{7});

    const int nNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(nNotify, 0);
    ASSERT_GE(::inotify_add_watch(nNotify, m_folder.File("config/Quorvex").c_str(),
                                  IN_OPEN | IN_MOVED_TO | IN_CREATE),
              0);
    doc.OnCloseDocument();

    int nOpens = 0, nReplaced = 0, nLocks = 0;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t nRead; (nRead = ::read(nNotify, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + nRead;)
        {
            const auto* pEvent = reinterpret_cast<const inotify_event*>(p);
            const std::string strName = pEvent->len ? pEvent->name : "";
            if (strName == "Vantorel.conf")
            {
                nOpens += (pEvent->mask & IN_OPEN) ? 1 : 0;
                nReplaced += (pEvent->mask & IN_MOVED_TO) ? 1 : 0;
            }
            if (strName == "Vantorel.conf.lock" && (pEvent->mask & IN_CREATE))
                ++nLocks;
            p += sizeof(inotify_event) + pEvent->len;
        }
    ::close(nNotify);
    EXPECT_EQ(nOpens, 1);
    EXPECT_EQ(nReplaced, 1);
    EXPECT_EQ(nLocks, 1);

    const std::string strFile = ReadWholeFile(SettingsFile());
    EXPECT_NE(strFile.find("\nURLPingInterval=45\n"), std::string::npos) << strFile;
    EXPECT_NE(strFile.find("[Desktop]\nKeyring=1\n"), std::string::npos) << strFile;
    EXPECT_NE(strFile.find("[Probe]\nCount=7\n"), std::string::npos) << strFile;
}

TEST_F(VantorelDocSettingsTest, SavedPasswordsAreProtectedAndLoadBack)
{
    const std::string strPassword = "top-secret-pw";
    const std::string strProxyPassword = "proxy-secret-pw";
    {
        CVantorelDoc doc;
        KeepPasswords(doc, "http://127.0.0.1/watch", strPassword, strProxyPassword);
        doc.SetOptions(0, 0, 60, 60, 0, 0, 1);
        doc.OnCloseDocument();
    }
    const std::string strFile = ReadWholeFile(SettingsFile());
    for (const std::string& strSecret : {strPassword, strProxyPassword})
    {
        EXPECT_EQ(strFile.find(strSecret), std::string::npos);
        const std::string strPlain = EncodeBase64(strSecret);
        EXPECT_EQ(strFile.find(strPlain.substr(0, strPlain.find('='))), std::string::npos);
    }
    EXPECT_EQ(Mode(SettingsFile()), 0600u);
    EXPECT_EQ(Mode(KeyFile()), 0600u);
    {
        CProfileStore store(SettingsFile(), "Config");
        EXPECT_FALSE(store.GetString("Password", "").empty());
        EXPECT_FALSE(store.GetString("ProxyPassword", "").empty());
    }
    {
        CVantorelDoc doc;
        std::string strUrl, strUser, strLoaded;
        doc.GetTarget(strUrl, strUser, strLoaded);
        EXPECT_EQ(strUser, "someone");
        EXPECT_EQ(strLoaded, strPassword);
        CProxySettings proxy;
        doc.GetUrlMonitor()->GetProxySettings(proxy);
        EXPECT_EQ(proxy.m_strProxyPassword, strProxyPassword);
        EXPECT_EQ(proxy.m_strProxyUserName, "proxy-user");

        // Turning the save flags off removes both values at the next close.
        doc.SetOptions(0, 0, 60, 60, 0, 0, 0);
        proxy.m_bSaveProxyPassword = 0;
        doc.GetUrlMonitor()->SetProxySettings(proxy);
        doc.OnCloseDocument();
    }
    CProfileStore store(SettingsFile(), "Config");
    EXPECT_FALSE(store.HasValue("Password"));
    EXPECT_FALSE(store.HasValue("ProxyPassword"));
    EXPECT_EQ(store.GetString("UserName", ""), "someone");
}

TEST_F(VantorelDocSettingsTest, RefusedKeyFileNeverLeadsToAPasswordInTheClear)
{
    // A key file that others can read is not used; the password is then not written at all.
    std::filesystem::create_directories(m_folder.File("config/Quorvex"));
    WriteWholeFile(KeyFile(), std::string(32, 'k'));
    ::chmod(KeyFile().c_str(), 0644);
    {
        CVantorelDoc doc;
        doc.SetOptions(0, 0, 60, 60, 0, 0, 1);
        doc.SetTarget("http://127.0.0.1/", "someone", "top-secret-pw", 0);
        doc.OnCloseDocument();
    }
    const std::string strFile = ReadWholeFile(SettingsFile());
    EXPECT_EQ(strFile.find("top-secret-pw"), std::string::npos);
    EXPECT_EQ(strFile.find(EncodeBase64("top-secret-pw").substr(0, 16)), std::string::npos);
    CProfileStore store(SettingsFile(), "Config");
    EXPECT_FALSE(store.HasValue("Password"));
    EXPECT_EQ(store.GetString("UserName", ""), "someone");
    EXPECT_EQ(ReadWholeFile(KeyFile()), std::string(32, 'k'));
}

TEST_F(VantorelDocSettingsTest, ProtectedPasswordThatDoesNotOpenIsNeitherSentNorSavedAgain)
{
    const std::string strPassword = "top-secret-pw";
    const std::string strProxyPassword = "proxy-secret-pw";
    struct Case
    {
        const char* pszName;
        // Spoils the key file; the test puts the original back afterwards.
        void (*fnSpoil)(const std::string& strKeyFile);
        const char* pszReason;
    } cases[] = {
        {"readable by others", [](const std::string& strKey) { ::chmod(strKey.c_str(), 0644); },
         "is not a private file"},
        {"deleted", [](const std::string& strKey) { std::filesystem::remove(strKey); },
         "is missing"},
        {"another key",
         [](const std::string& strKey) { WriteWholeFile(strKey, std::string(32, 'k')); },
         "does not open with the key"},
    };
    CScriptedHttpServer server;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.pszName);
        std::filesystem::remove_all(m_folder.File("config"));
        {
            CVantorelDoc doc;
            KeepPasswords(doc, server.Url("/auth"), strPassword, strProxyPassword);
            doc.OnCloseDocument();
        }
        const std::string strSavedKey = ReadWholeFile(KeyFile());
        std::string strStored, strProxyStored;
        {
            CProfileStore store(SettingsFile(), "Config");
            strStored = store.GetString("Password", "");
            strProxyStored = store.GetString("ProxyPassword", "");
        }
        test.fnSpoil(KeyFile());

        const size_t nBefore = server.Authorizations().size();
        testing::internal::CaptureStderr();
        {
            CVantorelDoc doc;
            EXPECT_TRUE(WaitUntil([&] { return server.Authorizations().size() > nBefore; }));
            EXPECT_EQ(LoadedPasswords(doc), std::make_pair(std::string(), std::string()));
            doc.OnCloseDocument();
        }
        const std::string strErr = testing::internal::GetCapturedStderr();
        // No credentials at all while the saved password is unread: neither the stored value's
        // bytes nor an empty password (a wrong login at every interval).
        ASSERT_GT(server.Authorizations().size(), nBefore);
        EXPECT_EQ(server.Authorizations()[nBefore], "");
        EXPECT_EQ(Lines(strErr).size(), 2u) << strErr;
        for (const char* pszName : {"saved Password ", "saved ProxyPassword "})
            EXPECT_NE(strErr.find(pszName), std::string::npos) << strErr;
        EXPECT_NE(strErr.find(test.pszReason), std::string::npos) << strErr;
        EXPECT_EQ(strErr.find("secret"), std::string::npos);
        {
            CProfileStore store(SettingsFile(), "Config");
            EXPECT_EQ(store.GetString("Password", ""), strStored);
            EXPECT_EQ(store.GetString("ProxyPassword", ""), strProxyStored);
        }

        // With the original key back, both passwords are there again.
        WriteWholeFile(KeyFile(), strSavedKey);
        ::chmod(KeyFile().c_str(), 0600);
        CVantorelDoc doc;
        EXPECT_EQ(LoadedPasswords(doc), std::make_pair(strPassword, strProxyPassword));
        doc.OnCloseDocument();
    }

    // A password entered while the stored one does not open replaces it.
    WriteWholeFile(KeyFile(), std::string(32, 'k'));
    testing::internal::CaptureStderr();
    {
        CVantorelDoc doc;
        doc.SetTarget("http://127.0.0.1/", "u", "new-pw", 1);
        doc.OnCloseDocument();
    }
    std::string strLoaded;
    {
        CVantorelDoc doc;
        strLoaded = LoadedPasswords(doc).first;
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(strLoaded, "new-pw");
}

TEST_F(VantorelDocSettingsTest, PlainBase64PasswordsLoadAndAreProtectedOnSave)
{
    WriteSettings({kNoStartPing,
                   {"SavePassword", "1"},
                   {"Password", EncodeBase64("plain-pw")},
                   {"ProxySavePasswordFlag", "1"},
                   {"ProxyPassword", EncodeBase64("proxy-pw")}});
    {
        CVantorelDoc doc;
        std::string strUrl, strUser, strPassword;
        doc.GetTarget(strUrl, strUser, strPassword);
        EXPECT_EQ(strPassword, "plain-pw");
        CProxySettings proxy;
        doc.GetUrlMonitor()->GetProxySettings(proxy);
        EXPECT_EQ(proxy.m_strProxyPassword, "proxy-pw");
        doc.OnCloseDocument();
    }
    const std::string strFile = ReadWholeFile(SettingsFile());
    EXPECT_EQ(strFile.find(EncodeBase64("plain-pw")), std::string::npos);
    EXPECT_EQ(strFile.find(EncodeBase64("proxy-pw")), std::string::npos);
}

TEST_F(VantorelDocSettingsTest, PasswordIsNotReadWhileItsSaveFlagIsOff)
{
    WriteSettings({kNoStartPing, {"SavePassword", "0"}, {"Password", EncodeBase64("pw")}});
    CVantorelDoc doc;
    std::string strUrl, strUser, strPassword;
    doc.GetTarget(strUrl, strUser, strPassword);
    EXPECT_EQ(strPassword, "");
}

TEST_F(VantorelDocSettingsTest, UserAgentChoicesSurviveARestart)
{
    struct Case
    {
        const char* pszName;
        std::string strText, strCustom;
        int32_t nKind;
    } cases[] = {
        {"anonymous", "", "", UA_ANONYMOUS},
        {"custom", "My Agent/2.0 (X11, Linux), like Gecko", "My Agent/2.0 (X11, Linux), like Gecko",
         UA_CUSTOM},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.pszName);
        std::filesystem::remove(SettingsFile());
        {
            CVantorelDoc doc;
            doc.SetUserAgent(test.strText, test.strCustom, test.nKind);
            doc.OnCloseDocument();
        }
        CVantorelDoc doc;
        std::string strText = "x", strCustom = "x";
        int32_t nKind = -1;
        doc.GetUserAgent(strText, strCustom, nKind);
        EXPECT_EQ(strText, test.strText);
        EXPECT_EQ(strCustom, test.strCustom);
        EXPECT_EQ(nKind, test.nKind);
    }
}

TEST_F(VantorelDocSettingsTest, HandEditedFileLoadsWhatItCanAndDefaultsTheRest)
{
    std::filesystem::create_directories(m_folder.File("config/Quorvex"));
    WriteWholeFile(SettingsFile(), "this is not a setting\n[Config]\n"
                                   "StartPingFlag=0\n"
                                   "UserAgent=Mozilla/5.0 (X11, Linux x86_64), like Gecko\n"
                                   "UserAgentID=77\n"
                                   "LogErrorFlag=abc\n"
                                   "SoundAlertErrorFlag=0\n"
                                   "\x01\x02=\xff\xfe\n"
                                   "URL=http://127.0.0.1/a, b\n"
                                   "[broken\n");
    CVantorelDoc doc;
    std::string strText, strCustom;
    int32_t nKind = -1;
    doc.GetUserAgent(strText, strCustom, nKind);
    EXPECT_EQ(strText, "Mozilla/5.0 (X11, Linux x86_64), like Gecko");
    EXPECT_EQ(nKind, UA_PRODUCT);
    EXPECT_EQ(doc.IsSoundAlertOnError(), 0);
    int32_t bStartMinimized, bStartPing, nUrl, nIcmp, bLogSuccess, bLogError, bSave;
    doc.GetOptions(bStartMinimized, bStartPing, nUrl, nIcmp, bLogSuccess, bLogError, bSave);
    EXPECT_EQ(bStartPing, 0);
    EXPECT_EQ(bLogError, 0);
    EXPECT_EQ(nUrl, 60);
    std::string strUrl, strUser, strPassword;
    doc.GetTarget(strUrl, strUser, strPassword);
    EXPECT_EQ(strUrl, "http://127.0.0.1/a, b");
    doc.OnCloseDocument();
    EXPECT_EQ(Mode(SettingsFile()), 0600u);
}

TEST_F(VantorelDocSettingsTest, UnconfiguredStartUpCyclesNeverReachTheDocument)
{
    // With an empty store each start-up cycle of the URL monitor is an empty success; were one
    // to reach the handler, it would be counted.
    for (int i = 0; i < 20; ++i)
    {
        CVantorelDoc doc;
        EXPECT_TRUE(doc.GetUrlMonitor()->IsSuspended());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(doc.GetSuccessCount(), 0);
    }
}

TEST_F(VantorelDocSettingsTest, RefusedStoredUrlShowsTheNoticeOnceAndWaits)
{
    WriteSettings({{"StartPingFlag", "1"}, {"URL", "http://127.0.0.1/?next=https://b"}});
    CRecordingBadUrlNotice notice;
    CVantorelDoc doc(&notice);
    EXPECT_EQ(notice.Shown(), 1);
    EXPECT_TRUE(doc.GetUrlMonitor()->IsSuspended());

    EXPECT_EQ(doc.ApplyUrl("https://"), 0);
    EXPECT_EQ(notice.Shown(), 2);
    EXPECT_EQ(doc.ApplyUrl(""), 1);
    EXPECT_EQ(doc.ApplyUrl("http://127.0.0.1/other"), 1);
    EXPECT_EQ(doc.GetUrlMonitor()->GetHost(), "127.0.0.1");
    EXPECT_EQ(notice.Shown(), 2);
}

TEST_F(VantorelDocSettingsTest, StoredUrlWithALineEndIsRefusedAtStartUp)
{
    // An unterminated quote takes the line end (and the rest of the file) into the value.
    CScriptedHttpServer server;
    std::filesystem::create_directories(m_folder.File("config/Quorvex"));
    WriteWholeFile(SettingsFile(),
                   "[Config]\nStartPingFlag=1\nLogSuccessFlag=1\nURL=\"" + server.Url("/x") + "\n");
    CRecordingBadUrlNotice notice;
    CVantorelDoc doc(&notice);
    EXPECT_EQ(notice.Shown(), 1);
    EXPECT_TRUE(doc.GetUrlMonitor()->IsSuspended());
    doc.OnCloseDocument();
    EXPECT_EQ(server.Requests(), 0);
}

TEST_F(VantorelDocSettingsTest, AccessorsKeepTheirValues)
{
    WriteSettings({kNoStartPing});
    CVantorelDoc doc;
    doc.ToggleSoundAlertOnSuccess();
    doc.ToggleSoundAlertOnError();
    doc.ToggleFullAlertOnSuccess();
    doc.ToggleFullAlertOnError();
    EXPECT_EQ(std::vector<int32_t>({doc.IsSoundAlertOnSuccess(), doc.IsSoundAlertOnError(),
                                    doc.IsFullAlertOnSuccess(), doc.IsFullAlertOnError()}),
              std::vector<int32_t>({1, 0, 1, 0}));
    doc.SetOptions(1, 0, 5, 7, 1, 1, 1);
    int32_t values[7] = {};
    doc.GetOptions(values[0], values[1], values[2], values[3], values[4], values[5], values[6]);
    EXPECT_EQ(std::vector<int32_t>(values, values + 7),
              std::vector<int32_t>({1, 0, 5, 7, 1, 1, 1}));
    EXPECT_EQ(doc.IsStartMinimized(), 1);
    EXPECT_EQ(doc.GetIcmpMonitor()->GetInterval(), 7000u);
    doc.SetPingText("Reply 1 milliseconds");
    EXPECT_EQ(doc.GetPingText(), "Reply 1 milliseconds");
    doc.StopPinging();
    EXPECT_EQ(doc.GetPingText(), "");

    doc.SetTarget("http://127.0.0.1/x", "u", "p", 1);
    std::string strUrl, strUser, strPassword;
    EXPECT_EQ(doc.TakeTarget(strUrl, strUser, strPassword), 1);
    EXPECT_EQ(strUrl + "|" + strUser + "|" + strPassword, "http://127.0.0.1/x|u|p");
    EXPECT_EQ(doc.TakeTarget(strUrl, strUser, strPassword), 0);
    doc.OnCloseDocument();

    CProfileStore store(SettingsFile(), "Config");
    EXPECT_EQ(store.GetString("URLPingInterval", ""), "5");
    EXPECT_EQ(store.GetString("ICMPPingInterval", ""), "7");
    EXPECT_EQ(store.GetString("SoundAlertSuccessFlag", ""), "1");
    EXPECT_EQ(store.GetString("FullAlertErrorFlag", ""), "0");
    EXPECT_EQ(store.GetString("URL", ""), "http://127.0.0.1/x");
}

TEST(VantorelDocHandlers, FreeWhatTheyAreHandedWithoutADocument)
{
    ASSERT_EQ(g_pMonitorDoc, nullptr);
    // Under the address sanitizer a leak here fails the run.
    CVantorelDoc::OnUrlOutcome(new CHttpResult, 0, new std::string("HTTP_STATUS_NOT_FOUND : 404"));
    CVantorelDoc::OnUrlOutcome(nullptr, 0, nullptr);
    CVantorelDoc::OnPingOutcome(0, new std::string("Reply 0 milliseconds"));
    CVantorelDoc::OnPingOutcome(0, nullptr);
    EXPECT_EQ(g_pMonitorDoc, nullptr);
}

} // namespace
