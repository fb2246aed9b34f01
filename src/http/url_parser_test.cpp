#include "http/url_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace terrane::common {
namespace {

struct Parts {
    std::string scheme;
    std::string domain;
    std::string path;
    std::string query;
    std::string fragment;

    bool operator==(const Parts&) const = default;
};

void PrintTo(const Parts& p, std::ostream* os) {
    *os << "{scheme \"" << p.scheme << "\", domain \"" << p.domain << "\", path \"" << p.path
        << "\", query \"" << p.query << "\", fragment \"" << p.fragment << "\"}";
}

Parts parts(const std::string& text) {
    const URL url(text);
    return {url.scheme, url.domain, url.path, url.query, url.fragment};
}

TEST(UrlParserTest, SplitsAFullUrlAndLowerCasesOnlyTheScheme) {
    EXPECT_EQ(parts("HTTPS://Host/p/q?x=1#f"), (Parts{"https://", "Host", "p/q", "x=1", "f"}));
    EXPECT_EQ(URL("HTTPS://Host/p/q?x=1#f").str(), "https://Host/p/q?x=1#f");
}

TEST(UrlParserTest, RecognisesTheOfflineDataAddress) {
    EXPECT_EQ(parts("terrane://offline-data/packs/1"),
              (Parts{"terrane://", "offline-data", "packs/1", "", ""}));
}

TEST(UrlParserTest, DomainKeepsUserInformationAndPort) {
    EXPECT_EQ(parts("http://me:secret@host:8080/x"),
              (Parts{"http://", "me:secret@host:8080", "x", "", ""}));
}

TEST(UrlParserTest, SchemeNeedsALeadingLetterAndOnlySchemeCharacters) {
    EXPECT_EQ(parts("svn+ssh.v-2://h/p"), (Parts{"svn+ssh.v-2://", "h", "p", "", ""}));
    EXPECT_EQ(parts("2http://h/p"), (Parts{"", "2http:", "/h/p", "", ""}));
    EXPECT_EQ(parts("ht_tp://h"), (Parts{"", "ht_tp:", "/h", "", ""}));
    EXPECT_EQ(parts(":x"), (Parts{"", ":x", "", "", ""}));
    EXPECT_EQ(parts("mailto:someone@example"), (Parts{"mailto:", "someone@example", "", "", ""}));
    EXPECT_EQ(parts("HTTP:///three"), (Parts{"http:///", "three", "", "", ""}));
}

TEST(UrlParserTest, SchemeRelativeAndPathOnlyStrings) {
    EXPECT_EQ(parts("//cdn.example/lib.js?v=2"), (Parts{"//", "cdn.example", "lib.js", "v=2", ""}));
    EXPECT_EQ(parts("/absolute/path"), (Parts{"/", "absolute", "path", "", ""}));
    EXPECT_EQ(parts("example/path"), (Parts{"", "example", "path", "", ""}));
    EXPECT_EQ(parts("///"), (Parts{"///", "", "", "", ""}));
}

TEST(UrlParserTest, DataUrlsSplitAtTheFirstCommaAndKeepQueryAndFragmentInThePayload) {
    EXPECT_EQ(parts("data:text/plain,a?b#c"), (Parts{"data:", "text/plain", "a?b#c", "", ""}));
    EXPECT_EQ(parts("DATA:;base64,QQ==,x"), (Parts{"data:", ";base64", "QQ==,x", "", ""}));
    EXPECT_EQ(parts("data:,"), (Parts{"data:", "", "", "", ""}));
    EXPECT_EQ(parts("data:no-comma?q"), (Parts{"data:", "no-comma?q", "", "", ""}));
    // With slashes the scheme is no longer "data:" and the ordinary rules apply.
    EXPECT_EQ(parts("data://h/p?q"), (Parts{"data://", "h", "p", "q", ""}));
}

TEST(UrlParserTest, DataUrlsAlwaysGetTheirCommaBack) {
    EXPECT_EQ(URL("data:text/plain,a?b#c").str(), "data:text/plain,a?b#c");
    EXPECT_EQ(URL("data:,").str(), "data:,");
    EXPECT_EQ(URL("data:no-comma").str(), "data:no-comma,");
}

TEST(UrlParserTest, QueryAndFragmentFollowTheFirstMarkers) {
    EXPECT_EQ(parts("http://h/p?a?b#c#d"), (Parts{"http://", "h", "p", "a?b", "c#d"}));
    EXPECT_EQ(parts("http://h/p#f?not-a-query"), (Parts{"http://", "h", "p", "", "f?not-a-query"}));
    EXPECT_EQ(parts("http://h?q=/x/y"), (Parts{"http://", "h", "", "q=/x/y", ""}));
    EXPECT_EQ(parts("http://h#/x"), (Parts{"http://", "h", "", "", "/x"}));
    EXPECT_EQ(parts("http://h/a//b/"), (Parts{"http://", "h", "a//b/", "", ""}));
}

TEST(UrlParserTest, RoundTripsReturnTheInput) {
    for (const std::string text : {
             "https://Host/p/q?x=1#f",
             "terrane://offline-data/v1/alice/regions?access_token=t",
             "http://h//double//slash",
             "//cdn/x",
             "/a/b",
             "example/path",
             "data:text/plain,a?b#c",
             "a:b:c/d",
             "",
             "\x01\xff/\x80?\x7f#\xfe",
         }) {
        EXPECT_EQ(URL(text).str(), text);
    }
}

TEST(UrlParserTest, RoundTripDropsBareSeparators) {
    EXPECT_EQ(URL("http://h/").str(), "http://h");
    EXPECT_EQ(URL("http://h/?").str(), "http://h");
    EXPECT_EQ(URL("http://h/p?#").str(), "http://h/p");
    EXPECT_EQ(URL("http://h/?q").str(), "http://h?q");
    EXPECT_EQ(URL("http://h/#").str(), "http://h");
}

TEST(UrlParserTest, EditedFieldsAreJoinedWithTheirSeparators) {
    URL base("https://api.example/api?key=1");
    base.path += "/offline-data/v1/alice/regions";
    base.query += "&access_token=tok";
    EXPECT_EQ(base.str(),
              "https://api.example/api/offline-data/v1/alice/regions?key=1&access_token=tok");

    URL bare("https://api.example");
    bare.path = "offline-data/v1/x";
    bare.query = "access_token=t";
    bare.fragment = "top";
    EXPECT_EQ(bare.str(), "https://api.example/offline-data/v1/x?access_token=t#top");
}

TEST(UrlParserTest, MalformedInputNeverFailsAndIsStable) {
    const std::vector<std::string> inputs = {
        "",
        ":",
        "::",
        "/",
        "?",
        "#",
        "?#",
        "#?",
        ",",
        "a:",
        "A:/",
        "data:",
        "DaTa:",
        "data",
        "http://",
        "http:?",
        "http:#",
        "//?#",
        std::string("\0a:\0/\0", 6),
        "a b:c",
        "\xff:x",
    };
    for (const auto& text : inputs) {
        const URL first(text);
        const URL second(first.str());
        EXPECT_EQ(parts(second.str()), parts(first.str())) << text;
        EXPECT_EQ(second.str(), first.str()) << text;
    }
}

}  // namespace
}  // namespace terrane::common
