#include "platform/Protection.h"

#include "tests/core/TempFolder.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

class ProtectionTest : public ::testing::Test
{
protected:
    CTempFolder m_folder;
    std::string m_strKey = m_folder.File("Quorvex/Vantorel.key");
    CProtection m_protection{m_strKey};
};

TEST_F(ProtectionTest, RoundTripCreatesAPrivateKeyAndHidesThePassword)
{
    std::string strStored;
    ASSERT_TRUE(m_protection.Protect("s3cret, pass", strStored));
    struct stat info;
    ASSERT_EQ(::lstat(m_strKey.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);

    EXPECT_EQ(strStored.find("s3cret"), std::string::npos);
    EXPECT_EQ(strStored.find("czNjcmV0"), std::string::npos); // plain base64 of the start
    std::string strPassword;
    ASSERT_TRUE(m_protection.Unprotect(strStored, strPassword));
    EXPECT_EQ(strPassword, "s3cret, pass");

    // A fresh nonce each time; an empty password is a value too.
    std::string strAgain;
    ASSERT_TRUE(m_protection.Protect("s3cret, pass", strAgain));
    EXPECT_NE(strAgain, strStored);
    ASSERT_TRUE(m_protection.Protect("", strAgain));
    ASSERT_TRUE(m_protection.Unprotect(strAgain, strPassword));
    EXPECT_EQ(strPassword, "");
}

TEST_F(ProtectionTest, ValuesThatAreNotOursDoNotOpen)
{
    std::string strStored;
    ASSERT_TRUE(m_protection.Protect("password", strStored));
    std::string strTampered = strStored;
    strTampered[strTampered.size() / 2] = strTampered[strTampered.size() / 2] == 'A' ? 'B' : 'A';

    CTempFolder otherFolder;
    CProtection otherUserKey(otherFolder.File("Vantorel.key"));
    std::string strOther;
    ASSERT_TRUE(otherUserKey.Protect("password", strOther));

    for (const std::string& strText :
         {std::string("cGFzc3dvcmQ="), std::string(""), std::string("not base64 !"), strTampered,
          strOther, strStored.substr(0, 20)})
    {
        std::string strPassword = "untouched";
        EXPECT_FALSE(m_protection.Unprotect(strText, strPassword)) << strText;
        EXPECT_EQ(strPassword, "untouched");
    }
}

TEST_F(ProtectionTest, UnprotectNeverCreatesAKey)
{
    std::string strPassword;
    EXPECT_FALSE(m_protection.Unprotect("cGFzc3dvcmQ=", strPassword));
    EXPECT_FALSE(std::filesystem::exists(m_strKey));
}

TEST_F(ProtectionTest, UnsafeKeyFilesAreRefused)
{
    std::string strStored;
    ASSERT_TRUE(m_protection.Protect("password", strStored));
    const std::string strGoodKey = ReadWholeFile(m_strKey);
    const std::string strCopy = m_folder.File("copy.key");
    WriteWholeFile(strCopy, strGoodKey);
    ::chmod(strCopy.c_str(), 0600);

    struct Case
    {
        const char* pszName;
        std::function<void()> fnSpoil;
        bool bNeedsRoot;
    } cases[] = {
        {"group readable", [&] { ::chmod(m_strKey.c_str(), 0640); }, false},
        {"others readable", [&] { ::chmod(m_strKey.c_str(), 0604); }, false},
        {"too short",
         [&]
         {
             WriteWholeFile(m_strKey, strGoodKey.substr(0, 31));
             ::chmod(m_strKey.c_str(), 0600);
         },
         false},
        {"too long",
         [&]
         {
             WriteWholeFile(m_strKey, strGoodKey + "x");
             ::chmod(m_strKey.c_str(), 0600);
         },
         false},
        {"symbolic link",
         [&]
         {
             std::filesystem::remove(m_strKey);
             std::filesystem::create_symlink(strCopy, m_strKey);
         },
         false},
        {"another user's file", [&] { ASSERT_EQ(::chown(m_strKey.c_str(), 65534, 65534), 0); },
         true},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.pszName);
        if (test.bNeedsRoot && ::geteuid() != 0)
        {
            std::cout << "skipped without root: " << test.pszName << "\n";
            continue;
        }
        std::filesystem::remove(m_strKey);
        WriteWholeFile(m_strKey, strGoodKey);
        ::chmod(m_strKey.c_str(), 0600);
        std::string strPassword;
        ASSERT_TRUE(m_protection.Unprotect(strStored, strPassword));

        test.fnSpoil();
        EXPECT_FALSE(m_protection.Unprotect(strStored, strPassword));
        std::string strNew;
        EXPECT_FALSE(m_protection.Protect("password", strNew)) << "a refused key was used";
        EXPECT_TRUE(strNew.empty());
    }
}

TEST_F(ProtectionTest, ConcurrentFirstUseAgreesOnOneKey)
{
    constexpr int kThreads = 8;
    std::vector<std::string> stored(kThreads);
    std::vector<int> results(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(
            [&, i]
            {
                CProtection protection(m_strKey);
                results[i] = protection.Protect("password " + std::to_string(i), stored[i]);
            });
    for (std::thread& thread : threads)
        thread.join();

    for (int i = 0; i < kThreads; ++i)
    {
        ASSERT_TRUE(results[i]) << i;
        std::string strPassword;
        ASSERT_TRUE(m_protection.Unprotect(stored[i], strPassword)) << i;
        EXPECT_EQ(strPassword, "password " + std::to_string(i));
    }
    // Only the key itself is left: every temporary file was removed.
    size_t nFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path() / "Quorvex"))
        nFiles += entry.is_regular_file() || entry.is_symlink();
    EXPECT_EQ(nFiles, 1u);
}

} // namespace
