#!/usr/bin/env python3
"""Asks the kernel, over a NETLINK_SOCK_DIAG socket as the database watchdog does, for the TCP
sockets of IPv4 to PORT on 127.0.0.1, and prints how many there are; exit 1 when the socket cannot
be made or the kernel does not answer (a unit that leaves out AF_NETLINK, a filter without the
calls).

usage: sock_diag.py PORT
"""

import socket
import struct
import sys

NETLINK_SOCK_DIAG = 4
SOCK_DIAG_BY_FAMILY = 20
NLM_F_REQUEST, NLM_F_DUMP = 0x1, 0x300
NLMSG_ERROR, NLMSG_DONE = 2, 3


def main():
    port = int(sys.argv[1])
    try:
        link = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, NETLINK_SOCK_DIAG)
    except OSError as error:
        sys.exit(f"sock_diag.py: no netlink socket: {error}")
    # inet_diag_req_v2: family, protocol, ext, pad, states; then inet_diag_sockid: the ports (by
    # their network order), the addresses, the interface and the cookie.
    request = struct.pack("=BBBBI", socket.AF_INET, socket.IPPROTO_TCP, 0, 0, 0xFFFFFFFF)
    request += struct.pack("!HH", 0, port) + bytes(32) + struct.pack("=III", 0, 0xFFFFFFFF, 0xFFFFFFFF)
    header = struct.pack("=IHHII", 16 + len(request), SOCK_DIAG_BY_FAMILY,
                         NLM_F_REQUEST | NLM_F_DUMP, 1, 0)
    try:
        link.sendto(header + request, (0, 0))
    except OSError as error:
        sys.exit(f"sock_diag.py: the kernel was not asked: {error}")
    found = 0
    while True:
        data = link.recv(65536)
        offset = 0
        while offset + 16 <= len(data):
            length, kind = struct.unpack_from("=IH", data, offset)
            if kind == NLMSG_DONE:
                print(f"{found} sockets to port {port}")
                return
            if kind == NLMSG_ERROR:
                sys.exit("sock_diag.py: the kernel refused the question")
            # inet_diag_msg: family, state, timer, retrans, then the id: source and destination
            # ports, source and destination addresses.
            destination_port = struct.unpack_from("!H", data, offset + 16 + 6)[0]
            destination = socket.inet_ntoa(data[offset + 16 + 24:offset + 16 + 28])
            if destination_port == port and destination == "127.0.0.1":
                found += 1
            offset += (length + 3) & ~3


if __name__ == "__main__":
    main()
