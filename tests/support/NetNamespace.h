#pragma once

#include <functional>
#include <optional>
#include <string>

// Runs test code inside a private network namespace (and, for a private /etc/hosts, a private
// mount namespace) on a thread of its own. Namespaces belong to a thread, and every thread the
// body starts inherits them, so a monitor built inside the body pings inside the namespace.
// Thread contract: Run may be called from any thread; each call makes its own namespaces.
class CNetNamespace
{
public:
    struct COptions
    {
        // Brings the loopback interface up.
        bool bLoopbackUp = true;
        // Opens net.ipv4.ping_group_range to every group, so ping sockets are allowed.
        bool bOpenPingGroup = false;
        // Sets net.ipv4.icmp_echo_ignore_all, so no echo is ever answered.
        bool bIgnoreEcho = false;
        // Drops CAP_NET_RAW from the body's thread, so raw sockets are refused.
        bool bDropRawCapability = false;
        // Contents of a private /etc/hosts, bind-mounted over the real one.
        std::optional<std::string> hostsFile;
    };

    // Sets the namespaces up and runs body in them. Returns an empty text once body has run;
    // otherwise the reason the namespaces could not be made (body did not run), for a skip.
    static std::string Run(const COptions& options, const std::function<void()>& body);
};
