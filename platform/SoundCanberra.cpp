#include "platform/SoundCanberra.h"

#include <canberra.h>
#include <dlfcn.h>

// The library's handle, the entry points this layer calls and the context. An open context is
// never destroyed: its sound backend plays on threads of its own, and destroying the context
// unloads the backend while such a thread may still be finishing a sound, which then runs
// unmapped code. So an open context and its library stay until the process ends.
struct CSoundCanberra::CCanberra
{
    explicit CCanberra(void* pLibrary) : pHandle(pLibrary) {}
    ~CCanberra()
    {
        if (pContext && !bOpened)
            pfnDestroy(pContext);
        if (!bOpened)
            dlclose(pHandle);
    }
    CCanberra(const CCanberra&) = delete;
    CCanberra& operator=(const CCanberra&) = delete;

    void* pHandle;
    ca_context* pContext = nullptr;
    bool bOpened = false;
    decltype(&ca_context_create) pfnCreate = nullptr;
    decltype(&ca_context_destroy) pfnDestroy = nullptr;
    decltype(&ca_context_change_props) pfnChangeProps = nullptr;
    decltype(&ca_context_open) pfnOpen = nullptr;
    decltype(&ca_context_play) pfnPlay = nullptr;
};

namespace
{
template <typename T> bool Resolve(void* pHandle, const char* pszName, T& pfn)
{
    pfn = reinterpret_cast<T>(dlsym(pHandle, pszName));
    return pfn != nullptr;
}
} // namespace

void CSoundCanberra::CCanberraDeleter::operator()(CCanberra* pCanberra) const
{
    delete pCanberra;
}

CSoundCanberra::CSoundCanberra(const char* pszLibrary) : m_pszLibrary(pszLibrary) {}

CSoundCanberra::~CSoundCanberra() = default;

const char* CSoundCanberra::EventId(SoundKind nKind)
{
    return nKind == SOUND_WARNING ? "dialog-warning" : "dialog-information";
}

bool CSoundCanberra::EnsureContext()
{
    if (m_pCanberra)
        return true;
    if (m_bUnavailable)
        return false;
    // Whatever fails below fails the same way again: try once per run.
    m_bUnavailable = true;
    // Kept mapped once loaded, even after dlclose: its sound backends may leave thread-exit
    // or exit handlers behind that must still find their code.
    void* pHandle = dlopen(m_pszLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!pHandle)
        return false;
    std::unique_ptr<CCanberra, CCanberraDeleter> pCanberra(new CCanberra(pHandle));
    if (!Resolve(pHandle, "ca_context_create", pCanberra->pfnCreate) ||
        !Resolve(pHandle, "ca_context_destroy", pCanberra->pfnDestroy) ||
        !Resolve(pHandle, "ca_context_change_props", pCanberra->pfnChangeProps) ||
        !Resolve(pHandle, "ca_context_open", pCanberra->pfnOpen) ||
        !Resolve(pHandle, "ca_context_play", pCanberra->pfnPlay))
        return false;
    if (pCanberra->pfnCreate(&pCanberra->pContext) != CA_SUCCESS)
    {
        pCanberra->pContext = nullptr;
        return false;
    }
    pCanberra->pfnChangeProps(pCanberra->pContext, CA_PROP_APPLICATION_NAME, "Vantorel",
                              CA_PROP_APPLICATION_ID, "vantorel", CA_PROP_APPLICATION_ICON_NAME,
                              "vantorel", nullptr);
    if (pCanberra->pfnOpen(pCanberra->pContext) != CA_SUCCESS)
        return false;
    pCanberra->bOpened = true;
    m_pCanberra = std::move(pCanberra);
    m_bUnavailable = false;
    return true;
}

bool CSoundCanberra::Play(SoundKind nKind)
{
    if (!EnsureContext())
        return false;
    const char* pszDescription = nKind == SOUND_WARNING ? "Vantorel error" : "Vantorel success";
    const int nResult =
        m_pCanberra->pfnPlay(m_pCanberra->pContext, 0, CA_PROP_EVENT_ID, EventId(nKind),
                             CA_PROP_EVENT_DESCRIPTION, pszDescription, nullptr);
    return nResult == CA_SUCCESS;
}
