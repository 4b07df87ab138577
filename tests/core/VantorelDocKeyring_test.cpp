#include "core/VantorelDoc.h"

#include "platform/ProfileStore.h"
#include "platform/Protection.h"
#include "probe/Base64.h"
#include "probe/ProxySettings.h"
#include "probe/UrlMonitor.h"
#include "tests/core/DocumentFixture.h"
#include "tests/core/FakeSecretStore.h"
#include "tests/support/FetchHttpServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace
{

class VantorelDocKeyringTest : public DocumentFixture
{
protected:
    void WriteConfig(const std::vector<std::pair<std::string, std::string>>& values,
                     bool bKeyring = true)
    {
        WriteSettings(values);
        if (!bKeyring)
            WriteWholeFile(SettingsFile(),
                           ReadWholeFile(SettingsFile()) + "[Desktop]\nKeyring=0\n");
    }
    // Closes the document and checks that closing asked nothing of the keyring.
    void Close(CVantorelDoc& doc)
    {
        const std::vector<std::string> before = m_store.Log();
        doc.OnCloseDocument();
        EXPECT_EQ(m_store.Log(), before) << "closing used the keyring";
    }
    static std::string Password(CVantorelDoc& doc)
    {
        std::string strUrl, strUser, strPassword;
        doc.GetTarget(strUrl, strUser, strPassword);
        return strPassword;
    }
    static std::string ProxyPassword(CVantorelDoc& doc)
    {
        CProxySettings proxy;
        doc.GetUrlMonitor()->GetProxySettings(proxy);
        return proxy.m_strProxyPassword;
    }
    static std::string Basic(const std::string& strUser, const std::string& strPassword)
    {
        return "Basic " + EncodeBase64(strUser + ":" + strPassword);
    }

    CFakeSecretStore m_store;
    static constexpr std::pair<const char*, const char*> kNoStartPing = {"StartPingFlag", "0"};
};

// A password found in the file moves to the keyring, and leaves the file only once the keyring
// has taken it: at that moment, not at exit.
TEST_F(VantorelDocKeyringTest, FileValuesMoveToTheKeyringOnlyOnItsOk)
{
    std::string strOtherKeyValue;
    ASSERT_TRUE(CProtection(m_folder.File("other.key")).Protect("pw", strOtherKeyValue));
    struct Case
    {
        const char* pszName;
        bool bKeyring;
        // The stored value; empty: plain base64 of "pw".
        std::string strStored;
        // The keyring's answer to the write; nullopt: none before exit.
        std::optional<CSecretStore::Result> answer;
        bool bWritten;
        bool bLeavesFile;
    } cases[] = {
        {"keyring takes it", true, "", CSecretStore::OK, true, true},
        {"keyring refuses", true, "", CSecretStore::UNAVAILABLE, true, false},
        {"no answer before exit", true, "", std::nullopt, true, false},
        {"keyring switched off", false, "", std::nullopt, false, false},
        {"value does not open", true, strOtherKeyValue, std::nullopt, false, false},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.pszName);
        std::filesystem::remove_all(m_folder.File("config"));
        m_store = CFakeSecretStore();
        const std::string strStored = test.strStored.empty() ? EncodeBase64("pw") : test.strStored;
        WriteConfig({kNoStartPing,
                     {"SavePassword", "1"},
                     {"Password", strStored},
                     {"ProxySavePasswordFlag", "1"},
                     {"ProxyPassword", strStored}},
                    test.bKeyring);
        testing::internal::CaptureStderr();
        {
            CVantorelDoc doc(nullptr, nullptr, &m_store);
            EXPECT_FALSE(doc.IsReadingSecrets());
            const std::vector<std::string> expected =
                test.bWritten
                    ? std::vector<std::string>{"write Password=pw", "write ProxyPassword=pw"}
                    : std::vector<std::string>{};
            EXPECT_EQ(m_store.Log(), expected);
            // Nothing leaves the file before the keyring's answer.
            EXPECT_EQ(FileValue("Password"), strStored);
            if (test.answer)
            {
                ASSERT_TRUE(m_store.Answer("write Password", *test.answer));
                ASSERT_TRUE(m_store.Answer("write ProxyPassword", *test.answer));
                const std::optional<std::string> now =
                    test.bLeavesFile ? std::nullopt : std::optional<std::string>(strStored);
                EXPECT_EQ(FileValue("Password"), now);
                EXPECT_EQ(FileValue("ProxyPassword"), now);
            }
            EXPECT_EQ(Password(doc), test.strStored.empty() ? "pw" : "");
            Close(doc);
        }
        const std::string strErr = testing::internal::GetCapturedStderr();
        EXPECT_EQ(strErr.find("pw\n"), std::string::npos) << strErr;
        if (test.bLeavesFile)
        {
            EXPECT_EQ(FileValue("Password"), std::nullopt);
            EXPECT_EQ(FileValue("ProxyPassword"), std::nullopt);
        }
        else
        {
            // Saved as without the keyring: protected, and the same password.
            ASSERT_TRUE(FileValue("Password"));
            EXPECT_EQ(Opened(*FileValue("Password")), test.strStored.empty() ? "pw" : "");
            if (!test.strStored.empty())
            {
                EXPECT_EQ(FileValue("Password"), strStored);
            }
        }
        // One line for each password refused by the keyring or not opened from the file.
        EXPECT_EQ(Lines(strErr).size(),
                  test.answer == CSecretStore::UNAVAILABLE || !test.strStored.empty() ? 2u : 0u)
            << strErr;
        // Every other value of [Config] is still there.
        EXPECT_EQ(FileValue("SavePassword"), "1");
        EXPECT_EQ(FileValue("ProxySavePasswordFlag"), "1");
    }
}

