/*
 * Feeds XML bodies to parse_report_body and compares what comes out with an expected request or an
 * expected error kind. outcome_of turns a returned request or a thrown ReportParseError into one
 * variant, Expected, so that a table of cases can cover both. Bodies are put together by multiget,
 * sync_collection and billion_laughs, and expected requests by the Want builders. The tests after
 * the table check what it cannot: exact error texts, that an external file's contents stay out of
 * the result, silence on stderr, and parsing from several threads after init_xml.
 */
#include "carddav/report_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "temp_dir.hpp"

namespace kinroll::carddav {

// Readable failure messages; static so that another test file may print requests its own way.
static const char* kind_name(ReportKind kind) {
  switch (kind) {
    case ReportKind::AddressbookQuery:
      return "AddressbookQuery";
    case ReportKind::AddressbookMultiget:
      return "AddressbookMultiget";
    case ReportKind::SyncCollection:
      return "SyncCollection";
    case ReportKind::Other:
      return "Other";
  }
  // Reached only for a value outside the enumerators; without a default label, a compiler can warn
  // when a new one is not handled above.
  return "?";
}

static void PrintTo(const ReportRequest& request, std::ostream* out) {
  *out << "{kind " << kind_name(request.kind);
  if (request.kind == ReportKind::Other) *out << " \"" << request.other_name << "\"";
  *out << ", hrefs [";
  for (std::size_t i = 0; i < request.hrefs.size(); ++i) {
    *out << (i == 0 ? "" : ", ") << '"' << request.hrefs[i] << '"';
  }
  *out << "], sync_token "
       << (request.sync_token ? "\"" + *request.sync_token + "\"" : std::string("none"))
       << ", want_address_data " << request.want_address_data << "}";
}

namespace {

using Kind = ReportParseError::Kind;
using Expected = std::variant<ReportRequest, Kind>;

// body is a std::string with its own length because some bodies contain NUL bytes, at which a
// plain C string would end. expected holds the request for a body that parses, or the error kind
// for one that does not.
struct BodyCase {
  const char* name;
  std::string body;
  Expected expected;
};

void PrintTo(const BodyCase& c, std::ostream* out) {
  *out << c.name;
}

const char* error_kind_name(Kind kind) {
  switch (kind) {
    case Kind::Xml:
      return "Xml";
    case Kind::NonUtf8ElementName:
      return "NonUtf8ElementName";
    case Kind::EmptyBody:
      return "EmptyBody";
  }
  return "?";
}

// The outcome of a parse in the form of Expected, so that a mismatch prints both sides.
Expected outcome_of(std::string_view body, std::string* error_text = nullptr) {
  // Only ReportParseError becomes an outcome; an exception of another type escapes to the caller.
  // error_text, if given, is written only on failure, so after a successful parse it still holds
  // its earlier text.
  try {
    return parse_report_body(body);
  } catch (const ReportParseError& e) {
    if (error_text != nullptr) *error_text = e.what();
    return e.kind();
  }
}

std::string describe(const Expected& expected) {
  if (const auto* kind = std::get_if<Kind>(&expected)) {
    return std::string("error ") + error_kind_name(*kind);
  }
  std::ostringstream out;
  PrintTo(std::get<ReportRequest>(expected), &out);
  return out.str();
}

constexpr Kind xml = Kind::Xml;

constexpr const char* kDavNs = R"(xmlns:D="DAV:")";
// Unlike kDavNs this is just the quoted URI, because the cases bind it to the prefixes C and CARD
// and also as a default namespace.
constexpr const char* kCardNs = R"("urn:ietf:params:xml:ns:carddav")";

// Declares both prefixes on the root, so inner may use D: and C: freely. inner goes in unescaped,
// which lets cases insert malformed markup.
std::string multiget(const std::string& inner) {
  return std::string(R"(<C:addressbook-multiget xmlns:D="DAV:" xmlns:C=)") + kCardNs + ">" + inner +
         "</C:addressbook-multiget>";
}

// Declares only D:, so a case that puts C:address-data inside adds the C declaration itself.
std::string sync_collection(const std::string& inner) {
  return std::string("<D:sync-collection ") + kDavNs + ">" + inner + "</D:sync-collection>";
}

// An expected request, built up field by field.
struct Want {
  ReportRequest value;

