#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/FontHeadStart.h"

extern char** environ;

namespace
{
std::vector<std::string> Environment()
{
    std::vector<std::string> arrVariables;
    for (char** ppEntry = environ; *ppEntry; ++ppEntry)
        arrVariables.emplace_back(*ppEntry);
    return arrVariables;
}

TEST(FontHeadStart, PutsTheStartupTokensLastSoThatTakingThemOutMovesNoOtherVariable)
{
    // The tokens first, other variables after them.
    setenv("DESKTOP_STARTUP_ID", "host-1234_TIME5678", 1);
    setenv("XDG_ACTIVATION_TOKEN", "token-9", 1);
    setenv("VANTOREL_AFTER_TOKENS", "kept", 1);
    const std::vector<std::string> before = Environment();

    CFontHeadStart::PutStartupTokensLast();
    std::vector<std::string> after = Environment();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[after.size() - 2], "DESKTOP_STARTUP_ID=host-1234_TIME5678");
    EXPECT_EQ(after.back(), "XDG_ACTIVATION_TOKEN=token-9");
    std::vector<std::string> sortedBefore = before, sortedAfter = after;
    std::sort(sortedBefore.begin(), sortedBefore.end());
    std::sort(sortedAfter.begin(), sortedAfter.end());
    EXPECT_EQ(sortedAfter, sortedBefore);

    // Taking the first token out, as the window system's connection does, leaves every other
    // variable where a reader in the middle of the list expects it.
    const size_t nCount = after.size();
    std::vector<char*> arrPointers(environ, environ + nCount - 2);
    unsetenv("DESKTOP_STARTUP_ID");
    EXPECT_EQ(std::vector<char*>(environ, environ + nCount - 2), arrPointers);
    EXPECT_EQ(std::getenv("VANTOREL_AFTER_TOKENS"), std::string("kept"));
    unsetenv("XDG_ACTIVATION_TOKEN");
    unsetenv("VANTOREL_AFTER_TOKENS");
}

} // namespace