// A password the file does not hold is read from the keyring; the URL monitor makes no request
// until both reads have answered, and the first one carries what was read.
TEST_F(VantorelDocKeyringTest, PendingReadsHoldTheMonitorUntilAnswered)
{
    struct Case
    {
        const char* pszName;
        CSecretStore::Result nServer;
        std::string strExpectedPassword;
        int nStderrLines;
        // The first request's Authorization header: none while the password is unread.
        std::string strAuthorization;
    } cases[] = {
        {"found", CSecretStore::OK, "kr-pw", 0, Basic("someone", "kr-pw")},
        {"not found", CSecretStore::NOT_FOUND, "", 0, Basic("someone", "")},
        {"unavailable", CSecretStore::UNAVAILABLE, "", 1, ""},
    };
    CScriptedHttpServer server;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.pszName);
        std::filesystem::remove_all(m_folder.File("config"));
        m_store = CFakeSecretStore();
        WriteConfig({{"URL", server.Url("/auth")},
                     {"UserName", "someone"},
                     {"SavePassword", "1"},
                     {"ProxySavePasswordFlag", "1"}});
        const size_t nBefore = server.Authorizations().size();
        testing::internal::CaptureStderr();
        {
            CVantorelDoc doc(nullptr, nullptr, &m_store);
            EXPECT_TRUE(doc.IsReadingSecrets());
            EXPECT_EQ(m_store.Log(),
                      (std::vector<std::string>{"read Password", "read ProxyPassword"}));
            // Send and Enable while held decide only that it runs once read.
            doc.SetDisabled(0);
            doc.ResumeMonitor();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(server.Authorizations().size(), nBefore);

            ASSERT_TRUE(m_store.Answer("read Password", test.nServer, "kr-pw"));
            EXPECT_TRUE(doc.IsReadingSecrets());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(server.Authorizations().size(), nBefore);

            ASSERT_TRUE(m_store.Answer("read ProxyPassword", CSecretStore::OK, "proxy-kr-pw"));
            EXPECT_FALSE(doc.IsReadingSecrets());
            EXPECT_EQ(ProxyPassword(doc), "proxy-kr-pw");
            EXPECT_EQ(Password(doc), test.strExpectedPassword);
            ASSERT_TRUE(WaitUntil([&] { return server.Authorizations().size() > nBefore; }));
            EXPECT_EQ(server.Authorizations()[nBefore], test.strAuthorization);
            Close(doc);
        }
        const std::string strErr = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Lines(strErr).size(), size_t(test.nStderrLines)) << strErr;
        if (test.nStderrLines)
        {
            EXPECT_NE(strErr.find("saved Password "), std::string::npos) << strErr;
            EXPECT_NE(strErr.find("refused by the test"), std::string::npos) << strErr;
        }
        // Nothing was written anywhere: the keyring holds the passwords, or they were not read.
        EXPECT_EQ(m_store.Log(), (std::vector<std::string>{"read Password", "read ProxyPassword"}));
        EXPECT_EQ(FileValue("Password"), std::nullopt);
        EXPECT_EQ(FileValue("ProxyPassword"), std::nullopt);
    }
}