  // Each with_ method changes a copy and returns it, so calls can be chained from a temporary and
  // the Want they start from stays unchanged.
  Want with_hrefs(std::vector<std::string> list) const {
    auto copy = *this;
    copy.value.hrefs = std::move(list);
    return copy;
  }
  Want with_token(std::optional<std::string> text) const {
    auto copy = *this;
    copy.value.sync_token = std::move(text);
    return copy;
  }
  Want with_address_data() const {
    auto copy = *this;
    copy.value.want_address_data = true;
    return copy;
  }
  // The implicit conversion lets a Want be given wherever a case or a job takes an Expected.
  operator Expected() const { return value; }
};

// other_name stays empty for the three known reports and carries the root's local name for Other.
Want report_of(ReportKind kind, std::string other_name = "") {
  Want want;
  want.value.kind = kind;
  want.value.other_name = std::move(other_name);
  return want;
}
Want query() {
  return report_of(ReportKind::AddressbookQuery);
}
Want multiget_report() {
  return report_of(ReportKind::AddressbookMultiget);
}
Want sync_report() {
  return report_of(ReportKind::SyncCollection);
}
Want other(std::string name) {
  return report_of(ReportKind::Other, std::move(name));
}

Want hrefs(std::vector<std::string> list) {
  return multiget_report().with_hrefs(std::move(list));
}
// std::nullopt means that no sync-token element was seen, while an empty string means that one was
// seen without text; the two must stay distinct.
Want token(std::optional<std::string> text) {
  return sync_report().with_token(std::move(text));
}

std::string deeply_nested(int depth) {
  std::string body;
  for (int i = 0; i < depth; ++i) body += "<a>";
  for (int i = 0; i < depth; ++i) body += "</a>";
  return body;
}

// Ten levels of entities, each ten references to the one below: 10^9 "lol"s when expanded.
std::string billion_laughs(const std::string& root) {
  std::string out = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    // lol1 refers to lol and lol2 to lol1, so each level multiplies the length by ten: &lol3;
    // would expand to 1,000 copies of "lol" and &lol9; to 1,000,000,000, though the declarations
    // themselves stay small.
    const std::string below = i == 1 ? "lol" : "lol" + std::to_string(i - 1);
    out += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) out += "&" + below + ";";
    out += "\">\n";
  }
  // The bracket closes the DOCTYPE and root follows it, so the caller alone decides whether an
  // entity is used, and where.
  return out + "]>\n" + root;
}

// GoogleTest builds test names from this, so each case needs a unique name of letters, digits or
// underscores.
std::string case_name(const ::testing::TestParamInfo<BodyCase>& param_info) {
  return param_info.param.name;
}

// The cases match elements by local name alone, the part after the last colon; prefixes and
// namespaces are not checked. So a:b:sync-collection counts as sync-collection, and x: is an Other
// with an empty name. The root sets the kind and is not captured itself: a root href gives Other
// "href" and no hrefs. address-data counts at any depth inside a prop, but not beside or after
// one.
class ReportBodyTest : public ::testing::TestWithParam<BodyCase> {};

// Captured text is trimmed, Unicode white space included, and takes in the text of child elements
// but not CDATA: /a<D:b>b</D:b>c.vcf gives /abc.vcf. An href left empty is dropped, whereas an
// empty sync-token is kept and the last one wins, so data:,3 followed by <D:sync-token/> gives "".
// Both kinds share one buffer that a nested capture restarts: in data:,<D:href>/h</D:href>7 the
// href is /h and the token is 7.
TEST_P(ReportBodyTest, ParsesAsTheEventRulesSay) {
  const auto& c = GetParam();
  const auto actual = outcome_of(c.body);
  EXPECT_EQ(actual, c.expected) << "  actual: " << describe(actual)
                                << "\nexpected: " << describe(c.expected);
}

