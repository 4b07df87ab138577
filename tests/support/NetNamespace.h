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
        // Sets net.ipv6.icmp.echo_ignore_all, so no ICMPv6 echo is ever answered.
        bool bIgnoreEcho6 = false;
        // Drops CAP_NET_RAW from the body's thread, so raw sockets are refused.
        bool bDropRawCapability = false;
        // Contents of a private /etc/hosts, bind-mounted over the real one.
        std::optional<std::string> hostsFile;
        // A second namespace as a router behind a veth pair (needs the ip command): this side
        // is 10.77.0.1, the router 10.77.0.2, and 10.88.0.0/16 goes through the router, which
        // answers with ICMP errors (see the addresses below). Over IPv6 the same: this side
        // fd00:77::1 and fe80::1, the router fd00:77::2 and fe80::2, fd00:88::/32 through it.
        bool bRouter = false;
    };

    static constexpr const char* kRouterAddress = "10.77.0.2";
    // The router holds an unreachable route for it: host unreachable.
    static constexpr const char* kHostUnreachable = "10.88.1.1";
    // The router holds a prohibit route for it: communication administratively prohibited.
    static constexpr const char* kProhibited = "10.88.2.1";
    // The router has no route for it: network unreachable.
    static constexpr const char* kNetUnreachable = "10.88.3.1";
    // The same over IPv6: the router's addresses, and destinations behind it.
    static constexpr const char* kRouterAddress6 = "fd00:77::2";
    static constexpr const char* kLocalAddress6 = "fd00:77::1";
    // This side's and the router's link-local addresses, on the interfaces named here.
    static constexpr const char* kLocalLinkLocal6 = "fe80::1";
    static constexpr const char* kRouterLinkLocal6 = "fe80::2";
    static constexpr const char* kLocalInterface = "vA";
    // An unreachable route: no route to destination.
    static constexpr const char* kUnreachableRoute6 = "fd00:88:1::1";
    // A prohibit route: communication administratively prohibited.
    static constexpr const char* kProhibited6 = "fd00:88:2::1";
    // The router has no route for it.
    static constexpr const char* kNoRoute6 = "fd00:88:3::1";
    // On the router's link, owned by nobody.
    static constexpr const char* kSilentNeighbour6 = "fd00:77::99";

    // Sets the namespaces up and runs body in them. Returns an empty text once body has run;
    // otherwise the reason the namespaces could not be made (body did not run), for a skip.
    static std::string Run(const COptions& options, const std::function<void()>& body);
};
