#pragma once

#include <cstdint>

// A view attached to the document: the document posts it WM_URL_RESULT and WM_PING_RESULT; a
// watcher attached to it, WM_WATCH_STATE.
// Thread contract: PostToView is called from any thread (the workers too), with the document
// lock held; it must only queue the message (never block, never call back into the document).
class CDocumentView
{
public:
    virtual ~CDocumentView() = default;
    virtual void PostToView(uint32_t nMessage) = 0;
};