// Text before a root gives EmptyBody even if an element follows, while text or a second element
// after the root gives Xml. Bytes are read as UTF-8 whatever the declaration says: under
// ISO-8859-1 a lone \xe9 fails and \xc3\xa9 passes. An undefined entity fails anywhere in a
// document without an external DTD. A declared one fails inside an href or sync-token but is
// skipped elsewhere, and markup in its value adds no hrefs; the nested lol9 fails even there,
// though declaring it unused does no harm.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ReportBodyTest,
    ::testing::Values(
        // --- The three reports, whatever the prefixes ---
        BodyCase{"SyncCollectionWithDavPrefix",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" +
                     sync_collection("\n  <D:sync-token>data:,5</D:sync-token>\n"
                                     "  <D:sync-level>1</D:sync-level>\n"
                                     "  <D:prop><D:getetag/></D:prop>\n"),
                 token("data:,5")},
        BodyCase{"AddressbookQueryWithCardPrefix",
                 std::string(R"(<CARD:addressbook-query xmlns:D="DAV:" xmlns:CARD=)") + kCardNs +
                     "><D:prop><D:getetag/><CARD:address-data/></D:prop>"
                     "<CARD:filter><CARD:prop-filter name=\"FN\"/></CARD:filter>"
                     "</CARD:addressbook-query>",
                 query().with_address_data()},
        BodyCase{"AddressbookQueryWithCPrefix",
                 std::string(R"(<C:addressbook-query xmlns:D="DAV:" xmlns:C=)") + kCardNs +
                     "><D:prop><D:getetag/></D:prop></C:addressbook-query>",
                 query()},
        BodyCase{"AddressbookMultigetWithCPrefix",
                 multiget("<D:prop><D:getetag/><C:address-data/></D:prop>"
                          "<D:href>/addressbook/main/a.vcf</D:href>"
                          "<D:href>http://127.0.0.1:8080/addressbook/main/b.vcf</D:href>"),
                 multiget_report()
                     .with_hrefs({"/addressbook/main/a.vcf",
                                  "http://127.0.0.1:8080/addressbook/main/b.vcf"})
                     .with_address_data()},
        BodyCase{"MultigetWithoutPrefixes",
                 "<addressbook-multiget><prop><getetag/></prop><href>/x.vcf</href>"
                 "</addressbook-multiget>",
                 hrefs({"/x.vcf"})},
        BodyCase{"SyncCollectionWithoutPrefixes",
                 "<sync-collection><sync-token>data:,9</sync-token></sync-collection>",
                 token("data:,9")},
        BodyCase{"AddressbookQueryWithoutPrefixes", "<addressbook-query/>", query()},
        BodyCase{"DefaultNamespaces",
                 std::string("<addressbook-multiget xmlns=") + kCardNs +
                     "><prop xmlns=\"DAV:\"><address-data xmlns=" + kCardNs +
                     "/></prop><href xmlns=\"DAV:\">/y.vcf</href></addressbook-multiget>",
                 multiget_report().with_hrefs({"/y.vcf"}).with_address_data()},
        BodyCase{"UndeclaredPrefixIsNotChecked",
                 "<X:sync-collection><Y:sync-token>data:,1</Y:sync-token></X:sync-collection>",
                 token("data:,1")},
        BodyCase{"LocalNameIsAfterTheLastColon",
                 "<a:b:sync-collection><x:y:sync-token>t</x:y:sync-token></a:b:sync-collection>",
                 token("t")},
        BodyCase{"PrefixedNameEndingInColonHasAnEmptyLocalName", "<x:/>", other("")},

        // --- hrefs ---
        BodyCase{"HrefsTrimmedAndEmptyOnesDropped",
                 multiget("<D:href>  /a.vcf \r\n</D:href><D:href> \n\t </D:href><D:href></D:href>"
                          "<D:href/><D:href>\t/b.vcf</D:href>"),
                 hrefs({"/a.vcf", "/b.vcf"})},
        BodyCase{
            "HrefTrimmedOfUnicodeWhiteSpace",
            multiget("<D:href>\xc2\xa0/c d.vcf\xe3\x80\x80</D:href><D:href>\xe2\x80\x83</D:href>"),
            hrefs({"/c d.vcf"})},
        BodyCase{"HrefCharacterAndPredefinedReferencesResolved",
                 multiget("<D:href>/&#x41;&amp;&#66;&lt;&gt;&quot;&apos;.vcf</D:href>"),
                 hrefs({"/A&B<>\"'.vcf"})},
        BodyCase{"HrefTextAroundACommentIsJoined",
                 multiget("<D:href>/a<!-- note --> <!-- x -->b.vcf</D:href>"), hrefs({"/a b.vcf"})},
        BodyCase{
            "HrefCdataIsIgnored",
            multiget("<D:href>/a<![CDATA[/cdata]]>.vcf</D:href><D:href><![CDATA[/z]]></D:href>"),
            hrefs({"/a.vcf"})},
        BodyCase{"HrefInsideOtherElementsStillCounts",
                 multiget("<D:x><D:y><D:href>/deep.vcf</D:href></D:y></D:x>"),
                 hrefs({"/deep.vcf"})},
        BodyCase{"HrefTextOfChildElementsIsCaptured",
                 multiget("<D:href>/a<D:b>b</D:b>c.vcf</D:href>"), hrefs({"/abc.vcf"})},
        BodyCase{"HrefsKeepDocumentOrder",
                 multiget("<D:href>/3</D:href><D:href>/1</D:href><D:href>/2</D:href>"),
                 hrefs({"/3", "/1", "/2"})},

        // --- sync-token ---
        BodyCase{"LastSyncTokenWins",
                 sync_collection("<D:sync-token>data:,1</D:sync-token>"
                                 "<D:sync-token> data:,2 </D:sync-token>"),
                 token("data:,2")},
        BodyCase{"EmptySyncTokenElement", sync_collection("<D:sync-token/>"), token("")},
        BodyCase{"SyncTokenWithEmptyContent", sync_collection("<D:sync-token></D:sync-token>"),
                 token("")},
        BodyCase{"SyncTokenOfWhiteSpaceOnly", sync_collection("<D:sync-token> \n </D:sync-token>"),
                 token("")},
        BodyCase{"EmptySyncTokenAfterOneWithText",
                 sync_collection("<D:sync-token>data:,3</D:sync-token><D:sync-token/>"), token("")},
        BodyCase{"NoSyncTokenElement", sync_collection("<D:sync-level>1</D:sync-level>"),
                 token(std::nullopt)},
        BodyCase{"SyncTokenReferencesResolved",
                 sync_collection("<D:sync-token>data:,&#52;2</D:sync-token>"), token("data:,42")},
        BodyCase{"HrefInsideSyncTokenRestartsTheBuffer",
                 sync_collection("<D:sync-token>data:,<D:href>/h</D:href>7</D:sync-token>"),
                 sync_report().with_hrefs({"/h"}).with_token("7")},

        // --- address-data ---
        BodyCase{"AddressDataInsideProp",
                 sync_collection("<D:prop><D:getetag/><C:address-data xmlns:C=" +
                                 std::string(kCardNs) + "/></D:prop>"),
                 sync_report().with_address_data()},
        BodyCase{"AddressDataStartTagInsideProp",
                 sync_collection("<D:prop><C:address-data xmlns:C=" + std::string(kCardNs) +
                                 " content-type=\"text/vcard\"></C:address-data></D:prop>"),
                 sync_report().with_address_data()},
        BodyCase{"AddressDataNestedDeeperInProp",
                 sync_collection("<D:prop><D:x><address-data/></D:x></D:prop>"),
                 sync_report().with_address_data()},
        BodyCase{"AddressDataOutsideProp",
                 sync_collection("<D:prop><D:getetag/></D:prop><address-data/>"
                                 "<address-data></address-data>"),
                 token(std::nullopt)},
        BodyCase{"AddressDataAfterAnEmptyProp", sync_collection("<D:prop/><address-data/>"),
                 token(std::nullopt)},

        // --- Top level ---
        BodyCase{"EmptyElementTopLevel", std::string("<D:sync-collection ") + kDavNs + "/>",
                 token(std::nullopt)},
        BodyCase{"TopLevelHrefOnlySetsTheKind", "<href>/x.vcf</href>", other("href")},
        BodyCase{"ByteOrderMark", "\xef\xbb\xbf<D:addressbook-query xmlns:D=\"DAV:\"/>", query()},
        BodyCase{"OtherKindWithItsName",
                 "<C:calendar-query xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
                 "<D:prop xmlns:D=\"DAV:\"><C:calendar-data/></D:prop></C:calendar-query>",
                 other("calendar-query")},
        BodyCase{"OtherKindStillCollectsHrefs",
                 "<D:expand-property xmlns:D=\"DAV:\"><D:href>/x</D:href></D:expand-property>",
                 other("expand-property").with_hrefs({"/x"})},
        BodyCase{"DeclarationCommentsPisAndDoctypeIgnored",
                 "<?xml version=\"1.0\"?>\n<!-- before -->\n<?app data?>\n<!DOCTYPE x>\n" +
                     multiget("<!-- c --><?pi?><D:href>/p.vcf</D:href>") +
                     "\n<!-- after --><?end?>\n",
                 hrefs({"/p.vcf"})},
        // A document has one root: more than one, or text beside it, is malformed.
        BodyCase{"SecondTopLevelElement",
                 sync_collection("<D:sync-token>data:,1</D:sync-token>") + "\n" +
                     multiget("<D:href>/a.vcf</D:href>"),
                 xml},
        BodyCase{"ThreeEmptyTopLevelElements", "<a/><b/><c:d/>", xml},
        BodyCase{"TextAfterTheRoot", "<a/> y", xml},
        BodyCase{"TextBeforeTheRoot", "leading text <D:addressbook-query xmlns:D=\"DAV:\"/>",
                 Kind::EmptyBody},

        // --- No root element ---
        BodyCase{"EmptyBody", "", Kind::EmptyBody},
        BodyCase{"WhiteSpaceOnly", "  \r\n\t ", Kind::EmptyBody},
        BodyCase{"OnlyAComment", "<!-- nothing here -->", Kind::EmptyBody},
        BodyCase{"DeclarationCommentAndWhiteSpace", "<?xml version=\"1.0\"?>\n<!-- c -->\n\n",
                 Kind::EmptyBody},
        BodyCase{"OnlyAByteOrderMark", "\xef\xbb\xbf", Kind::EmptyBody},
        BodyCase{"OnlyADoctype", "<!DOCTYPE x>", Kind::EmptyBody},
        BodyCase{"OnlyText", "sync-collection", Kind::EmptyBody},
        BodyCase{"OnlyShortText", "ab", Kind::EmptyBody},
        BodyCase{"TextAndACommentOnly", " x <!-- c --> y ", Kind::EmptyBody},

        // --- Malformed ---
        BodyCase{"MismatchedEndTag", sync_collection("<D:sync-token>data:,1</D:href>"), xml},
        BodyCase{"TruncatedBody",
                 std::string("<D:sync-collection ") + kDavNs + "><D:sync-token>data:,1", xml},
        BodyCase{"TruncatedStartTag", "<D:sync-coll", xml},
        BodyCase{"UnterminatedComment", "<!-- no end", xml},
        BodyCase{"EndTagWithoutStartTag", "</D:sync-collection>", xml},
        BodyCase{"EndTagAfterTheRoot", "<a/></a>", xml},
        BodyCase{"XmlDeclarationAfterTheRoot", "<a/><?xml version=\"1.0\"?><b/>", xml},
        BodyCase{"UnquotedAttribute", "<D:sync-collection xmlns:D=DAV:/>", xml},
        BodyCase{"DuplicateAttribute", "<a x=\"1\" x=\"2\"/>", xml},
        BodyCase{"NulCharacterReference", multiget("<D:href>&#0;</D:href>"), xml},
        BodyCase{"SurrogateCharacterReference", multiget("<D:href>&#xD800;</D:href>"), xml},
        BodyCase{"UndefinedEntityInHref", multiget("<D:href>/a&foo;.vcf</D:href>"), xml},
        BodyCase{"UndefinedEntityOutsideHrefIsStillAReaderError",
                 multiget("<D:prop>&foo;</D:prop>"), xml},
        BodyCase{"BareAmpersandInHref", multiget("<D:href>/a&b.vcf</D:href>"), xml},
        BodyCase{"InvalidUtf8InHref", multiget("<D:href>/\xff.vcf</D:href>"), xml},
        BodyCase{"InvalidUtf8InIgnoredText", multiget("<D:prop>\xc3</D:prop>"), xml},
        BodyCase{"InvalidUtf8InTextAfterTheRoot", "<a/>\xfe", xml},
        BodyCase{"InvalidUtf8InElementName", "<D:sync\xff-collection/>", xml},
        BodyCase{"OverlongUtf8InHref", multiget("<D:href>\xc0\xaf</D:href>"), xml},
        BodyCase{"EncodedSurrogateInHref", multiget("<D:href>\xed\xa0\x80</D:href>"), xml},
        BodyCase{"Latin1DeclarationDoesNotTranscode",
                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                     multiget("<D:href>/caf\xe9.vcf</D:href>"),
                 xml},
        BodyCase{"Utf8DespiteADeclaredLatin1",
                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                     multiget("<D:href>/caf\xc3\xa9.vcf</D:href>"),
                 hrefs({"/caf\xc3\xa9.vcf"})},
        BodyCase{"Utf16Body", std::string("\xff\xfe<\0a\0/\0>\0", 10), xml},
        BodyCase{"DeeperThanTheReaderAllows", deeply_nested(300), xml},

        // --- Entities: never expanded into captured text, never loaded ---
        BodyCase{"InternalEntityInHrefIsNotExpanded",
                 "<!DOCTYPE x [<!ENTITY e \"/expanded.vcf\">]>" + multiget("<D:href>&e;</D:href>"),
                 xml},
        BodyCase{"InternalEntityInSyncTokenIsNotExpanded",
                 "<!DOCTYPE x [<!ENTITY e \"data:,9\">]>" +
                     sync_collection("<D:sync-token>&e;</D:sync-token>"),
                 xml},
        BodyCase{"InternalEntityOutsideCapturesIsIgnored",
                 "<!DOCTYPE x [<!ENTITY e \"text\">]>" +
                     multiget("<D:prop>&e;</D:prop><D:href>/a.vcf</D:href>"),
                 hrefs({"/a.vcf"})},
        BodyCase{"InternalEntityWithMarkupIsNotExpanded",
                 "<!DOCTYPE x [<!ENTITY e \"<D:href>/injected.vcf</D:href>\">]>" +
                     multiget("<D:prop>&e;</D:prop><D:href>/a.vcf</D:href>"),
                 hrefs({"/a.vcf"})},
        BodyCase{"BillionLaughsInHref", billion_laughs(multiget("<D:href>&lol9;</D:href>")), xml},
        BodyCase{"BillionLaughsOutsideCaptures",
                 billion_laughs(multiget("<D:prop>&lol9;</D:prop><D:href>/a</D:href>")), xml},
        BodyCase{"BillionLaughsInAnAttribute",
                 billion_laughs(multiget("<D:prop a=\"&lol9;\"/><D:href>/a</D:href>")), xml},
        BodyCase{"BillionLaughsDeclaredButNotUsed", billion_laughs(multiget("<D:href>/a</D:href>")),
                 hrefs({"/a"})},
        BodyCase{"ExternalEntityInHref",
                 "<!DOCTYPE x [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>" +
                     multiget("<D:href>&xxe;</D:href>"),
                 xml},
        BodyCase{"ExternalEntityOutsideCapturesIsNotLoaded",
                 "<!DOCTYPE x [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>" +
                     multiget("<D:prop>&xxe;</D:prop><D:href>/a</D:href>"),
                 hrefs({"/a"})},
        BodyCase{"ExternalParameterEntityIsNotLoaded",
                 "<!DOCTYPE x [<!ENTITY % pe SYSTEM \"file:///etc/passwd\"> %pe;]>" +
                     multiget("<D:href>/a</D:href>"),
                 hrefs({"/a"})},
        BodyCase{"ExternalDtdIsNotLoaded",
                 "<!DOCTYPE x SYSTEM \"file:///etc/passwd\">" + multiget("<D:href>/a</D:href>"),
                 hrefs({"/a"})},
        BodyCase{
            "EntityOfAnUnloadedExternalDtdInHref",
            "<!DOCTYPE x SYSTEM \"http://127.0.0.1:9/x.dtd\">" + multiget("<D:href>&ent;</D:href>"),
            xml}),
    case_name);

