#pragma once

#include <memory>

#include "platform/SoundPlayer.h"

// Plays the freedesktop event sounds "dialog-warning" and "dialog-information" through
// libcanberra. The library is loaded and the context opened on the first Play, so that a run
// that never plays a sound never maps the library; when it cannot be loaded, Play answers
// false and the caller falls back to its beep. ALSA's own error reports are turned off for the
// process (without a sound device they are eight lines for each sound): the first sound that
// fails says why in one line on standard error, and when there is no sound device at all no
// sound is tried again in this run.
// Thread contract: one thread only (the user-interface thread); libcanberra plays in the
// background and Play never waits for the sound to end.
class CSoundCanberra final : public CSoundPlayer
{
public:
    // The runtime name of the library, as its package installs it.
    static constexpr const char* DEFAULT_LIBRARY = "libcanberra.so.0";

    explicit CSoundCanberra(const char* pszLibrary = DEFAULT_LIBRARY);
    ~CSoundCanberra() override;
    CSoundCanberra(const CSoundCanberra&) = delete;
    CSoundCanberra& operator=(const CSoundCanberra&) = delete;

    bool Play(SoundKind nKind) override;

    // The event id that libcanberra is asked for.
    static const char* EventId(SoundKind nKind);

private:
    // The loaded library, its entry points and the open context (in the source file).
    struct CCanberra;
    struct CCanberraDeleter
    {
        void operator()(CCanberra* pCanberra) const;
    };

    bool EnsureContext();
    // After a failed sound: the one line on standard error, once.
    void SayWhyNot(int nResult);

    const char* m_pszLibrary;
    std::unique_ptr<CCanberra, CCanberraDeleter> m_pCanberra;
    // Set once loading the library or opening the context failed, or no sound device was
    // found: no sound in this run.
    bool m_bUnavailable = false;
    // Set once a failed sound was said on standard error.
    bool m_bSaid = false;
};
