#pragma once

#include <string>

// The program's XDG autostart entry, $XDG_CONFIG_HOME/autostart/com.quorvex.Vantorel.desktop:
// the installed desktop entry with the Exec of the installed program, so that the desktop
// starts it at login. No state of its own: the environment is read on each call.
class CAutostartEntry
{
public:
    static std::string Path();
    // The entry's text, for the program at strProgram.
    static std::string Text(const std::string& strProgram);
    // The installed program, as the build's install rules place it.
    static std::string InstalledProgram();

    static bool Exists();
    // Writes the entry (replacing one there) with the folder made when missing; false, with
    // why in strError, when it cannot.
    static bool Write(std::string& strError);
    // Removes the entry; true also when there was none.
    static bool Remove(std::string& strError);
    // Makes the entry follow the switch: written when on, removed when off.
    static bool Follow(bool bStartAtLogin, std::string& strError);
};
