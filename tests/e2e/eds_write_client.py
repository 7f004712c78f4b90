#!/usr/bin/python3
"""Changes the daemon's book through the real Evolution Data Server's client library, as the
desktop's address book does: adds, modifies and removes a contact with EBookClient and checks
each write on org.quorvel.Contacts1 (QueryContacts, GetRawContact, QueryData) field by field,
and that the contact EDS reads back is the one written. Then adds a contact with Evolution's
own fields, categories and a photo, changes it over D-Bus so that EDS must read it from the
daemon again, and checks that all of them came back. Prints one line per step; exits 1 with
the failed step's message.
"""

import base64
import struct
import zlib

from eds_common import Contacts, EBookContacts, GLib, connect_writable_book, fail, step, wait_for

NO_FLAGS = EBookContacts.BookOperationFlags.NONE
ITEM = "vnd.android.cursor.item/"
# What a written contact has; the fields compared in EDS's copy of it.
WRITTEN = ("N", "FN", "TEL", "EMAIL", "ADR", "NOTE")
EVOLUTION_OWN = ("X-EVOLUTION-FILE-AS", "X-EVOLUTION-SPOUSE", "X-EVOLUTION-MANAGER",
                 "CATEGORIES")
# The types a property has when it names none (EDS calls an e-mail address of no kind OTHER).
DEFAULT_TYPES = {"TEL": {"VOICE"}, "EMAIL": {"INTERNET", "OTHER"}}


def png(size):
    """A square RGB PNG of `size` pixels a side, as GNOME Contacts stores an avatar."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))
    rows = b"".join(b"\0" + bytes((x * y + (x ^ y)) % 256 for x in range(size * 3))
                    for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


PHOTO = png(96)


def card(*lines):
    return "\r\n".join(("BEGIN:VCARD", "VERSION:3.0") + lines + ("END:VCARD", ""))


def phone(number, android_type):
    """A phone row, with the normalised number the number search matches."""
    return {"number": number, "type": android_type,
            "normalized_number": "+" + "".join(c for c in number if c.isdigit())}


ADA = card("N:Okafor;Ada;;;", "FN:Ada Okafor", "TEL;TYPE=CELL:+1 555 0142",
           "TEL;TYPE=WORK,VOICE:+1 555 0143", "EMAIL;TYPE=HOME:ada@example.org",
           "ADR;TYPE=HOME:;;12 Elm Street;Springfield;IL;62701;USA",
           "NOTE:Met at the conference\\; likes tea.")
ADA_ROWS = {
    "name": [{"display_name": "Ada Okafor", "given_name": "Ada", "family_name": "Okafor"}],
    "phone_v2": [phone("+1 555 0142", 2), phone("+1 555 0143", 3)],
    "email_v2": [{"address": "ada@example.org", "type": 1}],
    "postal-address_v2": [{"street": "12 Elm Street", "city": "Springfield", "region": "IL",
                           "postcode": "62701", "country": "USA", "type": 1}],
    "note": [{"note": "Met at the conference; likes tea."}],
}
ADA_CHANGED_ROWS = {
    "name": [{"display_name": "Ada Reyes", "given_name": "Ada", "family_name": "Reyes"}],
    "phone_v2": [phone("+1 555 0142", 1), phone("+1 555 0199", 3)],
    "email_v2": [{"address": "ada@example.org", "type": 1},
                 {"address": "ada.reyes@example.com", "type": 3}],
    "postal-address_v2": ADA_ROWS["postal-address_v2"],
    "note": [{"note": "Now at the lab."}],
}

# Imported from another address book, with its UID, which is no plain resource name.
BEN_UID = "Ben Osei@example.org/7"
BEN = card("UID:" + BEN_UID, "N:Osei;Ben;;;", "FN:Ben Osei", "TEL;TYPE=CELL:+1 555 0150",
           "X-EVOLUTION-FILE-AS:Ben (running club)", "X-EVOLUTION-SPOUSE:Efua Osei",
           "X-EVOLUTION-MANAGER:Kwame Mensah", "CATEGORIES:Friends,Running club",
           "PHOTO;ENCODING=b;TYPE=PNG:" + base64.b64encode(PHOTO).decode(),
           "NOTE:first note")


def attributes(contact, names):
    """(name, types, values) of each of the contact's properties in `names`, sorted; types
    upper-cased, without the type a property has by default."""
    seen = []
    for attribute in EBookContacts.VCard.get_attributes(contact):
        name = attribute.get_name().upper()
        if name not in names:
            continue
        types = set()
        for param in attribute.get_params():
            if param.get_name().upper() == "TYPE":
                types.update(value.upper() for value in param.get_values())
        types -= DEFAULT_TYPES.get(name, set())
        seen.append((name, tuple(sorted(types)), tuple(attribute.get_values())))
    return sorted(seen)


def rows_of(contacts, raw_id, kind):
    """The fields of the raw contact's data rows of one kind, as QueryData gives them."""
    rows = contacts.call("QueryData", GLib.Variant("(us)", (raw_id, ITEM + kind)),
                         "(a(usua{sv}bbu))")[0]
    return [{key: (bytes(value) if isinstance(value, list) else value)
             for key, value in row[3].items()} for row in rows]


