#pragma once

#include <memory>

#include "platform/SoundPlayer.h"

struct ca_context;

// Plays the freedesktop event sounds "dialog-warning" and "dialog-information" through
// libcanberra. The context is opened on the first Play, so that start-up pays nothing for it.
// Thread contract: one thread only (the user-interface thread); libcanberra plays in the
// background and Play never waits for the sound to end.
class CSoundCanberra final : public CSoundPlayer
{
public:
    CSoundCanberra();
    ~CSoundCanberra() override;
    CSoundCanberra(const CSoundCanberra&) = delete;
    CSoundCanberra& operator=(const CSoundCanberra&) = delete;

    bool Play(SoundKind nKind) override;

    // The event id that libcanberra is asked for.
    static const char* EventId(SoundKind nKind);

private:
    struct CContextDeleter
    {
        void operator()(ca_context* pContext) const;
    };

    bool EnsureContext();

    std::unique_ptr<ca_context, CContextDeleter> m_pContext;
    // Set once opening the context failed: no sound server will answer in this run.
    bool m_bUnavailable = false;
};
