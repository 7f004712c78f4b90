#include "dbus/introspection.hpp"

namespace kinroll::dbus {

namespace {

constexpr std::string_view kXml =
    R"xml(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
 <interface name="org.freedesktop.DBus.Peer">
  <method name="Ping"/>
  <method name="GetMachineId">
   <arg type="s" name="machine_uuid" direction="out"/>
  </method>
 </interface>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect">
   <arg name="xml_data" type="s" direction="out"/>
  </method>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get">
   <arg name="interface_name" type="s" direction="in"/>
   <arg name="property_name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="GetAll">
   <arg name="interface_name" type="s" direction="in"/>
   <arg name="props" type="a{sv}" direction="out"/>
  </method>
  <method name="Set">
   <arg name="interface_name" type="s" direction="in"/>
   <arg name="property_name" type="s" direction="in"/>
   <arg name="value" type="v" direction="in"/>
  </method>
  <signal name="PropertiesChanged">
   <arg type="s" name="interface_name"/>
   <arg type="a{sv}" name="changed_properties"/>
   <arg type="as" name="invalidated_properties"/>
  </signal>
 </interface>
 <interface name="org.quorvel.Contacts1">
  <method name="GetRawContact">
   <arg name="id" type="u" direction="in"/>
   <arg type="(uussssuxx)" direction="out"/>
  </method>
  <method name="InsertRawContact">
   <arg name="fields" type="a{sv}" direction="in"/>
   <arg type="u" direction="out"/>
  </method>
  <method name="UpdateRawContact">
   <arg name="id" type="u" direction="in"/>
   <arg name="patch" type="a{sv}" direction="in"/>
  </method>
  <method name="DeleteRawContact">
   <arg name="id" type="u" direction="in"/>
  </method>
  <method name="GetData">
   <arg name="id" type="u" direction="in"/>
   <arg type="(usua{sv}bbu)" direction="out"/>
  </method>
  <method name="AddData">
   <arg name="raw_contact_id" type="u" direction="in"/>
   <arg name="mimetype" type="s" direction="in"/>
   <arg name="fields" type="a{sv}" direction="in"/>
   <arg type="u" direction="out"/>
  </method>
  <method name="UpdateData">
   <arg name="id" type="u" direction="in"/>
   <arg name="patch" type="a{sv}" direction="in"/>
  </method>
  <method name="DeleteData">
   <arg name="id" type="u" direction="in"/>
  </method>
  <method name="QueryData">
   <arg name="raw_contact_id" type="u" direction="in"/>
   <arg name="mimetype" type="s" direction="in"/>
   <arg type="a(usua{sv}bbu)" direction="out"/>
  </method>
  <method name="GetContact">
   <arg name="id" type="u" direction="in"/>
   <arg type="(usubuxx)" direction="out"/>
  </method>
  <!--
   Returns ( contact_id, display_name, photo_uri ) triples.
   An empty filter returns every non-deleted contact, sorted by display name.
   photo_uri is the empty string when the contact has no photo, otherwise
   "quorvel-contacts:///data/<data_id>", which a client may resolve with GetData.
   Clients treat the URI as opaque.
  -->
  <method name="QueryContacts">
   <arg name="filter" type="s" direction="in"/>
   <arg type="a(uss)" direction="out"/>
  </method>
  <!--
   Like QueryContacts, but each entry also carries the contact's primary phone
   number, its Android phone type and custom label, saving list views one
   QueryData round trip per contact.
  -->
  <method name="QueryContactsFull">
   <arg name="filter" type="s" direction="in"/>
   <arg type="a(ussbsis)" direction="out"/>
  </method>
  <!--
   Returns the raw_contacts._id of every raw contact owning a
   "vnd.android.cursor.item/phone_v2" data row whose number is number, as
   the phone region reads it: among the rows whose data4 (E.164-normalised
   number) ends with the last 7 digits of number, those that are the same
   number (or the same national number where one has no country code);
   only when there are none, those where one number ends the other (dialled
   without the area code). Extensions play no part. As Android's PhoneLookup.
  -->
  <method name="SearchByPhoneNumber">
   <arg name="number" type="s" direction="in"/>
   <arg type="au" direction="out"/>
  </method>
  <method name="ApplyBatch">
   <arg name="ops" type="a(ssa{sv})" direction="in"/>
   <arg type="a(sa{sv})" direction="out"/>
  </method>
  <!--
   The region whose numbering plan reads numbers without a country code
   (an ISO 3166 code such as "DE", empty for none), and where it comes
   from: the phone-region file, or the locale of LC_ALL, LC_TELEPHONE or
   LANG.
  -->
  <method name="GetPhoneRegion">
   <arg name="region" type="s" direction="out"/>
   <arg name="source" type="s" direction="out"/>
  </method>
  <signal name="Changed">
   <arg name="contact_id" type="u"/>
   <arg name="change_kind" type="s"/>
  </signal>
  <signal name="BatchChanged"/>
 </interface>
</node>
)xml";

}  // namespace

// The view points at static storage, so it stays valid for the whole run of the program and can be
// kept without a copy.
std::string_view introspection_xml() {
  return kXml;
}

}  // namespace kinroll::dbus
