#!/usr/bin/python3
"""Drives the real Evolution Data Server against a running kinroll daemon.

Changes contacts over org.quorvel.Contacts1 and checks, through EDS's own client library, that
EDS found the address book from the daemon's source files (with the password from the keyring),
mirrors the contacts, follows each change after the daemon's refresh push alone (this script
never asks EDS to refresh), and reports the book writable. Prints one line per step; exits 1
with the failed step's message.
"""

from eds_common import Contacts, GLib, connect_writable_book, fail, step, summary, wait_for


def main():
    client = connect_writable_book()

    contacts = Contacts()
    step("creating Ann Lee and Bob Ng over D-Bus")
    _, ann_name, _ = contacts.add_person("Ann", "Lee", "+1 555 0100")
    bob, _, bob_phone = contacts.add_person("Bob", "Ng", "+1 555 0200")
    want = [("Ann Lee", ("+1 555 0100",)), ("Bob Ng", ("+1 555 0200",))]
    took = wait_for("EDS mirrors the two contacts",
                    lambda: None if summary(client) == want else summary(client))
    print("  mirrored after %.2f s" % took, flush=True)

    step("renaming Ann over D-Bus")
    contacts.call("UpdateData", GLib.Variant("(ua{sv})", (ann_name, {
        "display_name": GLib.Variant("s", "Ann Smith")})), None)
    want = [("Ann Smith", ("+1 555 0100",)), ("Bob Ng", ("+1 555 0200",))]
    took = wait_for("EDS shows the rename",
                    lambda: None if summary(client) == want else summary(client))
    print("  shown after %.2f s" % took, flush=True)

    step("changing Bob's phone over D-Bus")
    contacts.call("UpdateData", GLib.Variant("(ua{sv})", (bob_phone, {
        "number": GLib.Variant("s", "+1 555 0299")})), None)
    want = [("Ann Smith", ("+1 555 0100",)), ("Bob Ng", ("+1 555 0299",))]
    took = wait_for("EDS shows the changed phone",
                    lambda: None if summary(client) == want else summary(client))
    print("  shown after %.2f s" % took, flush=True)

    step("deleting Bob over D-Bus")
    contacts.call("DeleteRawContact", GLib.Variant("(u)", (bob,)), None)
    want = [("Ann Smith", ("+1 555 0100",))]
    took = wait_for("EDS drops the deleted contact",
                    lambda: None if summary(client) == want else summary(client))
    print("  shown after %.2f s" % took, flush=True)
    print("OK", flush=True)


if __name__ == "__main__":
    main()
