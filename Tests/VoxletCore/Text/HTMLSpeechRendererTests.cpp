#include "VoxletCore/Text/TextNormalizer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace voxlet {
namespace {

std::optional<std::string> html(const std::string& text, TextNormalizer::ProtectedSpeech* out = nullptr) {
    TextNormalizer::ProtectedSpeech segments;
    auto result = TextNormalizer::htmlSpeechText(text, segments);
    if (out != nullptr) *out = segments;
    return result;
}

struct HTMLCase {
    const char* name;
    std::string text;
    std::string expected;
};

TEST(HTMLSpeechRendererTests, Renderings) {
    const HTMLCase cases[] = {
        {"head is silent", "<html><head><title>T</title><script>x()</script><style>p{}</style></head><body><p>Only this</p></body></html>",
         "\n\nOnly this\n\n"},
        {"hidden attributes", "<body><p hidden>a</p><div aria-hidden=TRUE>b</div><span style=\"display : none\">c</span>d</body>",
         "\nd\n"},
        {"style sheet hides a class and an id",
         "<style>.ad, #promo { visibility: hidden }\n@media print { .x { display:none } }</style>"
         "<body><p class=\"big ad\">a</p><p id=promo>b</p><p class=x>c</p></body>",
         "\n\nc\n\n"},
        {"descendant and child selectors",
         "<style>nav a{display:none} div > b{display:none} [data-x=\"1\"]{display:none} p:hover{display:none}</style>"
         "<body><nav><span><a>1</a></span>2</nav><div><i><b>3</b></i><b>4</b></div><p data-x=1>5</p><p>6</p></body>",
         "\n\n2\n\n3\n\n6\n\n"},
        {"comments and breaks", "<body>a<!-- x -->b<br>c</body>", "\nab\nc\n"},
        {"anchors and images", "<body><a href=\"https://x.org\">site</a><img alt=\"pic\" src=p.png> &amp; more</body>",
         "\nsite & more\n"},
        {"table with th header", "<table><tr><th>Name</th><th>Price</th></tr><tr><td>Tea</td><td>3</td></tr></table>",
         "\n\nName: Tea. Price: 3.\n\n"},
        {"table without header", "<table><tr><td>Name</td><td>Price</td></tr><tr><td>Tea</td><td>3</td></tr></table>",
         "\n\nName, Price.\nTea, 3.\n\n"},
        {"thead row later is body",
         "<table><tr><td>a</td></tr><thead><tr><td>b</td></tr></thead></table>",
         "\n\na.\nb.\n\n"},
        {"table without cells is silent", "<table><tr></tr></table>", "\n\n\n\n"},
        {"sloppy markup still parses", "<ul><li>one<li>two</ul><p>a<p>b", "\n\n\none\n\ntwo\n\n\na\n\nb\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(html(c.text), std::optional<std::string>(c.expected));
    }
}

TEST(HTMLSpeechRendererTests, PreIsProtected) {
    TextNormalizer::ProtectedSpeech segments;
    const auto text = html("<body><pre>a  <b>b</b>\n  c<br>d</pre></body>", &segments);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "\n\xEE\x80\x80" "0\xEE\x80\x81\n");
    ASSERT_EQ(segments.segments.size(), 1u);
    EXPECT_EQ(segments.segments[0], "a  b\n  c\nd");
}

// Gumbo's cost grows with the depth of open elements; such markup is refused
// (and spoken by the fallback) while ordinary unclosed markup is parsed.
TEST(HTMLSpeechRendererTests, DeepOpenElementsAreRefused) {
    std::string divs;
    for (int i = 0; i < 20000; ++i) divs += "<div>";
    EXPECT_EQ(html(divs + "x"), std::nullopt);
    std::string bolds;
    for (int i = 0; i < 20000; ++i) bolds += "<b>";
    EXPECT_EQ(html(bolds + "x"), std::nullopt);
    std::string sloppy;
    for (int i = 0; i < 5000; ++i) sloppy += "<p>para<li>item<td>cell<br><img src=x>";
    EXPECT_TRUE(html(sloppy).has_value());
    std::string nested;
    for (int i = 0; i < 400; ++i) nested += "<div>";
    EXPECT_TRUE(html(nested + "x").has_value());
}

} // namespace
} // namespace voxlet
