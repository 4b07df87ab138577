#include "probe/HttpResult.h"
#include "probe/SharedBody.h"

#include <gtest/gtest.h>

#include <string>

// Copies of a record share its body; the holder's change never reaches a copy made before it.
TEST(SharedBody, CopiesShareTheBytesAndAChangeAfterACopyIsTheHoldersAlone)
{
    CHttpResult result;
    EXPECT_TRUE(result.m_strBody.empty());
    result.m_strBody.Edit().append("first");
    result.m_arrBody.Edit().push_back(7);

    const CHttpResult copy = result;
    EXPECT_TRUE(copy.m_strBody.SharesWith(result.m_strBody));
    EXPECT_TRUE(copy.m_arrBody.SharesWith(result.m_arrBody));
    EXPECT_EQ(copy.m_strBody.Get().data(), result.m_strBody.Get().data());

    result.m_strBody.Edit().append(" and more");
    EXPECT_EQ(result.m_strBody, std::string("first and more"));
    EXPECT_EQ(copy.m_strBody, std::string("first"));
    EXPECT_FALSE(copy.m_strBody.SharesWith(result.m_strBody));

    // A new attempt starts from nothing; the copy keeps what it had.
    result.Reset();
    EXPECT_TRUE(result.m_strBody.empty());
    EXPECT_TRUE(result.m_arrBody.empty());
    EXPECT_EQ(copy.m_arrBody.size(), 1u);
    EXPECT_EQ(copy.m_strBody, std::string("first"));
}
