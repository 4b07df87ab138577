#pragma once

#include <functional>
#include <memory>

#include "platform/SoundPlayer.h"

// Plays through another player and beeps when no sound system took the sound, so that an
// alert is never silent.
// Thread contract: user-interface thread only.
class CBeepFallbackSound final : public CSoundPlayer
{
public:
    // fnBeep defaults to QApplication::beep.
    explicit CBeepFallbackSound(std::unique_ptr<CSoundPlayer> pInner,
                                std::function<void()> fnBeep = {});

    // Always true: the beep stands in for a sound that could not be played.
    bool Play(SoundKind nKind) override;

private:
    std::unique_ptr<CSoundPlayer> m_pInner;
    std::function<void()> m_fnBeep;
};
