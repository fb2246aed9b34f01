#include "http/url_parser.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "terrane/http/url.hpp"
#include "terrane/http/url_builder.hpp"

namespace terrane::common {
namespace {

// Scheme, domain, path, query and fragment.
using Parts = std::array<std::string, 5>;

Parts parts(const std::string& text) {
    const URL url(text);
    return {url.scheme, url.domain, url.path, url.query, url.fragment};
}

TEST(UrlParserTest, SplitsIntoSchemeDomainPathQueryAndFragment) {
    const std::vector<std::pair<std::string, Parts>> rows{
        // Only the scheme is lower-cased.
        {"HTTPS://Host/p/q?x=1#f", {"https://", "Host", "p/q", "x=1", "f"}},
        {"http://me:secret@host:8080/x", {"http://", "me:secret@host:8080", "x", "", ""}},
        // A scheme needs a leading letter and only scheme characters.
        {"svn+ssh.v-2://h/p", {"svn+ssh.v-2://", "h", "p", "", ""}},
        {"AZaz09://h", {"azaz09://", "h", "", "", ""}},
        {"2http://h/p", {"", "2http:", "/h/p", "", ""}},
        {"ht_tp://h", {"", "ht_tp:", "/h", "", ""}},
        {"mailto:someone@example", {"mailto:", "someone@example", "", "", ""}},
        {"HTTP:///three", {"http:///", "three", "", "", ""}},
        {"//cdn.example/lib.js?v=2", {"//", "cdn.example", "lib.js", "v=2", ""}},
        {"/absolute/path", {"/", "absolute", "path", "", ""}},
        // Data URLs split at the first comma and keep query and fragment in the payload.
        {"data:text/plain,a?b#c", {"data:", "text/plain", "a?b#c", "", ""}},
        {"DATA:;base64,QQ==,x", {"data:", ";base64", "QQ==,x", "", ""}},
        {"data://h/p?q", {"data://", "h", "p", "q", ""}},
        // Query and fragment follow the first markers.
        {"http://h/p?a?b#c#d", {"http://", "h", "p", "a?b", "c#d"}},
        {"http://h/p#f?not-a-query", {"http://", "h", "p", "", "f?not-a-query"}},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(parts(text), expected) << text;
    }
}

TEST(UrlParserTest, JoiningDropsBareSeparatorsAndGivesADataUrlItsComma) {
    const std::vector<std::pair<std::string, std::string>> rows{
        {"HTTPS://Host/p/q?x=1#f", "https://Host/p/q?x=1#f"},
        {"http://h/p?#", "http://h/p"},
        {"http://h/?q", "http://h?q"},
        {"data:,", "data:,"},
        {"data:no-comma", "data:no-comma,"},
    };
    for (const auto& [text, joined] : rows) {
        EXPECT_EQ(URL(text).str(), joined) << text;
    }
}

std::string built(const UrlBuilder& builder) {
    const auto result = builder.build();
    return result ? (*result)->getString() : "error: " + result.error();
}

TEST(UrlBuilderTest, JoinsThePartsVerbatimWithParametersOrderedByteWiseByName) {
    UrlBuilder builder;
    EXPECT_EQ(built(builder), "error: Host is not set");
    builder.host("h");
    EXPECT_EQ(built(builder), "https://h/");

    builder.scheme(UrlScheme::Http);
    builder.port(8080);
    // The first empty segment is kept; an empty one after an empty one is dropped.
    for (const char* segment : {"", "", "a/b", "", "", "sp ace%20", ""}) {
        builder.addPathSegment(segment);
    }
    const std::vector<std::pair<std::string, std::string>> parameters{
        {"b", "1"}, {"\xC3\xA9", "2"}, {"B", "3"}, {"", "4"}, {"k&y", "v=l ue"}, {"b", ""}};
    for (const auto& [name, value] : parameters) {
        builder.addQueryParameter(name, value);
    }
    EXPECT_EQ(built(builder), "http://h:8080//a/b//sp ace%20/?=4&B=3&b=1&b&k&y=v=l ue&\xC3\xA9=2");
}

}  // namespace
}  // namespace terrane::common
