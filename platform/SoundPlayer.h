#pragma once

// The two notification sounds of the program, behind an interface narrow enough to fake.
// Thread contract: implementations are called from the user-interface thread only.
class CSoundPlayer
{
public:
    enum SoundKind
    {
        SOUND_WARNING,
        SOUND_INFORMATION,
    };

    virtual ~CSoundPlayer() = default;

    // Asks the sound system to play the sound; false when no sound system took it, so that
    // the caller can fall back to a plain beep.
    virtual bool Play(SoundKind nKind) = 0;
};
