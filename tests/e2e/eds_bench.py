#!/usr/bin/python3
"""Times the real EDS against the daemon: the first sync of a book of N contacts made with one
ApplyBatch, and how long a change made over D-Bus takes to show in EDS's cache (the daemon's
refresh push alone brings it). Prints "figure <name> <seconds>" lines."""

import statistics
import sys
import time

from eds_common import GLib, connect_book, fail, step, wait_for
from eds_common import Contacts

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
CHANGES = 11


def count_in_cache(client):
    ok, uids = client.get_contacts_uids_sync("", None)
    return len(uids) if ok else -1


def phone_of_first(client, wanted):
    ok, contacts = client.get_contacts_sync('(contains "full-name" "Person 0 ")', None)
    if not ok or not contacts:
        return None
    from eds_common import EBookContacts
    phones = [a.get_value() for a in contacts[0].get_attributes(EBookContacts.ContactField.TEL)]
    return None if wanted in phones else phones


def main():
    client = connect_book()
    contacts = Contacts()
    ops = []
    for i in range(COUNT):
        ops.append(("insert_raw", "", {"display_name": GLib.Variant("s", "Person %d " % i)}))
        ops.append(("add_data", "@%d" % i, {
            "mimetype": GLib.Variant("s", "vnd.android.cursor.item/name"),
            "given_name": GLib.Variant("s", "Person"),
            "family_name": GLib.Variant("s", "%d " % i)}))
        ops.append(("add_data", "@%d" % i, {
            "mimetype": GLib.Variant("s", "vnd.android.cursor.item/phone_v2"),
            "number": GLib.Variant("s", "+1 555 %04d" % i)}))
    step("one ApplyBatch of %d contacts" % COUNT)
    start = time.monotonic()
    results = contacts.call("ApplyBatch", GLib.Variant("(a(ssa{sv}))", (ops,)), "(a(sa{sv}))")[0]
    phone_row = results[2][1]["id"]
    wait_for("EDS mirrors %d contacts" % COUNT,
             lambda: None if count_in_cache(client) == COUNT else count_in_cache(client))
    print("figure first_sync_s %.3f" % (time.monotonic() - start), flush=True)

    step("changing one phone %d times" % CHANGES)
    latencies = []
    for n in range(CHANGES):
        number = "+1 555 9%03d" % n
        start = time.monotonic()
        contacts.call("UpdateData", GLib.Variant("(ua{sv})", (phone_row, {
            "number": GLib.Variant("s", number)})), None)
        wait_for("EDS shows change %d" % n, lambda: phone_of_first(client, number))
        latencies.append(time.monotonic() - start)
    print("figure change_median_s %.3f" % statistics.median(latencies), flush=True)
    print("figure change_max_s %.3f" % max(latencies), flush=True)
    if not latencies:
        fail("no change measured")


if __name__ == "__main__":
    main()