def raw_contact(contacts, name, phone):
    """The raw contact of the one contact named `name`: found by QueryContacts, reached through
    its phone number, checked with GetRawContact. None while there is no such contact."""
    listed = [entry for entry in contacts.call("QueryContacts", GLib.Variant("(s)", (name,)),
                                               "(a(uss))")[0] if entry[1] == name]
    if not listed:
        return None
    if len(listed) != 1:
        fail("QueryContacts lists %r more than once: %r" % (name, listed))
    raws = contacts.call("SearchByPhoneNumber", GLib.Variant("(s)", (phone,)), "(au)")[0]
    if len(raws) != 1:
        fail("SearchByPhoneNumber(%r) gives %r" % (phone, raws))
    raw = contacts.call("GetRawContact", GLib.Variant("(u)", (raws[0],)), "((uussssuxx))")[0]
    if (raw[1], raw[2], raw[3], raw[4]) != (listed[0][0], "carddav", "org.quorvel.carddav", name):
        fail("GetRawContact(%d) gives %r for %r" % (raws[0], raw, listed[0]))
    return raw[0]


def expect_rows(contacts, raw_id, want):
    for kind, rows in want.items():
        got = rows_of(contacts, raw_id, kind)
        if sorted(got, key=repr) != sorted(rows, key=repr):
            fail("QueryData(%d, %s): %r, not %r" % (raw_id, kind, got, rows))


def photo_of(contact):
    """The bytes of the contact's photo: EDS keeps a photo it read in a file of its cache."""
    photo = contact.get_property("photo")
    if photo is None:
        return None
    if photo.get_uri():
        with open(GLib.filename_from_uri(photo.get_uri())[0], "rb") as kept:
            return kept.read()
    return bytes(photo.get_inlined())


def read_back(client, uid):
    ok, contact = client.get_contact_sync(uid, None)
    if not ok:
        fail("EDS has no contact " + uid)
    return contact


def expect_read_back(client, uid, written, names):
    """EDS's copy of the contact has the properties `names` as written."""
    kept = read_back(client, uid)
    if attributes(kept, names) != attributes(written, names):
        fail("EDS reads %s back as %r, not %r" % (uid, attributes(kept, names),
                                                  attributes(written, names)))
    return kept


def add(client, contacts, text, name, phone):
    """Adds the card through EDS; its uid in EDS, its raw contact, the contact written."""
    step("adding %s through EDS" % name)
    written = EBookContacts.Contact.new_from_vcard(text)
    ok, uid = client.add_contact_sync(written, NO_FLAGS, None)
    if not ok:
        fail("add_contact_sync failed")
    raw_id = raw_contact(contacts, name, phone)
    if raw_id is None:
        fail("QueryContacts does not list " + name)
    return uid, raw_id, written


