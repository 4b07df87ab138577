#include "core/VantorelDoc.h"

#include "platform/ProfileStore.h"
#include "platform/Protection.h"
#include "probe/Base64.h"
#include "tests/core/DocumentFixture.h"
#include "tests/core/FakeSecretStore.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <optional>

namespace
{

class VantorelDocAddressTest : public DocumentFixture
{
protected:
    static void Target(CVantorelDoc& doc, std::string& strUrl, std::string& strUser,
                       std::string& strPassword)
    {
        doc.GetTarget(strUrl, strUser, strPassword);
    }

    CScriptedHttpServer m_server;
    CFakeSecretStore m_store;
};

// A stored URL that holds a user name and password: after start the fields hold them, the first
// request carries them, and the settings file holds the address without them and the password
// only where saved passwords go.
TEST_F(VantorelDocAddressTest, StoredCredentialsLeaveTheUrlAtStart)
{
    const std::string strClean = m_server.Url("/x");
    const std::string strStored =
        "http://alice:Zq9pw@" + strClean.substr(std::string("http://").size());
    const struct
    {
        const char* pszName;
        bool bSave;
        bool bKeyring;
        bool bOldSaved; // the file holds a password saved before
        std::vector<std::string> keyringLog;
        bool bInFile; // the file's Password opens to the moved password
    } cases[] = {
        {"not saved", false, false, true, {}, false},
        {"saved in the file", true, false, true, {}, true},
        // Held in the file until the keyring's OK, as every entered password.
        {"saved in the keyring",
         true,
         true,
         false,
         {"read Password", "write Password=Zq9pw"},
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        std::filesystem::remove_all(m_folder.File("config"));
        m_store = CFakeSecretStore();
        const size_t nRequestsBefore = m_server.Authorizations().size();
        std::vector<std::pair<std::string, std::string>> values = {
            {"URL", strStored},
            {"UserName", "carol"},
            {"SavePassword", c.bSave ? "1" : "0"},
            {"StartPingFlag", "1"}};
        if (c.bOldSaved)
            values.emplace_back("Password", EncodeBase64("old"));
        WriteSettings(values);
        if (!c.bKeyring)
            WriteWholeFile(SettingsFile(),
                           ReadWholeFile(SettingsFile()) + "[Desktop]\nKeyring=0\n");
        {
            CVantorelDoc doc(nullptr, nullptr, &m_store);
            std::string strUrl, strUser, strPassword;
            Target(doc, strUrl, strUser, strPassword);
            EXPECT_EQ(strUrl, strClean);
            EXPECT_EQ(strUser, "alice");
            EXPECT_EQ(strPassword, "Zq9pw");
            EXPECT_EQ(doc.GetWatchState().m_strUrl, strClean);
            EXPECT_EQ(m_store.Log(), c.keyringLog);

            // Written again at once: the password is in the clear nowhere in the file.
            EXPECT_EQ(FileValue("URL"), strClean);
            EXPECT_EQ(FileValue("UserName"), "alice");
            const std::optional<std::string> stored = FileValue("Password");
            ASSERT_EQ(stored.has_value(), c.bInFile);
            if (stored)
            {
                EXPECT_EQ(Opened(*stored), "Zq9pw");
            }
            EXPECT_EQ(ReadWholeFile(SettingsFile()).find("Zq9pw"), std::string::npos);

            ASSERT_TRUE(
                WaitUntil([&] { return m_server.Authorizations().size() > nRequestsBefore; }));
            EXPECT_EQ(m_server.Authorizations()[nRequestsBefore],
                      "Basic " + EncodeBase64("alice:Zq9pw"));
            if (c.bKeyring)
            {
                // The keyring takes it and it leaves the file; the read's late answer is
                // not taken for the password.
                ASSERT_TRUE(m_store.Answer("write Password", CSecretStore::OK));
                EXPECT_EQ(FileValue("Password"), std::nullopt);
                ASSERT_TRUE(m_store.Answer("read Password", CSecretStore::OK, "old"));
                Target(doc, strUrl, strUser, strPassword);
                EXPECT_EQ(strPassword, "Zq9pw");
            }
            doc.OnCloseDocument();
        }
        EXPECT_EQ(FileValue("URL"), strClean);
        EXPECT_EQ(ReadWholeFile(SettingsFile()).find("Zq9pw"), std::string::npos);
        if (c.bSave && !c.bKeyring)
        {
            // The next start reads the saved password back, with the address as it is now.
            CVantorelDoc doc(nullptr, nullptr, &m_store);
            std::string strUrl, strUser, strPassword;
            Target(doc, strUrl, strUser, strPassword);
            EXPECT_EQ(strUrl, strClean);
            EXPECT_EQ(strUser, "alice");
            EXPECT_EQ(strPassword, "Zq9pw");
            doc.OnCloseDocument();
        }
        const std::string strLog = LogText();
        EXPECT_EQ(strLog.find("Zq9pw"), std::string::npos) << strLog;
    }
}

} // namespace
