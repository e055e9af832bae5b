"""Resolves one DNS-SD service with python3-zeroconf, then waits for its withdrawal.

Usage: browse_service.py TYPE NAME RESOLVE_SECONDS REMOVE_SECONDS
Prints one JSON line with what was resolved (or "unresolved"), then "removed" once the
service's goodbye arrives, or "still present" when it does not within REMOVE_SECONDS.
The caller withdraws the service after reading the first line.
"""
import json
import sys
import threading
import time

from zeroconf import IPVersion, ServiceBrowser, ServiceListener, Zeroconf


def main():
    service_type, name = sys.argv[1], sys.argv[2]
    resolve_seconds, remove_seconds = float(sys.argv[3]), float(sys.argv[4])
    zc = Zeroconf(ip_version=IPVersion.V4Only)
    removed = threading.Event()

    class Listener(ServiceListener):
        def add_service(self, zc, type_, name_):
            pass

        def update_service(self, zc, type_, name_):
            pass

        def remove_service(self, zc, type_, name_):
            if name_ == name:
                removed.set()

    browser = ServiceBrowser(zc, service_type, Listener())
    info = None
    deadline = time.monotonic() + resolve_seconds
    while info is None and time.monotonic() < deadline:
        info = zc.get_service_info(service_type, name, timeout=1000)
    if info is None:
        print("unresolved", flush=True)
        browser.cancel()
        zc.close()
        return 1
    print(json.dumps({
        "name": info.name,
        "server": info.server,
        "port": info.port,
        "priority": info.priority,
        "weight": info.weight,
        "addresses": info.parsed_addresses(),
        "properties": {k.decode(): (v or b"").decode() for k, v in info.properties.items()},
    }, sort_keys=True), flush=True)
    print("removed" if removed.wait(remove_seconds) else "still present", flush=True)
    browser.cancel()
    zc.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