// A password that could not be read is neither written, emptied nor deleted, by an empty field
// sent or at exit, until a new one is entered; a stored value stays in the file untouched.
TEST_F(VantorelDocKeyringTest, UnreadPasswordIsKeptUntilANewOneIsEntered)
{
    WriteConfig({kNoStartPing, {"UserName", "someone"}, {"SavePassword", "1"}});
    {
        CVantorelDoc doc(nullptr, nullptr, &m_store);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(m_store.Answer("read Password", CSecretStore::UNAVAILABLE));
        testing::internal::GetCapturedStderr();
        doc.SetTarget("http://127.0.0.1:1/", "someone", "", 1);
        doc.SetOptions(0, 0, 60, 60, 0, 0, 1);
        Close(doc);
    }
    EXPECT_EQ(m_store.Log(), std::vector<std::string>{"read Password"});
    EXPECT_EQ(FileValue("Password"), std::nullopt);

    // Never answered before exit: the same.
    m_store = CFakeSecretStore();
    {
        CVantorelDoc doc(nullptr, nullptr, &m_store);
        Close(doc);
    }
    EXPECT_EQ(m_store.Log(), std::vector<std::string>{"read Password"});
    EXPECT_EQ(FileValue("Password"), std::nullopt);

    // A new one entered replaces it in the keyring.
    m_store = CFakeSecretStore();
    {
        CVantorelDoc doc(nullptr, nullptr, &m_store);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(m_store.Answer("read Password", CSecretStore::UNAVAILABLE));
        testing::internal::GetCapturedStderr();
        doc.SetTarget("http://127.0.0.1:1/", "someone", "new-pw", 1);
        ASSERT_TRUE(m_store.Answer("write Password", CSecretStore::OK));
        Close(doc);
    }
    EXPECT_EQ(m_store.Log(), (std::vector<std::string>{"read Password", "write Password=new-pw"}));
    EXPECT_EQ(FileValue("Password"), std::nullopt);
}

// Entered passwords go to the keyring at once. An answer to a read or a move that comes after
// one was entered is ignored; a refused write leaves the password to the key file at exit.
TEST_F(VantorelDocKeyringTest, EnteredPasswordsAreWrittenAtOnceAndWinOverLateAnswers)
{
    CScriptedHttpServer server;
    struct Case
    {
        const char* pszName;
        CSecretStore::Result nWrite;
        bool bInFileAfterExit;
    } cases[] = {
        {"keyring takes it", CSecretStore::OK, false},
        {"keyring refuses", CSecretStore::UNAVAILABLE, true},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.pszName);
        std::filesystem::remove_all(m_folder.File("config"));
        m_store = CFakeSecretStore();
        WriteConfig({{"URL", server.Url("/old")},
                     {"UserName", "someone"},
                     {"SavePassword", "1"},
                     {"ProxySavePasswordFlag", "1"},
                     {"ProxyPassword", EncodeBase64("proxy-old")}});
        const size_t nBefore = server.Authorizations().size();
        testing::internal::CaptureStderr();
        {
            CVantorelDoc doc(nullptr, nullptr, &m_store);
            ASSERT_TRUE(doc.IsReadingSecrets());
            // Send with a typed password while the saved one is still being read.
            doc.StopPinging();
            doc.SetTarget(server.Url("/new"), "someone", "typed-pw", 1);
            doc.ResumeMonitor();
            EXPECT_FALSE(doc.IsReadingSecrets());
            ASSERT_TRUE(m_store.Answer("read Password", CSecretStore::OK, "stale-pw"));
            ASSERT_TRUE(m_store.Answer("write Password", test.nWrite));
            EXPECT_EQ(Password(doc), "typed-pw");
            EXPECT_EQ(FileValue("Password").has_value(), false);

            // The proxy dialog's new password while the file's old one is still being moved; the
            // move's answer comes last and is ignored.
            CProxySettings proxy;
            doc.GetUrlMonitor()->GetProxySettings(proxy);
            proxy.m_strProxyPassword = "proxy-new";
            doc.SetProxySettings(proxy);
            ASSERT_TRUE(m_store.Answer("write ProxyPassword", test.nWrite, "", "refused", true));
            ASSERT_TRUE(m_store.Answer("write ProxyPassword", CSecretStore::OK));

            ASSERT_TRUE(WaitUntil([&] { return server.Authorizations().size() > nBefore; }));
            EXPECT_EQ(server.Authorizations()[nBefore], Basic("someone", "typed-pw"));
            EXPECT_EQ(server.Paths()[nBefore], "/new");
            Close(doc);
        }
        const std::string strErr = testing::internal::GetCapturedStderr();
        EXPECT_EQ(m_store.Log(), (std::vector<std::string>{
                                     "read Password", "write ProxyPassword=proxy-old",
                                     "write Password=typed-pw", "write ProxyPassword=proxy-new"}));
        EXPECT_EQ(FileValue("Password").has_value(), test.bInFileAfterExit);
        EXPECT_EQ(FileValue("ProxyPassword").has_value(), test.bInFileAfterExit);
        if (test.bInFileAfterExit)
        {
            EXPECT_EQ(Opened(*FileValue("Password")), "typed-pw");
            EXPECT_EQ(Opened(*FileValue("ProxyPassword")), "proxy-new");
            EXPECT_EQ(ReadWholeFile(SettingsFile()).find(EncodeBase64("typed-pw")),
                      std::string::npos);
            EXPECT_EQ(Lines(strErr).size(), 2u) << strErr;
        }
        EXPECT_EQ(strErr.find("typed-pw"), std::string::npos) << strErr;
    }
}

