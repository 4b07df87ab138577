#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "platform/SoundCanberra.h"
#include "tests/support/FetchTestDir.h"
#include "tests/support/WaitUntil.h"
#include "ui/BeepFallbackSound.h"

namespace
{
// Answers as a sound system that is there or not.
class CFakePlayer final : public CSoundPlayer
{
public:
    explicit CFakePlayer(bool bAvailable, std::vector<SoundKind>& arrPlayed)
        : m_bAvailable(bAvailable), m_arrPlayed(arrPlayed)
    {
    }
    bool Play(SoundKind nKind) override
    {
        m_arrPlayed.push_back(nKind);
        return m_bAvailable;
    }

private:
    bool m_bAvailable;
    std::vector<SoundKind>& m_arrPlayed;
};

TEST(BeepFallbackSound, BeepsOnlyWhenNoSoundSystemTookTheSound)
{
    for (bool bAvailable : {true, false})
    {
        std::vector<CSoundPlayer::SoundKind> arrPlayed;
        int nBeeps = 0;
        CBeepFallbackSound sound(std::make_unique<CFakePlayer>(bAvailable, arrPlayed),
                                 [&] { ++nBeeps; });
        EXPECT_TRUE(sound.Play(CSoundPlayer::SOUND_WARNING));
        EXPECT_TRUE(sound.Play(CSoundPlayer::SOUND_INFORMATION));
        EXPECT_EQ(arrPlayed, (std::vector<CSoundPlayer::SoundKind>{
                                 CSoundPlayer::SOUND_WARNING, CSoundPlayer::SOUND_INFORMATION}));
        EXPECT_EQ(nBeeps, bAvailable ? 0 : 2);
    }
}

TEST(SoundCanberra, AsksForTheTwoFreedesktopEvents)
{
    EXPECT_STREQ(CSoundCanberra::EventId(CSoundPlayer::SOUND_WARNING), "dialog-warning");
    EXPECT_STREQ(CSoundCanberra::EventId(CSoundPlayer::SOUND_INFORMATION), "dialog-information");
}

// True while libcanberra is mapped into this process.
bool CanberraLoaded()
{
    void* pHandle = dlopen(CSoundCanberra::DEFAULT_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (pHandle)
        dlclose(pHandle);
    return pHandle != nullptr;
}

TEST(SoundCanberra, LoadsTheLibraryOnlyForTheFirstSound)
{
    // The library stays mapped once loaded, so this test comes before every other one that
    // plays through it (and under ctest each test has a process of its own).
    CSoundCanberra sound;
    EXPECT_FALSE(CanberraLoaded());
    sound.Play(CSoundPlayer::SOUND_WARNING);
    EXPECT_TRUE(CanberraLoaded());
}

TEST(SoundCanberra, PlaysOrReportsThatItCouldNotAndKeepsAnswering)
{
    // Whether a sound device exists depends on the machine; either answer is fine, but the
    // player must answer the same way again, quickly, and never crash without a device.
    CSoundCanberra sound;
    const bool bFirst = sound.Play(CSoundPlayer::SOUND_WARNING);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sound.Play(CSoundPlayer::SOUND_INFORMATION), bFirst);
}

TEST(SoundCanberra, WithoutTheLibraryNoSoundIsPlayed)
{
    CSoundCanberra sound("libcanberra-not-installed.so.0");
    for (CSoundPlayer::SoundKind nKind :
         {CSoundPlayer::SOUND_WARNING, CSoundPlayer::SOUND_INFORMATION,
          CSoundPlayer::SOUND_WARNING})
        EXPECT_FALSE(sound.Play(nKind));
}

TEST(SoundCanberra, PlaysTheThemeSoundThroughTheLibraryToTheAudioDevice)
{
    // An ALSA configuration of our own whose default device writes what it plays to a file.
    CFetchTestDir dir;
    const std::string strOut = dir.File("played.raw");
    dir.Write("asound.conf", "pcm.!default { type file slave.pcm \"null\" file \"" + strOut +
                                 "\" format \"raw\" }\npcm.null { type null }\n");
    setenv("ALSA_CONFIG_PATH", dir.File("asound.conf").c_str(), 1);
    {
        CSoundCanberra sound;
        EXPECT_TRUE(sound.Play(CSoundPlayer::SOUND_WARNING));
        std::error_code error;
        EXPECT_TRUE(WaitUntil([&] { return std::filesystem::file_size(strOut, error) > 0; }))
            << "no audio reached " << strOut;
    }
    unsetenv("ALSA_CONFIG_PATH");
}

// Plays warning and information sounds in turn through the player the program uses; returns
// what went to standard error, with the beeps counted.
std::string PlayFourAlerts(int& nBeeps)
{
    nBeeps = 0;
    testing::internal::CaptureStderr();
    {
        CBeepFallbackSound sound(std::make_unique<CSoundCanberra>(), [&] { ++nBeeps; });
        for (int i = 0; i < 4; ++i)
            sound.Play(i % 2 ? CSoundPlayer::SOUND_INFORMATION : CSoundPlayer::SOUND_WARNING);
    }
    return testing::internal::GetCapturedStderr();
}

void ExpectOneLineAndFourBeeps(const std::string& strErrors, int nBeeps)
{
    EXPECT_EQ(nBeeps, 4);
    EXPECT_EQ(std::count(strErrors.begin(), strErrors.end(), '\n'), 1) << strErrors;
    EXPECT_EQ(strErrors.rfind("vantorel: no sound device (", 0), 0u) << strErrors;
    EXPECT_NE(strErrors.find("); alerts beep instead\n"), std::string::npos) << strErrors;
    EXPECT_EQ(strErrors.find("ALSA"), std::string::npos) << strErrors;
}

TEST(SoundCanberra, WithoutASoundDeviceOneLineSaysSoAndEveryAlertBeeps)
{
    // Default's card looked up by name and not found, as ALSA's own configuration does on a
    // machine without a sound card: its library reports four lines per sound tried.
    CFetchTestDir dir;
    dir.Write("asound.conf",
              "pcm.!default { type hw card { @func card_inum card \"VantorelNone\" } }\n");
    setenv("ALSA_CONFIG_PATH", dir.File("asound.conf").c_str(), 1);
    int nBeeps = 0;
    const std::string strErrors = PlayFourAlerts(nBeeps);
    unsetenv("ALSA_CONFIG_PATH");
    ExpectOneLineAndFourBeeps(strErrors, nBeeps);
}

TEST(SoundCanberra, OnAMachineWithoutSoundCardsTheSystemConfigurationSaysOneLine)
{
    if (std::filesystem::exists("/dev/snd"))
        GTEST_SKIP() << "this machine has sound devices";
    int nBeeps = 0;
    const std::string strErrors = PlayFourAlerts(nBeeps);
    ExpectOneLineAndFourBeeps(strErrors, nBeeps);
}
} // namespace
