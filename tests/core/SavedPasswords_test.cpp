#include "core/SavedPasswords.h"

#include "platform/ProfileStore.h"
#include "platform/Protection.h"
#include "probe/Base64.h"
#include "tests/core/FakeSecretStore.h"
#include "tests/core/TempFolder.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

using State = CSavedPasswords::State;

// The server password's value in the file before the start.
enum FileValue
{
    NO_VALUE,
    PLAIN,           // plain base64 of "pw"
    PROTECTED,       // "pw", protected with the key file
    PROTECTED_EMPTY, // an empty password, protected: what a build without a keyring saves
    OTHER_KEY,       // "pw", protected with another key: does not open
};

// One thing that happens after the start: the store answers its oldest call of that kind
// ("read", "write", "remove"), or the user acts ("enter <password>", "enter" with nothing,
// "stop saving", "switch on", "switch off").
struct Step
{
    Step(std::string strActionIn, CSecretStore::Result nResultIn = CSecretStore::OK,
         std::string strValueIn = "")
        : strAction(std::move(strActionIn)), nResult(nResultIn), strValue(std::move(strValueIn))
    {
    }
    std::string strAction;
    CSecretStore::Result nResult;
    std::string strValue;
};

struct Case
{
    const char* pszName;
    FileValue nFile;
    bool bKeyringSwitch;
    bool bPresent;
    State nAfterStart;
    std::vector<Step> steps;
    State nAtEnd;
    // The store's calls, in order.
    std::vector<std::string> calls;
    // The hooks' calls, in order ("take <value>", "let go" / "let go, run", "unknown 0|1").
    std::vector<std::string> hooks;
    // The password the owner holds at the end.
    std::string strPassword;
    // What the file's value opens to after the save at exit; nullopt: no value. "=" keeps the
    // value as it was before the start, byte for byte.
    std::optional<std::string> fileAfter;
    // Lines on standard error.
    size_t nErrorLines;
};

class SavedPasswordsTest : public ::testing::Test
{
protected:
    std::string SettingsFile() const { return m_folder.File("Vantorel.conf"); }
    std::string KeyFile() const { return m_folder.File("Vantorel.key"); }

    // Writes the file's value before the start; returns it.
    std::string WriteFile(FileValue nFile)
    {
        std::filesystem::remove(SettingsFile());
        std::filesystem::remove(KeyFile());
        std::string strStored;
        const CProtection protection(KeyFile());
        switch (nFile)
        {
        case NO_VALUE:
            break;
        case PLAIN:
            strStored = EncodeBase64("pw");
            break;
        case PROTECTED:
            EXPECT_TRUE(protection.Protect("pw", strStored));
            break;
        case PROTECTED_EMPTY:
            EXPECT_TRUE(protection.Protect("", strStored));
            break;
        case OTHER_KEY:
            EXPECT_TRUE(CProtection(m_folder.File("other.key")).Protect("pw", strStored));
            break;
        }
        CProfileStore store(SettingsFile(), "Config");
        store.WriteInt("SavePassword", 1);
        if (nFile != NO_VALUE)
            store.WriteString("Password", strStored);
        EXPECT_TRUE(store.Sync());
        return strStored;
    }
    std::optional<std::string> RawValue() const
    {
        CProfileStore store(SettingsFile(), "Config");
        if (!store.HasValue("Password"))
            return std::nullopt;
        return store.GetString("Password", "");
    }

    CTempFolder m_folder;
};

void Apply(CFakeSecretStore& store, CSavedPasswords& passwords, std::string& strPassword,
           int32_t& bSave, const Step& step)
{
    const std::string& strAction = step.strAction;
    if (strAction == "read" || strAction == "write" || strAction == "remove")
    {
        ASSERT_TRUE(store.Answer(strAction + " Password", step.nResult, step.strValue))
            << "no " << strAction << " to answer";
    }
    else if (strAction.rfind("enter", 0) == 0)
    {
        const std::string strNow = strAction.size() > 6 ? strAction.substr(6) : "";
        const std::string strBefore = strPassword;
        strPassword = strNow;
        passwords.Entered(CSavedPasswords::SERVER, bSave, bSave, strBefore, strNow);
    }
    else if (strAction == "stop saving")
    {
        passwords.Entered(CSavedPasswords::SERVER, bSave, 0, strPassword, strPassword);
        bSave = 0;
    }
    else if (strAction == "switch on" || strAction == "switch off")
    {
        passwords.SwitchKeyring(strAction == "switch on", {bSave, strPassword}, {});
    }
    else
    {
        FAIL() << "unknown step " << strAction;
    }
}