TEST(ReportBodyErrorTest, TextsAreExact) {
  EXPECT_STREQ(ReportParseError::xml("boom").what(), "xml: boom");
  EXPECT_EQ(ReportParseError::xml("boom").kind(), Kind::Xml);
  EXPECT_STREQ(ReportParseError::non_utf8_element_name().what(), "non-utf8 element name");
  EXPECT_EQ(ReportParseError::non_utf8_element_name().kind(), Kind::NonUtf8ElementName);
  EXPECT_STREQ(ReportParseError::empty_body().what(), "empty body or missing root element");
  EXPECT_EQ(ReportParseError::empty_body().kind(), Kind::EmptyBody);

  std::string text;
  // The same text has to come out of a real parse, not just out of the factory function.
  EXPECT_EQ(outcome_of("", &text), Expected(Kind::EmptyBody));
  EXPECT_EQ(text, "empty body or missing root element");
}

TEST(ReportBodyErrorTest, XmlErrorCarriesTheReaderTextOnOneLine) {
  std::string text;
  ASSERT_EQ(outcome_of(sync_collection("<D:sync-token>x</D:href>"), &text), Expected(xml));
  // rfind with position 0 can match only at the start, so this tests the prefix without fixing the
  // rest of libxml2's wording.
  EXPECT_EQ(text.rfind("xml: Opening and ending tag mismatch", 0), 0u) << text;

  ASSERT_EQ(outcome_of(multiget("<D:href>/\xff</D:href>"), &text), Expected(xml));
  EXPECT_EQ(text.rfind("xml: ", 0), 0u) << text;
  EXPECT_NE(text.find("UTF-8"), std::string::npos) << text;
  // libxml2 ends its messages with a newline, so one passed on as it is would fail here.
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;

  // The entity is declared, so the document is well-formed and it is the use inside an href that
  // is refused, with the name of the entity in the text.
  ASSERT_EQ(
      outcome_of("<!DOCTYPE x [<!ENTITY e \"/expanded\">]>" + multiget("<D:href>&e;</D:href>"),
                 &text),
      Expected(xml));
  EXPECT_EQ(text, "xml: Entity 'e' is not a character or predefined entity reference");

  // An error libxml2 raises outside the reader's context: a body it reads as UCS-4 from its
  // first bytes and cannot convert.
  ASSERT_EQ(outcome_of(std::string("<\0\0\0a", 5), &text), Expected(xml));
  EXPECT_EQ(text.rfind("xml: input conversion failed", 0), 0u) << text;
}

