#pragma once

#include <string>

// The per-user base folders of the XDG rule. Read the environment anew on each call; no state
// of their own.

// The folder that the variable pszVariable names when it holds an absolute path, else $HOME
// followed by pszBelowHome ("/.config"); without a trailing slash.
std::string XdgBaseFolder(const char* pszVariable, const char* pszBelowHome);

// $XDG_CONFIG_HOME, by default $HOME/.config.
inline std::string XdgConfigHome()
{
    return XdgBaseFolder("XDG_CONFIG_HOME", "/.config");
}

// $XDG_STATE_HOME, by default $HOME/.local/state.
inline std::string XdgStateHome()
{
    return XdgBaseFolder("XDG_STATE_HOME", "/.local/state");
}
