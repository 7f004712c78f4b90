#!/usr/bin/python3
"""Holds the daemon's book open in the real Evolution Data Server while the test restarts the
daemon twice, each time with a new token (the second time on a new port, the old one being
taken), and checks that EDS follows each change made after a restart.

Usage: eds_restart_client.py SIGNAL_DIR. Before restart N it prints "waiting for restart N"
and waits for the file SIGNAL_DIR/restarted-N. EDS must never report the credentials
"rejected" after the first restart (it kept the port); after the second it may once, before
the daemon's credentials request reaches it. Prints one line per step; exits 1 with the
failed step's message.
"""

import os
import sys
import time

from eds_common import Contacts, Gio, connect_book, fail, pump, step, summary, wait_for

RESTART_TIMEOUT = 120.0


def watch_credentials_required(bus):
    """The reasons of every CredentialsRequired signal of EDS's sources, as they arrive on
    `bus` (a connection the caller keeps: the subscription ends with it)."""
    reasons = []

    def seen(_connection, _sender, path, _interface, _member, parameters, _data):
        reasons.append(parameters.unpack()[0])
        print("  CredentialsRequired(%r) on %s" % (reasons[-1], path), flush=True)

    bus.signal_subscribe(None, "org.gnome.evolution.dataserver.Source", "CredentialsRequired",
                         None, None, Gio.DBusSignalFlags.NONE, seen, None)
    return reasons


def wait_for_file(path):
    start = time.monotonic()
    while not os.path.exists(path):
        if time.monotonic() - start > RESTART_TIMEOUT:
            fail("no %s after %.0f s" % (path, RESTART_TIMEOUT))
        pump(0.1)


def main():
    signals = sys.argv[1]
    contacts = Contacts()
    reasons = watch_credentials_required(contacts.bus)
    client = connect_book()
    people = []

    def add_and_follow(given, family, phone):
        step("creating %s %s over D-Bus" % (given, family))
        contacts.add_person(given, family, phone)
        people.append((given + " " + family, (phone,)))
        want = sorted(people)
        took = wait_for("EDS mirrors " + given,
                        lambda: None if summary(client) == want else summary(client))
        print("  mirrored after %.2f s" % took, flush=True)

    add_and_follow("Ann", "Lee", "+1 555 0100")
    for number, (given, phone) in ((1, ("Bob", "+1 555 0200")), (2, ("Cy", "+1 555 0300"))):
        step("waiting for restart %d" % number)
        wait_for_file(os.path.join(signals, "restarted-%d" % number))
        add_and_follow(given, "Ng", phone)
        if number == 1 and "rejected" in reasons:
            fail("EDS reported the credentials rejected after a restart on the same port: %r"
                 % reasons)
    print("OK", flush=True)


if __name__ == "__main__":
    main()
