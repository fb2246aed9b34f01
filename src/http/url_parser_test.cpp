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

TEST(UrlParserTest, SplitsIntoSchemeDomainPathQueryAndFragment) {
    const std::vector<std::pair<std::string, Parts>> rows{
        // Only the scheme is lower-cased.
        {"HTTPS://Host/p/q?x=1#f", {"https://", "Host", "p/q", "x=1", "f"}},
        {"terrane://offline-data/packs/1", {"terrane://", "offline-data", "packs/1", "", ""}},
        {"http://me:secret@host:8080/x", {"http://", "me:secret@host:8080", "x", "", ""}},
        // A scheme needs a leading letter and only scheme characters.
        {"svn+ssh.v-2://h/p", {"svn+ssh.v-2://", "h", "p", "", ""}},
        {"2http://h/p", {"", "2http:", "/h/p", "", ""}},
        {"ht_tp://h", {"", "ht_tp:", "/h", "", ""}},
        {":x", {"", ":x", "", "", ""}},
        {"mailto:someone@example", {"mailto:", "someone@example", "", "", ""}},
        {"HTTP:///three", {"http:///", "three", "", "", ""}},
        {"//cdn.example/lib.js?v=2", {"//", "cdn.example", "lib.js", "v=2", ""}},
        {"/absolute/path", {"/", "absolute", "path", "", ""}},
        {"example/path", {"", "example", "path", "", ""}},
        {"///", {"///", "", "", "", ""}},
        // Data URLs split at the first comma and keep query and fragment in the payload.
        {"data:text/plain,a?b#c", {"data:", "text/plain", "a?b#c", "", ""}},
        {"DATA:;base64,QQ==,x", {"data:", ";base64", "QQ==,x", "", ""}},
        {"data:,", {"data:", "", "", "", ""}},
        {"data:no-comma?q", {"data:", "no-comma?q", "", "", ""}},
        {"data://h/p?q", {"data://", "h", "p", "q", ""}},
        // Query and fragment follow the first markers.
        {"http://h/p?a?b#c#d", {"http://", "h", "p", "a?b", "c#d"}},
        {"http://h/p#f?not-a-query", {"http://", "h", "p", "", "f?not-a-query"}},
        {"http://h?q=/x/y", {"http://", "h", "", "q=/x/y", ""}},
        {"http://h#/x", {"http://", "h", "", "", "/x"}},
        {"http://h/a//b/", {"http://", "h", "a//b/", "", ""}},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(parts(text), expected) << text;
    }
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

TEST(UrlParserTest, JoiningDropsBareSeparatorsAndGivesADataUrlItsComma) {
    const std::vector<std::pair<std::string, std::string>> rows{
        {"HTTPS://Host/p/q?x=1#f", "https://Host/p/q?x=1#f"},
        {"http://h/", "http://h"},
        {"http://h/?", "http://h"},
        {"http://h/p?#", "http://h/p"},
        {"http://h/?q", "http://h?q"},
        {"http://h/#", "http://h"},
        {"data:,", "data:,"},
        {"data:no-comma", "data:no-comma,"},
    };
    for (const auto& [text, joined] : rows) {
        EXPECT_EQ(URL(text).str(), joined) << text;
    }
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
