#include "platform/SoundCanberra.h"

#include <canberra.h>
#include <cstdio>
#include <dlfcn.h>
#include <string>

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
    decltype(&ca_strerror) pfnStrError = nullptr;
};

namespace
{
template <typename T> bool Resolve(void* pHandle, const char* pszName, T& pfn)
{
    pfn = reinterpret_cast<T>(dlsym(pHandle, pszName));
    return pfn != nullptr;
}

// The few calls of ALSA's library used here, by their C signatures (its headers are not needed
// for them). It is the library libcanberra's ALSA backend plays through: one copy per process.
using AlsaErrorHandler = void (*)(const char* pszFile, int nLine, const char* pszFunction,
                                  int nError, const char* pszFormat, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler fnHandler);
using AlsaPcmOpen = int (*)(void** ppPcm, const char* pszName, int nStream, int nMode);
using AlsaPcmClose = int (*)(void* pPcm);
using AlsaStrError = const char* (*)(int nError);
constexpr int kAlsaStreamPlayback = 0;
constexpr int kAlsaNonBlocking = 1;

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA's library, loaded once per process with its error reports turned off (they would go to
// standard error from any thread that plays); null when it is not installed.
void* QuietAlsa()
{
    static void* const s_pHandle = []
    {
        void* pHandle = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        AlsaSetErrorHandler pfnSet = nullptr;
        if (pHandle && Resolve(pHandle, "snd_lib_error_set_handler", pfnSet))
            pfnSet(&IgnoreAlsaError);
        return pHandle;
    }();
    return s_pHandle;
}

// Why ALSA's default device does not open for playback; empty when it opens (or ALSA cannot be
// asked).
std::string AlsaDeviceMissing()
{
    void* pAlsa = QuietAlsa();
    AlsaPcmOpen pfnOpen = nullptr;
    AlsaPcmClose pfnClose = nullptr;
    AlsaStrError pfnStrError = nullptr;
    if (!pAlsa || !Resolve(pAlsa, "snd_pcm_open", pfnOpen) ||
        !Resolve(pAlsa, "snd_pcm_close", pfnClose) || !Resolve(pAlsa, "snd_strerror", pfnStrError))
        return {};
    void* pPcm = nullptr;
    const int nError = pfnOpen(&pPcm, "default", kAlsaStreamPlayback, kAlsaNonBlocking);
    if (nError >= 0)
    {
        pfnClose(pPcm);
        return {};
    }
    const char* pszWhy = pfnStrError(nError);
    return pszWhy ? pszWhy : std::to_string(nError);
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
    // Before libcanberra loads its backend, which reports through ALSA.
    QuietAlsa();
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
        !Resolve(pHandle, "ca_context_play", pCanberra->pfnPlay) ||
        !Resolve(pHandle, "ca_strerror", pCanberra->pfnStrError))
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
    if (m_bUnavailable || !EnsureContext())
        return false;
    const char* pszDescription = nKind == SOUND_WARNING ? "Vantorel error" : "Vantorel success";
    const int nResult =
        m_pCanberra->pfnPlay(m_pCanberra->pContext, 0, CA_PROP_EVENT_ID, EventId(nKind),
                             CA_PROP_EVENT_DESCRIPTION, pszDescription, nullptr);
    if (nResult == CA_SUCCESS)
        return true;
    SayWhyNot(nResult);
    return false;
}

void CSoundCanberra::SayWhyNot(int nResult)
{
    if (m_bSaid)
        return;
    m_bSaid = true;
    // libcanberra's answer is the same for a missing device and a missing sound file; ALSA's
    // default device tells them apart.
    const std::string strNoDevice = AlsaDeviceMissing();
    if (!strNoDevice.empty())
    {
        m_bUnavailable = true;
        std::fprintf(stderr, "vantorel: no sound device (%s); alerts beep instead\n",
                     strNoDevice.c_str());
        return;
    }
    const char* pszWhy = m_pCanberra->pfnStrError(nResult);
    std::fprintf(stderr,
                 "vantorel: the alert sound could not be played (%s); alerts beep instead\n",
                 pszWhy ? pszWhy : std::to_string(nResult).c_str());
}