TEST(ReportBodyErrorTest, ExternalEntityNeverBringsTheFileIntoTheResult) {
  testing::TempDir dir;
  // The file really exists and holds a marker that looks like an href, so loading it would show in
  // the hrefs or in the error text.
  const auto path = dir.path() / "secret.txt";
  std::ofstream(path) << "/secret-marker.vcf";
  const std::string doctype =
      "<!DOCTYPE x [<!ENTITY xxe SYSTEM \"file://" + path.string() + "\">]>";

  std::string text;
  EXPECT_EQ(outcome_of(doctype + multiget("<D:href>&xxe;</D:href>"), &text), Expected(xml));
  EXPECT_EQ(text.find("secret-marker"), std::string::npos) << text;

  // Outside a captured element the same reference is passed over and parsing goes on, which leaves
  // /a as the only href.
  const auto request = parse_report_body(doctype + multiget("<D:prop>&xxe;</D:prop>"
                                                            "<D:href>/a</D:href>"));
  EXPECT_EQ(request.hrefs, std::vector<std::string>{"/a"});
}

TEST(ReportBodyErrorTest, BillionLaughsIsRefusedUnexpanded) {
  // The body uses lol9 in an href, in ignored text and in an attribute. Each use stands for
  // 3,000,000,000 characters, so a parser that expanded them would hardly get as far as a result.
  EXPECT_EQ(outcome_of(billion_laughs(multiget("<D:href>&lol9;</D:href><D:prop>&lol9;</D:prop>"
                                               "<D:prop a=\"&lol9;\"/>"))),
            Expected(xml));
}

