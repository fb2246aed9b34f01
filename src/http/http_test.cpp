#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/http_service_factory_impl.hpp"
#include "http/url_parser.hpp"
#include "http/user_agent.hpp"
#include "terrane/http/request_id.hpp"
#include "terrane/http/url.hpp"
#include "terrane/http/url_builder.hpp"
#include "terrane/version/version.hpp"
#include "testing/fake_http_service.hpp"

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

// Both in the order app name, version, identifier, build; os name, version; sdk name, version,
// identifier, build.
const UAComponents atlas{"Atlas", "2.1",      "atlas-app", "77",       "iOS",
                         "17.2",  "RouteKit", "3.0.1",     "routekit", "12"};
const UserAgentFallbacks desktop{"mapper",         "1.0",   "org.example.mapper", "5",
                                 "Linux",          "6.1.0", "TerraneCommon",      "9.2.0",
                                 "terrane-common", "321"};

// Each row changes the components, or the fallbacks, which start empty.
TEST(UserAgentTest, ComponentsFallbacksAndAbsentPiecesMakeTheHeader) {
    const std::string product = " Terrane Common/" + Version::getCommonSDKVersionString();
    struct Row {
        const char* what;
        std::function<void(UAComponents&, UserAgentFallbacks&)> change;
        std::string expected;
    };
    const std::vector<Row> rows{
        {"every component", [](auto&, auto&) {},
         "Atlas/2.1 (atlas-app; 77; iOS 17.2) RouteKit/3.0.1 (routekit; 12)"},
        {"every value from the platform", [](auto& c, auto& f) { c = {}, f = desktop; },
         "mapper/1.0 (org.example.mapper; 5; Linux 6.1.0) TerraneCommon/9.2.0 (terrane-common; "
         "321)"},
        {"no app version", [](auto& c, auto&) { c.appVersionComponent = ""; },
         "Atlas (atlas-app; 77; iOS 17.2) RouteKit/3.0.1 (routekit; 12)"},
        {"no app build", [](auto& c, auto&) { c.appBuildNumberComponent = "unknown"; },
         "Atlas/2.1 RouteKit/3.0.1 (routekit; 12)"},
        {"no os version", [](auto& c, auto&) { c.osVersionComponent = ""; },
         "Atlas/2.1 RouteKit/3.0.1 (routekit; 12)"},
        {"only the platform's os version",
         [](auto& c, auto& f) { c.osVersionComponent = "", f.osVersion = "6.1"; },
         "Atlas/2.1 (atlas-app; 77; iOS 6.1) RouteKit/3.0.1 (routekit; 12)"},
        {"sdk without build",
         [](auto& c, auto&) {
             c = {.sdkNameComponent = "RouteKit", .sdkIdentifierComponent = "routekit"};
         },
         "RouteKit"},
        {"sdk details without name",
         [](auto& c, auto&) {
             c = {.sdkIdentifierComponent = "routekit", .sdkBuildNumberComponent = "12"};
         },
         "(routekit; 12)"},
        {"an empty sdk piece keeps its place",
         [](auto& c, auto&) { c = {.appNameComponent = "Atlas"}; }, "Atlas "},
        {"empty or unknown fallbacks",
         [](auto& c, auto& f) { c = {}, f.appName = "unknown", f.sdkName = ""; }, ""},
    };
    for (const auto& row : rows) {
        auto components = atlas;
        UserAgentFallbacks fallbacks;
        row.change(components, fallbacks);
        EXPECT_EQ(buildUserAgentString(components, fallbacks), row.expected + product) << row.what;
    }
}

using test::FakeHttpService;

TEST(HttpServiceFactoryImplTest, ADefaultIsSharedWhileHeldAndAUserDefinedOneOnlyWhileItLives) {
    // The platform default is a fake, counted.
    int created = 0;
    HttpServiceFactoryImpl registry{[&created]() -> std::shared_ptr<HttpServiceInterface> {
        ++created;
        return std::make_shared<FakeHttpService>();
    }};
    {
        const auto first = registry.getInstance();
        ASSERT_TRUE(first.value_or(nullptr));
        EXPECT_EQ(registry.getInstance(), first);
    }
    // Released by everybody, so made afresh: the registry itself does not keep it alive.
    ASSERT_TRUE(registry.getInstance().value_or(nullptr));
    EXPECT_EQ(created, 2);

    auto custom = std::make_shared<FakeHttpService>();
    registry.setUserDefined(custom);
    EXPECT_EQ(registry.getInstance(), custom);
    custom.reset();
    ASSERT_TRUE(registry.getInstance().value_or(nullptr));
    EXPECT_EQ(created, 3);

    EXPECT_FALSE(HttpServiceFactoryImpl([] { return nullptr; }).getInstance().has_value());
    EXPECT_FALSE(HttpServiceFactoryImpl(nullptr).getInstance().has_value());
}

// The counter is process-wide, so "the first id is 1" can only be seen in a process that has drawn
// nothing yet: the threadsafe death-test style re-executes this binary with only this test.
TEST(RequestIdTest, TheFirstIdOfAProcessIsOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(nextHttpRequestId() == 1 && nextHttpRequestId() == 2 ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace terrane::common
