#include "support/XdgFolders.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace
{
// Sets (or, with nullptr, removes) one variable for a scope and puts the old value back.
class CEnvValue
{
public:
    CEnvValue(const char* pszName, const char* pszValue) : m_strName(pszName)
    {
        if (const char* pszOld = std::getenv(pszName))
            m_old = pszOld;
        if (pszValue)
            ::setenv(pszName, pszValue, 1);
        else
            ::unsetenv(pszName);
    }
    ~CEnvValue()
    {
        if (m_old)
            ::setenv(m_strName.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_strName.c_str());
    }

private:
    std::string m_strName;
    std::optional<std::string> m_old;
};
} // namespace

TEST(XdgFolders, TheVariableWhenAbsoluteElseBelowHome)
{
    const struct
    {
        const char* pszVariable; // nullptr: not set
        const char* pszHome;
        const char* pszConfig;
        const char* pszState;
    } cases[] = {
        {"/x/y", "/home/a", "/x/y", "/x/y"},
        {"/x/y//", "/home/a", "/x/y", "/x/y"},
        {"/", "/home/a", "/", "/"},
        {nullptr, "/home/a", "/home/a/.config", "/home/a/.local/state"},
        {"", "/home/a", "/home/a/.config", "/home/a/.local/state"},
        // Relative folders are not valid by the rule.
        {"x/y", "/home/a", "/home/a/.config", "/home/a/.local/state"},
        {nullptr, nullptr, "/.config", "/.local/state"},
    };
    for (const auto& c : cases)
    {
        const CEnvValue home("HOME", c.pszHome);
        const CEnvValue config("XDG_CONFIG_HOME", c.pszVariable);
        const CEnvValue state("XDG_STATE_HOME", c.pszVariable);
        const std::string strCase = std::string(c.pszVariable ? c.pszVariable : "(unset)") +
                                    ", HOME " + (c.pszHome ? c.pszHome : "(unset)");
        EXPECT_EQ(XdgConfigHome(), c.pszConfig) << strCase;
        EXPECT_EQ(XdgStateHome(), c.pszState) << strCase;
    }
}
