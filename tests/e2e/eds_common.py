"""What the EDS client scripts share: the daemon's D-Bus API as applications call it, and
EDS's client library connected to the daemon's address book."""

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


def connect_book():
    """The EBookClient of the daemon's book, once EDS's registry lists it."""
    step("waiting for the EDS source registry to list the book " + BOOK_UID)
    registry = EDataServer.SourceRegistry.new_sync(None)
    wait_for("source " + BOOK_UID + " in the registry",
             lambda: None if registry.ref_source(BOOK_UID) else "missing")
    step("connecting an EBookClient to the book")
    return connect_client(registry.ref_source(BOOK_UID), "the book")


def connect_writable_book():
    """connect_book(), and the book must be writable."""
    client = connect_book()
    step("the book is writable")
    if client.is_readonly():
        fail("EDS reports the book read-only")
    return client


def connect_client(source, what):
    """An EBookClient connected to `source`; `what` names it in messages."""
    outcome = {}

    def connected(_source, result, _data):
        try:
            outcome["client"] = EBook.BookClient.connect_finish(result)
        except GLib.Error as error:
            outcome["error"] = error.message

    # connect_sync would sit out its whole wait in a single-threaded client.
    EBook.BookClient.connect(source, 30, None, connected, None)
    wait_for("connecting to " + what, lambda: None if outcome else "not connected")
    if "error" in outcome:
        fail("connecting to " + what + ": " + outcome["error"])
    return outcome["client"]