TEST(ReportBodyStderrTest, LibxmlPrintsNothingForMalformedBodies) {
  // The list mixes errors in tags, UTF-8, entities, namespaces and encodings, as different parts
  // of libxml2 may report them. Bodies with NUL bytes get explicit lengths, or they would be cut
  // at the first one.
  const std::vector<std::string> bodies = {
      sync_collection("<D:sync-token>x</D:href>"),
      multiget("<D:href>/\xff</D:href>"),
      "<D:sync-coll",
      "<a/></a>",
      "",
      multiget("<D:href>&foo;</D:href>"),
      "<!DOCTYPE x SYSTEM \"http://127.0.0.1:9/x.dtd\">" + multiget("<D:href>&ent;</D:href>"),
      "<a xmlns=\"relative\"><Q:b/><x:y:z/></a>",  // namespace warnings and errors
      billion_laughs(multiget("<D:prop a=\"&lol9;\">&lol9;</D:prop>")),
      std::string("\xff\xfe<\0a\0/\0>\0", 10),
      "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><a>\xe9</a>",
      // Read as UCS-4 from their first bytes: fails to convert, an unsupported byte order.
      std::string("<\0\0\0a", 5),
      std::string("\0\0<\0a", 5),
  };
  ::testing::internal::CaptureStderr();
  // Outcomes are dropped because only the output counts here; outcome_of catches the parse errors,
  // so the loop reaches each body.
  for (const auto& body : bodies) outcome_of(body);
  // libxml2 prints errors to stderr by default when no handler is set, so an error that gets past
  // the parser's own handling shows up here. Reading the capture also ends it and restores stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ReportBodyThreadTest, ParsesConcurrentlyFromFourThreads) {
  // libxml2 should be initialised on one thread before others use it, hence the calls come before
  // any thread is started.
  init_xml();
  init_xml();  // a second call does nothing
  struct Job {
    std::string body;
    Expected expected;
  };
  // Good and failing bodies are mixed so that an error in one thread would show if it leaked into
  // the parse of another. The last one would expand to 1,000 copies of "lol" but is refused
  // because the reference stands in an href.
  std::vector<Job> jobs = {
      {multiget("<D:prop><C:address-data/></D:prop><D:href>/a.vcf</D:href>"
                "<D:href> /b.vcf </D:href>"),
       multiget_report().with_hrefs({"/a.vcf", "/b.vcf"}).with_address_data()},
      {sync_collection("<D:sync-token>data:,7</D:sync-token>"), token("data:,7")},
      {sync_collection("<D:sync-token>x</D:href>"), xml},
      {multiget("<D:href>/\xff</D:href>"), xml},
      {"<!-- c -->", Kind::EmptyBody},
      {"<a/><b/>", xml},
      {billion_laughs(multiget("<D:href>&lol3;</D:href>")), xml},
  };
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop goes on changing it; jobs and mismatches are taken by reference
    // and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 300; ++round) {
        // Adding t shifts each thread by one job: with seven jobs, round 0 gives jobs 0, 1, 2 and
        // 3 to the four threads, and round 6 gives 6, 0, 1 and 2, so different bodies tend to be
        // parsed at once.
        const auto& job = jobs[(round + t) % jobs.size()];
        if (outcome_of(job.body) != job.expected) ++mismatches;
      }
    });
  }
  // Destroying a std::thread that has not been joined ends the program, and the counter is final
  // only after the last join.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace kinroll::carddav
