#!/usr/bin/python3
"""Drives the real Evolution Data Server against a running kinroll daemon.

Changes contacts over org.quorvel.Contacts1 and checks, through EDS's own client library, that
EDS found the address book from the daemon's source files (with the password from the keyring),
mirrors the contacts, follows each change after the daemon's refresh push alone (this script
never asks EDS to refresh), and reports the book read-only. Prints one line per step; exits 1
with the failed step's message.
"""

import sys
import time

import gi

gi.require_version("EDataServer", "1.2")
gi.require_version("EBook", "1.2")
gi.require_version("EBookContacts", "1.2")
from gi.repository import EBook, EBookContacts, EDataServer, Gio, GLib  # noqa: E402

BOOK_UID = "quorvel-contacts"
TIMEOUT = 60.0


def step(text):
    print("step: " + text, flush=True)


def fail(text):
    print("FAILED: " + text, flush=True)
    sys.exit(1)


def pump(seconds):
    """Runs the GLib main context for a while, so that EDS's signals are handled."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        context.iteration(False)
        time.sleep(0.01)


class Contacts:
    """The daemon's D-Bus API, as an application calls it."""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(self, member, args, reply):
        result = self.bus.call_sync(
            "org.quorvel.Contacts1", "/org/quorvel/Contacts1", "org.quorvel.Contacts1", member,
            args, GLib.VariantType.new(reply) if reply else None, Gio.DBusCallFlags.NONE, 30000,
            None)
        return result.unpack() if result else None

    def add_person(self, given, family, phone):
        raw = self.call("InsertRawContact", GLib.Variant(
            "(a{sv})", ({"display_name": GLib.Variant("s", given + " " + family)},)), "(u)")[0]
        name_row = self.call("AddData", GLib.Variant("(usa{sv})", (
            raw, "vnd.android.cursor.item/name", {
                "given_name": GLib.Variant("s", given),
                "family_name": GLib.Variant("s", family)})), "(u)")[0]
        phone_row = self.call("AddData", GLib.Variant("(usa{sv})", (
            raw, "vnd.android.cursor.item/phone_v2", {"number": GLib.Variant("s", phone)})),
            "(u)")[0]
        return raw, name_row, phone_row


def wait_for(what, check):
    """Polls `check` (which returns None when satisfied, else what it saw) until TIMEOUT."""
    start = time.monotonic()
    seen = None
    while time.monotonic() - start < TIMEOUT:
        seen = check()
        if seen is None:
            return time.monotonic() - start
        pump(0.1)
    fail("%s: still %r after %.0f s" % (what, seen, TIMEOUT))


def summary(client):
    ok, contacts = client.get_contacts_sync("", None)
    if not ok:
        return None
    people = []
    for contact in contacts:
        phones = [a.get_value() for a in contact.get_attributes(EBookContacts.ContactField.TEL)]
        people.append((contact.get_property("full-name"), tuple(phones)))
    return sorted(people)


def main():
    step("waiting for the EDS source registry to list the book " + BOOK_UID)
    registry = EDataServer.SourceRegistry.new_sync(None)
    wait_for("source " + BOOK_UID + " in the registry",
             lambda: None if registry.ref_source(BOOK_UID) else "missing")
    source = registry.ref_source(BOOK_UID)

    step("connecting an EBookClient to the book")
    outcome = {}

    def connected(_source, result, _data):
        try:
            outcome["client"] = EBook.BookClient.connect_finish(result)
        except GLib.Error as error:
            outcome["error"] = error.message

    EBook.BookClient.connect(source, 30, None, connected, None)
    wait_for("connecting to the book", lambda: None if outcome else "not connected")
    if "error" in outcome:
        fail("connecting to the book: " + outcome["error"])
    client = outcome["client"]

    step("the book is read-only")
    if not client.is_readonly():
        fail("EDS reports the book writable")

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
