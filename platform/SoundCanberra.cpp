#include "platform/SoundCanberra.h"

#include <canberra.h>

void CSoundCanberra::CContextDeleter::operator()(ca_context* pContext) const
{
    ca_context_destroy(pContext);
}

CSoundCanberra::CSoundCanberra() = default;

CSoundCanberra::~CSoundCanberra() = default;

const char* CSoundCanberra::EventId(SoundKind nKind)
{
    return nKind == SOUND_WARNING ? "dialog-warning" : "dialog-information";
}

bool CSoundCanberra::EnsureContext()
{
    if (m_pContext)
        return true;
    if (m_bUnavailable)
        return false;
    ca_context* pContext = nullptr;
    if (ca_context_create(&pContext) != CA_SUCCESS)
    {
        m_bUnavailable = true;
        return false;
    }
    m_pContext.reset(pContext);
    ca_context_change_props(pContext, CA_PROP_APPLICATION_NAME, "Vantorel", CA_PROP_APPLICATION_ID,
                            "vantorel", CA_PROP_APPLICATION_ICON_NAME, "vantorel", nullptr);
    if (ca_context_open(pContext) != CA_SUCCESS)
    {
        m_pContext.reset();
        m_bUnavailable = true;
        return false;
    }
    return true;
}

bool CSoundCanberra::Play(SoundKind nKind)
{
    if (!EnsureContext())
        return false;
    const char* pszDescription = nKind == SOUND_WARNING ? "Vantorel error" : "Vantorel success";
    int nResult = ca_context_play(m_pContext.get(), 0, CA_PROP_EVENT_ID, EventId(nKind),
                                  CA_PROP_EVENT_DESCRIPTION, pszDescription, nullptr);
    return nResult == CA_SUCCESS;
}
