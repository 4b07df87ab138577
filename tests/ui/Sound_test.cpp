#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/SoundCanberra.h"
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

TEST(SoundCanberra, PlaysOrReportsThatItCouldNotAndKeepsAnswering)
{
    // Whether a sound device exists depends on the machine; either answer is fine, but the
    // player must answer the same way again, quickly, and never crash without a device.
    CSoundCanberra sound;
    const bool bFirst = sound.Play(CSoundPlayer::SOUND_WARNING);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sound.Play(CSoundPlayer::SOUND_INFORMATION), bFirst);
}
} // namespace