def main():
    client = connect_writable_book()
    contacts = Contacts()

    uid, raw_id, written = add(client, contacts, ADA, "Ada Okafor", "+1 555 0142")
    expect_rows(contacts, raw_id, ADA_ROWS)
    expect_read_back(client, uid, written, WRITTEN)

    step("changing Ada's name, work phone, e-mail and note through EDS")
    changed = read_back(client, uid)
    name = changed.get_property("name")
    name.family = "Reyes"
    changed.set_property("name", name)
    changed.set_property("full-name", "Ada Reyes")
    # GNOME Contacts (through folks) writes a contact's numbers anew, each with its types:
    # here the mobile number becomes a home number and the work number changes.
    changed.remove_attributes(None, "TEL")
    for number, types in (("+1 555 0142", ["HOME", "VOICE"]), ("+1 555 0199", ["WORK", "VOICE"])):
        tel = EBookContacts.VCardAttribute.new(None, "TEL")
        param = EBookContacts.VCardAttributeParam.new("TYPE")
        for word in types:
            param.add_value(word)
        tel.add_param(param)
        tel.add_value(number)
        changed.add_attribute(tel)
    changed.set_property("email-2", "ada.reyes@example.com")
    changed.set_property("note", "Now at the lab.")
    if not client.modify_contact_sync(changed, NO_FLAGS, None):
        fail("modify_contact_sync failed")
    if raw_contact(contacts, "Ada Okafor", "+1 555 0142") is not None:
        fail("QueryContacts still lists Ada Okafor")
    if raw_contact(contacts, "Ada Reyes", "+1 555 0142") != raw_id:
        fail("Ada Reyes is not the raw contact %d" % raw_id)
    expect_rows(contacts, raw_id, ADA_CHANGED_ROWS)
    kept = expect_read_back(client, uid, changed, WRITTEN)

    step("removing Ada through EDS")
    if not client.remove_contact_sync(kept, NO_FLAGS, None):
        fail("remove_contact_sync failed")
    if raw_contact(contacts, "Ada Reyes", "+1 555 0142") is not None:
        fail("QueryContacts still lists Ada Reyes")
    try:
        contacts.call("GetRawContact", GLib.Variant("(u)", (raw_id,)), "((uussssuxx))")
        fail("GetRawContact(%d) still answers" % raw_id)
    except GLib.Error as error:
        if "org.quorvel.Contacts1.Error.NotFound" not in error.message:
            fail("GetRawContact(%d): %s" % (raw_id, error.message))
    ok, left = client.get_contacts_sync("", None)
    if not ok or left:
        fail("EDS still has %r" % [c.get_property("full-name") for c in left])

    uid, raw_id, written = add(client, contacts, BEN, "Ben Osei", "+1 555 0150")
    expect_rows(contacts, raw_id, {"photo": [{"photo": PHOTO}]})

    step("changing Ben's note over D-Bus, so that EDS reads his card from the daemon again")
    note = contacts.call("QueryData", GLib.Variant("(us)", (raw_id, ITEM + "note")),
                         "(a(usua{sv}bbu))")[0][0][0]
    contacts.call("UpdateData", GLib.Variant("(ua{sv})", (note, {
        "note": GLib.Variant("s", "second note")})), None)
    wait_for("EDS shows Ben's new note",
             lambda: None if read_back(client, uid).get_property("note") == "second note"
             else read_back(client, uid).get_property("note"))
    kept = expect_read_back(client, uid, written, EVOLUTION_OWN)
    if photo_of(kept) != PHOTO:
        fail("EDS reads Ben's photo back as %r" % photo_of(kept))
    if uid != BEN_UID:
        fail("EDS knows Ben as %r, added as %r" % (uid, BEN_UID))
    print("OK", flush=True)


if __name__ == "__main__":
    main()