// The saving switches: on with a known password writes it; off removes it from the keyring
// and the file.
TEST_F(VantorelDocKeyringTest, SaveSwitchesWriteAndRemove)
{
    WriteConfig({kNoStartPing, {"UserName", "someone"}, {"SavePassword", "0"}});
    {
        CVantorelDoc doc(nullptr, nullptr, &m_store);
        EXPECT_FALSE(doc.IsReadingSecrets());
        doc.SetTarget("http://127.0.0.1:1/", "someone", "pw", 1);
        EXPECT_TRUE(m_store.Log().empty());
        doc.SetOptions(0, 0, 60, 60, 0, 0, 1);
        ASSERT_TRUE(m_store.Answer("write Password", CSecretStore::OK));
        CProxySettings proxy;
        proxy.m_strProxyPassword = "proxy-pw";
        proxy.m_bSaveProxyPassword = 1;
        doc.SetProxySettings(proxy);
        ASSERT_TRUE(m_store.Answer("write ProxyPassword", CSecretStore::OK));
        Close(doc);
    }
    EXPECT_EQ(FileValue("Password"), std::nullopt);
    EXPECT_EQ(FileValue("ProxyPassword"), std::nullopt);
    m_store = CFakeSecretStore();
    {
        CVantorelDoc doc(nullptr, nullptr, &m_store);
        ASSERT_TRUE(m_store.Answer("read Password", CSecretStore::OK, "pw"));
        ASSERT_TRUE(m_store.Answer("read ProxyPassword", CSecretStore::OK, "proxy-pw"));
        EXPECT_EQ(Password(doc), "pw");
        doc.SetOptions(0, 0, 60, 60, 0, 0, 0);
        CProxySettings proxy;
        doc.GetUrlMonitor()->GetProxySettings(proxy);
        proxy.m_bSaveProxyPassword = 0;
        doc.SetProxySettings(proxy);
        ASSERT_TRUE(m_store.Answer("remove Password", CSecretStore::OK));
        ASSERT_TRUE(m_store.Answer("remove ProxyPassword", CSecretStore::OK));
        Close(doc);
    }
    EXPECT_EQ(m_store.Log(), (std::vector<std::string>{"read Password", "read ProxyPassword",
                                                       "remove Password", "remove ProxyPassword"}));
    EXPECT_EQ(FileValue("Password"), std::nullopt);
    EXPECT_EQ(FileValue("SavePassword"), "0");
}