// Every row of the header's table, from the file's value and the keyring through the answers
// and the user's actions to what the file holds after the save at exit.
TEST_F(SavedPasswordsTest, TableOfTransitions)
{
    using S = CSavedPasswords;
    const CSecretStore::Result OK = CSecretStore::OK, NOT_FOUND = CSecretStore::NOT_FOUND,
                               UNAVAILABLE = CSecretStore::UNAVAILABLE;
    const Case cases[] = {
        {"keyring switch off: the file's password, saved there again",
         PLAIN,
         false,
         true,
         S::FILE,
         {},
         S::FILE,
         {},
         {"unknown 0"},
         "pw",
         "pw",
         0},
        {"file value does not open: unread, kept byte for byte",
         OTHER_KEY,
         true,
         true,
         S::UNREAD,
         {},
         S::UNREAD,
         {},
         {"unknown 1"},
         "",
         "=",
         1},
        {"file value does not open, a new one entered without the keyring",
         OTHER_KEY,
         false,
         true,
         S::UNREAD,
         {{"enter new-pw"}},
         S::FILE,
         {},
         {"unknown 1", "unknown 0"},
         "new-pw",
         "new-pw",
         1},
        {"password in the file moves; the keyring's OK takes it out of the file",
         PROTECTED,
         true,
         true,
         S::WRITING,
         {{"write", OK}},
         S::KEYRING,
         {"write Password=pw"},
         {"unknown 0"},
         "pw",
         std::nullopt,
         0},
        {"the keyring refuses the move: saved with the key file",
         PLAIN,
         true,
         true,
         S::WRITING,
         {{"write", UNAVAILABLE}},
         S::FILE,
         {"write Password=pw"},
         {"unknown 0"},
         "pw",
         "pw",
         1},
        {"no value in the file: read from the keyring",
         NO_VALUE,
         true,
         true,
         S::READING,
         {{"read", OK, "kr-pw"}},
         S::KEYRING,
         {"read Password"},
         {"unknown 1", "unknown 0", "take kr-pw", "let go, run"},
         "kr-pw",
         std::nullopt,
         0},
        {"an empty value from a build without a keyring: the keyring's password stays",
         PROTECTED_EMPTY,
         true,
         true,
         S::READING,
         {{"read", OK, "pw"}},
         S::KEYRING,
         {"read Password"},
         {"unknown 1", "unknown 0", "take pw", "let go, run"},
         "pw",
         std::nullopt,
         0},
        {"the keyring holds none",
         NO_VALUE,
         true,
         true,
         S::READING,
         {{"read", NOT_FOUND}},
         S::KEYRING,
         {"read Password"},
         {"unknown 1", "unknown 0", "let go, run"},
         "",
         std::nullopt,
         0},
        {"the keyring cannot be read: unread, nothing written anywhere",
         NO_VALUE,
         true,
         true,
         S::READING,
         {{"read", UNAVAILABLE}, {"enter"}},
         S::UNREAD,
         {"read Password"},
         {"unknown 1", "let go, run"},
         "",
         std::nullopt,
         1},
        {"an empty value, the keyring cannot be read: the value stays",
         PROTECTED_EMPTY,
         true,
         true,
         S::READING,
         {{"read", UNAVAILABLE}},
         S::UNREAD,
         {"read Password"},
         {"unknown 1", "let go, run"},
         "",
         "=",
         1},
        {"entered while the read is awaited: written, the late answer ignored",
         NO_VALUE,
         true,
         true,
         S::READING,
         {{"enter typed-pw"}, {"read", OK, "stale"}, {"write", OK}},
         S::KEYRING,
         {"read Password", "write Password=typed-pw"},
         {"unknown 1", "unknown 0", "let go, run"},
         "typed-pw",
         std::nullopt,
         0},
        {"entered after an unread one, the keyring refuses it: saved with the key file",
         NO_VALUE,
         true,
         true,
         S::READING,
         {{"read", UNAVAILABLE}, {"enter new-pw"}, {"write", UNAVAILABLE}},
         S::FILE,
         {"read Password", "write Password=new-pw"},
         {"unknown 1", "let go, run", "unknown 0"},
         "new-pw",
         "new-pw",
         2},
        {"saving turned off: removed from the keyring and the file",
         NO_VALUE,
         true,
         true,
         S::READING,
         {{"read", OK, "kr-pw"}, {"stop saving"}},
         S::FILE,
         {"read Password", "remove Password"},
         {"unknown 1", "unknown 0", "take kr-pw", "let go, run"},
         "kr-pw",
         std::nullopt,
         0},
        {"keyring switched off: into the file, checked, then out of the keyring",
         NO_VALUE,
         true,
         true,
         S::READING,
         {{"read", OK, "kr-pw"}, {"switch off"}},
         S::FILE,
         {"read Password", "remove Password"},
         {"unknown 1", "unknown 0", "take kr-pw", "let go, run"},
         "kr-pw",
         "kr-pw",
         0},
        {"keyring switched off while unread: stays where it is",
         NO_VALUE,
         true,
         true,
         S::READING,
         {{"read", UNAVAILABLE}, {"switch off"}},
         S::UNREAD,
         {"read Password"},
         {"unknown 1", "let go, run"},
         "",
         std::nullopt,
         1},
        {"keyring switched on: the file's password moves",
         PROTECTED,
         false,
         true,
         S::FILE,
         {{"switch on"}, {"write", OK}},
         S::KEYRING,
         {"write Password=pw"},
         {"unknown 0"},
         "pw",
         std::nullopt,
         0},
        {"no keyring in the session, no value: unread, quietly",
         NO_VALUE,
         true,
         false,
         S::UNREAD,
         {{"enter"}},
         S::UNREAD,
         {},
         {"unknown 1"},
         "",
         std::nullopt,
         0},
        {"no keyring in the session: the file's password stays there, and nothing moves",
         PROTECTED,
         true,
         false,
         S::FILE,
         {{"switch off"}, {"switch on"}},
         S::FILE,
         {},
         {"unknown 0"},
         "pw",
         "pw",
         0},
        {"no keyring in the session, an empty value: an empty password",
         PROTECTED_EMPTY,
         true,
         false,
         S::FILE,
         {},
         S::FILE,
         {},
         {"unknown 0"},
         "",
         "",
         0},
        {"no keyring in the session, a new one entered: saved with the key file",
         NO_VALUE,
         true,
         false,
         S::UNREAD,
         {{"enter new-pw"}},
         S::FILE,
         {},
         {"unknown 1", "unknown 0"},
         "new-pw",
         "new-pw",
         0},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.pszName);
        const std::string strStored = WriteFile(test.nFile);
        CFakeSecretStore store;
        store.m_bPresent = test.bPresent;
        std::vector<std::string> hooks;
        std::string strPassword;
        int32_t bSave = 1;
        CSavedPasswords* pPasswords = nullptr;
        bool bLastUnknown = false;
        CSavedPasswords::CHooks callbacks{
            [&](CSavedPasswords::Which nWhich, const std::string& strValue)
            {
                EXPECT_EQ(nWhich, CSavedPasswords::SERVER);
                strPassword = strValue;
                hooks.push_back("take " + strValue);
            },
            [&](bool bRun) { hooks.push_back(bRun ? "let go, run" : "let go"); },
            [&]
            {
                const bool bUnknown = pPasswords->IsUnknown(CSavedPasswords::SERVER);
                if (hooks.empty() || bUnknown != bLastUnknown)
                    hooks.push_back(bUnknown ? "unknown 1" : "unknown 0");
                bLastUnknown = bUnknown;
            }};
        testing::internal::CaptureStderr();
        {
            CSavedPasswords passwords(&store, SettingsFile(), "Config", KeyFile(), callbacks);
            pPasswords = &passwords;
            {
                CProfileStore file(SettingsFile(), "Config");
                const CProtection protection(KeyFile());
                strPassword = passwords.Load(CSavedPasswords::SERVER, file, protection, true);
                passwords.Load(CSavedPasswords::PROXY, file, protection, false);
            }
            passwords.Start(test.bKeyringSwitch);
            EXPECT_EQ(passwords.GetState(CSavedPasswords::SERVER), test.nAfterStart);
            EXPECT_EQ(passwords.IsReading(), test.nAfterStart == S::READING);
            // What Send or the start-up ping asks: to run now, or once read.
            EXPECT_EQ(passwords.RunMonitor(true), test.nAfterStart != S::READING);
            for (const Step& step : test.steps)
            {
                SCOPED_TRACE(step.strAction);
                Apply(store, passwords, strPassword, bSave, step);
            }
            EXPECT_EQ(passwords.GetState(CSavedPasswords::SERVER), test.nAtEnd);
            EXPECT_FALSE(passwords.IsReading());
            EXPECT_EQ(passwords.UnreadNotice().empty(), test.nAtEnd != S::UNREAD)
                << passwords.UnreadNotice();
            EXPECT_EQ(strPassword, test.strPassword);
            EXPECT_EQ(store.Log(), test.calls);
            EXPECT_EQ(hooks, test.hooks);
            // The save at exit asks nothing of the keyring.
            const std::vector<std::string> before = store.Log();
            {
                CProfileStore file(SettingsFile(), "Config");
                const CProtection protection(KeyFile());
                passwords.Save(CSavedPasswords::SERVER, file, protection, bSave, strPassword);
                passwords.Save(CSavedPasswords::PROXY, file, protection, 0, "");
                EXPECT_TRUE(file.Sync());
            }
            EXPECT_EQ(store.Log(), before);
        }
        const std::string strErr = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(strErr.begin(), strErr.end(), '\n'), long(test.nErrorLines)) << strErr;
        EXPECT_EQ(strErr.find("pw\n"), std::string::npos) << strErr;
        const std::optional<std::string> raw = RawValue();
        if (test.fileAfter == "=")
        {
            EXPECT_EQ(raw, strStored);
        }
        else if (!test.fileAfter)
        {
            EXPECT_EQ(raw, std::nullopt);
        }
        else
        {
            ASSERT_TRUE(raw);
            std::string strOpened;
            EXPECT_EQ(CProtection(KeyFile()).Open(*raw, strOpened), CProtection::OPEN_OK);
            EXPECT_EQ(strOpened, *test.fileAfter);
        }
        // An answer after the class is gone is dropped.
        store.Answer("read Password", CSecretStore::OK, "late");
        store.Answer("write Password", CSecretStore::OK);
    }
}

