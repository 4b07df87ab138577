#include "ui/BeepFallbackSound.h"

#include <QApplication>

CBeepFallbackSound::CBeepFallbackSound(std::unique_ptr<CSoundPlayer> pInner,
                                       std::function<void()> fnBeep)
    : m_pInner(std::move(pInner)), m_fnBeep(std::move(fnBeep))
{
    if (!m_fnBeep)
        m_fnBeep = [] { QApplication::beep(); };
}

bool CBeepFallbackSound::Play(SoundKind nKind)
{
    if (!m_pInner || !m_pInner->Play(nKind))
        m_fnBeep();
    return true;
}