// The Desktop dialog's keyring switch moves a known password at once: off, into the file and
// then out of the keyring; on, into the keyring and then out of the file. An unread password
// stays where it is.
TEST_F(VantorelDocKeyringTest, KeyringSwitchMovesKnownPasswords)
{
    struct Case
    {
        const char* pszName;
        bool bKeyringAtStart;
        // The stored file value; empty: none, the password is read from the keyring.
        std::string strStored;
        // The answer to the start-up read, when there is one.
        CSecretStore::Result nRead;
        std::vector<std::string> expectedCalls;
        // What the file's Password opens to after the switch (and after exit); nullopt: none.
        std::optional<std::string> fileAfter;
    } cases[] = {
        {"off, read from the keyring",
         true,
         "",
         CSecretStore::OK,
         {"read Password", "remove Password"},
         "kr-pw"},
        {"off, keyring locked",
         true,
         "",
         CSecretStore::UNAVAILABLE,
         {"read Password"},
         std::nullopt},
        {"on, in the file",
         false,
         EncodeBase64("pw"),
         CSecretStore::OK,
         {"write Password=pw"},
         std::nullopt},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.pszName);
        std::filesystem::remove_all(m_folder.File("config"));
        m_store = CFakeSecretStore();
        std::vector<std::pair<std::string, std::string>> values = {kNoStartPing,
                                                                   {"SavePassword", "1"}};
        if (!test.strStored.empty())
            values.emplace_back("Password", test.strStored);
        WriteConfig(values, test.bKeyringAtStart);
        testing::internal::CaptureStderr();
        {
            CVantorelDoc doc(nullptr, nullptr, &m_store);
            if (test.strStored.empty())
            {
                ASSERT_TRUE(m_store.Answer("read Password", test.nRead, "kr-pw"));
            }
            CDesktopSettings desktop = doc.GetDesktopSettings();
            desktop.m_bKeyring = desktop.m_bKeyring ? 0 : 1;
            doc.SetDesktopSettings(desktop);
            EXPECT_EQ(m_store.Log(), test.expectedCalls);
            if (!test.bKeyringAtStart)
            {
                // Into the keyring: the file value goes on its OK.
                EXPECT_EQ(FileValue("Password"), test.strStored);
                ASSERT_TRUE(m_store.Answer("write Password", CSecretStore::OK));
            }
            // At once, not at exit.
            const std::optional<std::string> now = FileValue("Password");
            EXPECT_EQ(now ? std::optional<std::string>(Opened(*now)) : std::nullopt,
                      test.fileAfter);
            Close(doc);
        }
        testing::internal::GetCapturedStderr();
        const std::optional<std::string> after = FileValue("Password");
        EXPECT_EQ(after ? std::optional<std::string>(Opened(*after)) : std::nullopt,
                  test.fileAfter);
    }
}
// An answer that comes after the document is gone is dropped.
TEST_F(VantorelDocKeyringTest, AnswerAfterTheDocumentIsGoneIsDropped)
{
    WriteConfig({kNoStartPing, {"SavePassword", "1"}});
    {
        CVantorelDoc doc(nullptr, nullptr, &m_store);
        Close(doc);
    }
    EXPECT_TRUE(m_store.Answer("read Password", CSecretStore::OK, "pw"));
    EXPECT_EQ(FileValue("Password"), std::nullopt);
}

