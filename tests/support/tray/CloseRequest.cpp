// Asks a window to close as a window manager's close button does: a WM_DELETE_WINDOW client
// message of WM_PROTOCOLS. Usage: vantorel_close_request WINDOW-ID (decimal or 0x hex).
// Status 0 once the message is sent, 2 on a bad argument, 1 without a display.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace
{
xcb_atom_t Atom(xcb_connection_t* pConnection, const char* pszName)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(pConnection, 0, uint16_t(std::strlen(pszName)), pszName);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> pReply(
        xcb_intern_atom_reply(pConnection, cookie, nullptr), &std::free);
    return pReply ? pReply->atom : xcb_atom_t(XCB_ATOM_NONE);
}
} // namespace

int main(int argc, char** argv)
{
    char* pszEnd = nullptr;
    const unsigned long nWindow = argc == 2 ? std::strtoul(argv[1], &pszEnd, 0) : 0;
    if (argc != 2 || nWindow == 0 || *pszEnd != '\0')
    {
        std::fprintf(stderr, "usage: %s WINDOW-ID\n", argv[0]);
        return 2;
    }
    xcb_connection_t* pConnection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(pConnection))
    {
        std::fprintf(stderr, "cannot open the display\n");
        xcb_disconnect(pConnection);
        return 1;
    }
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(nWindow);
    event.type = Atom(pConnection, "WM_PROTOCOLS");
    event.data.data32[0] = Atom(pConnection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(pConnection, 0, xcb_window_t(nWindow), XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(pConnection);
    // A round trip: the message has reached the server before the connection goes.
    free(xcb_get_input_focus_reply(pConnection, xcb_get_input_focus(pConnection), nullptr));
    xcb_disconnect(pConnection);
    return 0;
}
