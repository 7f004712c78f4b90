#!/usr/bin/python3
"""Puts two people in EDS's own local address book through EDS's client library, then has
EDS's command-line export tool write that book as vCards to the file named by the first
argument. Prints one line per step; exits 1 with the failed step's message."""

import subprocess
import sys

from eds_common import EBookContacts, EDataServer, connect_client, fail, step

EXPORT_TOOL = "/usr/libexec/evolution-data-server/addressbook-export"

PEOPLE = [
    """BEGIN:VCARD
VERSION:3.0
N:Lee;Ann;Marie;Dr.;PhD
FN:Dr. Ann Marie Lee PhD
NICKNAME:Annie
TEL;TYPE=CELL:+49 151 1234567
TEL;TYPE=WORK,VOICE:+49 30 7654321
EMAIL;TYPE=WORK:ann.lee@example.org
EMAIL;TYPE=HOME:ann@home.example
ADR;TYPE=HOME:;;Main Street 1;Berlin;BE;10115;Germany
ORG:ACME Corp;Research
TITLE:Engineer
BDAY:1990-05-17
URL:https://ann.example.org/
NOTE:Met at the conference\\, likes tea
END:VCARD""",
    """BEGIN:VCARD
VERSION:3.0
N:Ng;Bob;;;
FN:Bob Ng
TEL;TYPE=HOME,VOICE:555-0200
EMAIL;TYPE=OTHER:bob@example.net
END:VCARD""",
]


def main():
    output = sys.argv[1]
    step("opening EDS's own local address book")
    registry = EDataServer.SourceRegistry.new_sync(None)
    source = registry.ref_builtin_address_book()
    if source is None:
        fail("no built-in address book")
    client = connect_client(source, "the local book")

    step("adding %d people" % len(PEOPLE))
    for card in PEOPLE:
        contact = EBookContacts.Contact.new_from_vcard(card.replace("\n", "\r\n"))
        ok, _uid = client.add_contact_sync(contact, EBookContacts.BookOperationFlags.NONE, None)
        if not ok:
            fail("adding a contact")

    step("exporting the book with " + EXPORT_TOOL)
    done = subprocess.run([EXPORT_TOOL, "--output=" + output], capture_output=True, text=True,
                          timeout=120)
    if done.returncode != 0:
        fail("export tool: %d %s" % (done.returncode, done.stderr))
    print("OK", flush=True)


if __name__ == "__main__":
    main()
