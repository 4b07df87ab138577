#!/bin/bash
d=$(mktemp -d); mkdir -p $d/Quorvex
printf '[Config]\nURL=http://127.0.0.1:18731/\nStartPingFlag=1\nLogSuccessFlag=1\n[Desktop]\nKeyring=0\nNotifications=0\nTrayIcon=0\n' > $d/Quorvex/Vantorel.conf
cd $d
export XDG_CONFIG_HOME=$d XDG_STATE_HOME=$d DBUS_SESSION_BUS_ADDRESS=disabled:
for t in "" "glibc.malloc.arena_max=1" "" "glibc.malloc.arena_max=1"; do
GLIBC_TUNABLES=$t $1 >/dev/null 2>&1 &
p=$!; sleep 1.5; echo "$t $(grep VmRSS /proc/$p/status)"; kill $p; wait $p 2>/dev/null
done
rm -rf $d
