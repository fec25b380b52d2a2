"""The host's adapters as the system's own tools report them.

Prints, from `ip -j addr`, `ip -j route` and /sys/class/net:
  adapter NAME INDEX MAC(hex, no colons) ARPTYPE   for interfaces with IPv4
  v4 NAME ADDRESS MASK                             in the listing's order
  v6 NAME 32-HEX-DIGITS
  gw NAME ADDRESS                                  IPv4 default routes
"""
import ipaddress
import json
import subprocess


def ip_json(*args):
    out = subprocess.run(["ip", "-j"] + list(args), check=True, capture_output=True, text=True, timeout=10).stdout
    return json.loads(out) if out.strip() else []


def sys_read(name, item):
    try:
        with open("/sys/class/net/%s/%s" % (name, item)) as f:
            return f.read().strip()
    except OSError:
        return ""


def main():
    for link in ip_json("addr"):
        name = link["ifname"]
        infos = link.get("addr_info", [])
        v4 = [a for a in infos if a.get("family") == "inet"]
        v6 = [a for a in infos if a.get("family") == "inet6"]
        if not v4:
            continue
        mac = sys_read(name, "address").replace(":", "")
        print("adapter", name, link["ifindex"], mac, sys_read(name, "type"))
        for a in v4:
            net = ipaddress.ip_network("0.0.0.0/%d" % a["prefixlen"])
            print("v4", name, a["local"], net.netmask)
        for a in v6:
            print("v6", name, ipaddress.IPv6Address(a["local"]).packed.hex())
    for r in ip_json("route"):
        if r.get("dst") == "default" and "gateway" in r:
            print("gw", r["dev"], r["gateway"])


if __name__ == "__main__":
    main()
