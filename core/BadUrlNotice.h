#pragma once

// Shows the modal "Bad URL" notice for an address the parser refused, and returns once the
// user has closed it.
// Thread contract: user-interface thread only (the document calls it from ApplyUrl).
class CBadUrlNotice
{
public:
    virtual ~CBadUrlNotice() = default;
    virtual void ShowBadUrl() = 0;
};
