#pragma once

// Sees top-level windows mapped on a display as the X server reports them: the moment a
// program's window is shown, without polling. (A poll that starts a process each time takes the
// CPU from the program it times, and the longer a program takes the more it is slowed.)

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <poll.h>
#include <xcb/xcb.h>

class CMapWatcher
{
public:
    using Clock = std::chrono::steady_clock;

    explicit CMapWatcher(const std::string& strDisplay)
        : m_pConnection(xcb_connect(strDisplay.c_str(), nullptr))
    {
        if (xcb_connection_has_error(m_pConnection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_pConnection)).data->root;
        const uint32_t nMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_void_cookie_t cookie =
            xcb_change_window_attributes_checked(m_pConnection, m_root, XCB_CW_EVENT_MASK, &nMask);
        xcb_generic_error_t* pError = xcb_request_check(m_pConnection, cookie);
        m_bWatching = pError == nullptr;
        std::free(pError);
    }
    ~CMapWatcher() { xcb_disconnect(m_pConnection); }
    CMapWatcher(const CMapWatcher&) = delete;
    CMapWatcher& operator=(const CMapWatcher&) = delete;

    bool Watching() const { return m_bWatching; }

    // Forgets what the server has reported so far.
    void Clear()
    {
        while (xcb_generic_event_t* pEvent = xcb_poll_for_event(m_pConnection))
            std::free(pEvent);
    }

    // When a top-level window whose WM_CLASS instance is strInstance was reported mapped, within
    // nTimeoutMs; nothing when none was.
    std::optional<Clock::time_point> WaitForMap(const std::string& strInstance, int nTimeoutMs)
    {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
        while (m_bWatching && !xcb_connection_has_error(m_pConnection))
        {
            while (xcb_generic_event_t* pEvent = xcb_poll_for_event(m_pConnection))
            {
                const Clock::time_point seen = Clock::now();
                const bool bMap = (pEvent->response_type & 0x7f) == XCB_MAP_NOTIFY;
                const xcb_window_t window =
                    bMap ? reinterpret_cast<xcb_map_notify_event_t*>(pEvent)->window : 0;
                std::free(pEvent);
                if (bMap && Instance(window) == strInstance)
                    return seen;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd fd = {xcb_get_file_descriptor(m_pConnection), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left));
        }
        return std::nullopt;
    }

private:
    // The first of WM_CLASS's two strings.
    std::string Instance(xcb_window_t window)
    {
        xcb_get_property_reply_t* pReply = xcb_get_property_reply(
            m_pConnection,
            xcb_get_property(m_pConnection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64),
            nullptr);
        std::string strInstance;
        if (pReply)
        {
            const char* pValue = static_cast<const char*>(xcb_get_property_value(pReply));
            const int nLength = xcb_get_property_value_length(pReply);
            strInstance.assign(pValue, strnlen(pValue, static_cast<size_t>(nLength)));
            std::free(pReply);
        }
        return strInstance;
    }

    xcb_connection_t* m_pConnection;
    xcb_window_t m_root = 0;
    bool m_bWatching = false;
};