// While a saved password is unread, requests carry none of its credentials: no Authorization
// for the server's, no Proxy-Authorization for the proxy's, also after a Send that leaves the
// field empty; the password the user then types is sent.
TEST_F(VantorelDocKeyringTest, UnreadPasswordsSendNoCredentials)
{
    // One loopback server is both the proxy and the watched address.
    CFetchHttpServer server;
    server.Server().Get(".*", [](const httplib::Request&, httplib::Response& response)
                        { response.set_content("ok", "text/plain"); });
    server.Start();
    const std::string strProxy = server.Url("/").substr(7, server.Url("/").size() - 8);
    const std::string strProxyBasic = "Basic " + EncodeBase64("proxy-user:proxy-pw");
    // Through the proxy the request names the whole address.
    auto IsPath = [](const CFetchHttpServer::CRequest& request, const std::string& strPath)
    {
        return request.strPath.size() >= strPath.size() &&
               request.strPath.compare(request.strPath.size() - strPath.size(), strPath.size(),
                                       strPath) == 0;
    };
    struct Case
    {
        const char* pszName;
        CSecretStore::Result nServer;
        CSecretStore::Result nProxy;
        std::string strAuthorization;
        std::string strProxyAuthorization;
        bool bNotice;
    } cases[] = {
        {"both read", CSecretStore::OK, CSecretStore::OK, Basic("someone", "kr-pw"), strProxyBasic,
         false},
        {"server's unread", CSecretStore::UNAVAILABLE, CSecretStore::OK, "", strProxyBasic, true},
        {"proxy's unread", CSecretStore::OK, CSecretStore::UNAVAILABLE, Basic("someone", "kr-pw"),
         "", true},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.pszName);
        std::filesystem::remove_all(m_folder.File("config"));
        m_store = CFakeSecretStore();
        WriteConfig({{"URL", server.Url("/auth")},
                     {"UserName", "someone"},
                     {"SavePassword", "1"},
                     {"ProxyFlag", "1"},
                     {"Proxy", strProxy},
                     {"ProxyUserName", "proxy-user"},
                     {"ProxySavePasswordFlag", "1"}});
        testing::internal::CaptureStderr();
        {
            CVantorelDoc doc(nullptr, nullptr, &m_store);
            size_t nBefore = server.Requests().size();
            const size_t nCaseStart = nBefore;
            ASSERT_TRUE(m_store.Answer("read Password", test.nServer, "kr-pw", "locked"));
            ASSERT_TRUE(m_store.Answer("read ProxyPassword", test.nProxy, "proxy-pw", "locked"));
            EXPECT_EQ(doc.GetSavedPasswordNotice().empty(), !test.bNotice)
                << doc.GetSavedPasswordNotice();
            if (test.bNotice)
            {
                EXPECT_NE(doc.GetSavedPasswordNotice().find("could not be read (locked)"),
                          std::string::npos);
            }
            ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() > nBefore; }));
            EXPECT_EQ(server.Requests()[nBefore].Header("Authorization"), test.strAuthorization);
            EXPECT_EQ(server.Requests()[nBefore].Header("Proxy-Authorization"),
                      test.strProxyAuthorization);

            // Send with the field as the form shows it: the read password, or nothing.
            doc.SetOptions(0, 1, 0, 60, 0, 0, 1);
            Send(doc, server.Url("/again"), "someone", Password(doc));
            ASSERT_TRUE(WaitUntil(
                [&]
                {
                    const auto requests = server.Requests();
                    return requests.size() > nBefore && IsPath(requests.back(), "/again");
                }));
            nBefore = server.Requests().size();
            ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() > nBefore + 1; }));
            const auto requests = server.Requests();
            for (size_t i = nCaseStart; i < requests.size(); ++i)
            {
                const auto& request = requests[i];
                if (!IsPath(request, "/again"))
                    continue;
                EXPECT_EQ(request.Header("Authorization"), test.strAuthorization);
                EXPECT_EQ(request.Header("Proxy-Authorization"), test.strProxyAuthorization);
            }

            // A password typed and sent is sent.
            Send(doc, server.Url("/typed"), "someone", "typed-pw");
            ASSERT_TRUE(WaitUntil([&] { return IsPath(server.Requests().back(), "/typed"); }));
            EXPECT_EQ(server.Requests().back().Header("Authorization"),
                      Basic("someone", "typed-pw"));
            EXPECT_EQ(doc.GetSavedPasswordNotice().empty(), test.nProxy == CSecretStore::OK);
            doc.SetOptions(0, 1, 60, 60, 0, 0, 1);
            doc.OnCloseDocument();
        }
        testing::internal::GetCapturedStderr();
    }
}

// A build that knows no keyring saves an empty protected value over a password that the
// keyring holds: that value is no password, the keyring's is read, and nothing is removed or
// written there.
TEST_F(VantorelDocKeyringTest, EmptyFileValueNeverReplacesTheKeyringsPassword)
{
    std::filesystem::create_directories(m_folder.File("config/Quorvex"));
    std::string strEmpty;
    ASSERT_TRUE(CProtection(KeyFile()).Protect("", strEmpty));
    WriteConfig({kNoStartPing,
                 {"SavePassword", "1"},
                 {"Password", strEmpty},
                 {"ProxySavePasswordFlag", "1"},
                 {"ProxyPassword", strEmpty}});
    {
        CVantorelDoc doc(nullptr, nullptr, &m_store);
        EXPECT_TRUE(doc.IsReadingSecrets());
        ASSERT_TRUE(m_store.Answer("read Password", CSecretStore::OK, "pw"));
        ASSERT_TRUE(m_store.Answer("read ProxyPassword", CSecretStore::OK, "proxy-pw"));
        EXPECT_EQ(Password(doc), "pw");
        EXPECT_EQ(ProxyPassword(doc), "proxy-pw");
        Close(doc);
    }
    EXPECT_EQ(m_store.Log(), (std::vector<std::string>{"read Password", "read ProxyPassword"}));
    // The file is as this build writes it: the keyring holds the passwords.
    EXPECT_EQ(FileValue("Password"), std::nullopt);
    EXPECT_EQ(FileValue("ProxyPassword"), std::nullopt);
}

} // namespace