// The form's text names the password that could not be read and why, for each of the two.
TEST_F(SavedPasswordsTest, UnreadNoticeSaysWhichAndWhy)
{
    WriteFile(NO_VALUE);
    CFakeSecretStore store;
    CSavedPasswords passwords(&store, SettingsFile(), "Config", KeyFile(), {});
    {
        CProfileStore file(SettingsFile(), "Config");
        const CProtection protection(KeyFile());
        passwords.Load(CSavedPasswords::SERVER, file, protection, true);
        passwords.Load(CSavedPasswords::PROXY, file, protection, true);
    }
    passwords.Start(true);
    EXPECT_EQ(passwords.UnreadNotice(), "");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(
        store.Answer("read Password", CSecretStore::UNAVAILABLE, "", "the keyring is locked"));
    EXPECT_EQ(passwords.UnreadNotice(),
              "The saved password could not be read (the keyring is locked)");
    ASSERT_TRUE(store.Answer("read ProxyPassword", CSecretStore::UNAVAILABLE, "",
                             "the keyring did not answer within 25000 ms"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(passwords.UnreadNotice(),
              "The saved password could not be read (the keyring is locked); The saved proxy "
              "password could not be read (the keyring did not answer within 25000 ms)");
    EXPECT_TRUE(passwords.IsUnknown(CSavedPasswords::PROXY));
    passwords.Entered(CSavedPasswords::SERVER, 1, 1, "", "new-pw");
    EXPECT_EQ(passwords.UnreadNotice(), "The saved proxy password could not be read (the keyring "
                                        "did not answer within 25000 ms)");
}

} // namespace
