#include "http/url_parser.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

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
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(parts(text), expected) << text;
    }
}

TEST(UrlParserTest, JoiningDropsBareSeparatorsAndGivesADataUrlItsComma) {
    const std::vector<std::pair<std::string, std::string>> rows{
        {"HTTPS://Host/p/q?x=1#f", "https://Host/p/q?x=1#f"},
        {"http://h/", "http://h"},
        {"http://h/p?#", "http://h/p"},
        {"http://h/?q", "http://h?q"},
        {"data:,", "data:,"},
        {"data:no-comma", "data:no-comma,"},
    };
    for (const auto& [text, joined] : rows) {
        EXPECT_EQ(URL(text).str(), joined) << text;
    }
}

}  // namespace
}  // namespace terrane::common
