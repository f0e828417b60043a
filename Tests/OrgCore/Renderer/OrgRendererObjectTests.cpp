#include "OrgCore/Renderer/OrgRenderer.hpp"

#include "RenderCase.hpp"

#include <gtest/gtest.h>

namespace voxlet::org::test {
namespace {

class OrgRendererObjectTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(OrgRendererObjectTest, RendersOrRefuses) {
    const RenderCase& c = GetParam();
    EXPECT_EQ(renderOutcome([](const OrgJSON& node) { return OrgRenderer::renderObject(node); }, c.json), c.expected)
        << c.name;
}

#define TEXT(v) R"({"type":"text","value":")" v R"("})"
#define DATE(y, m, d, h, mi) R"({"year":)" y R"(,"month":)" m R"(,"day":)" d R"(,"dayname":"Mon","hour":)" h R"(,"minute":)" mi "}"
#define REF(k, pb) R"({"type":"citation-reference","prefix":null,"key":")" k R"(","suffix":null,"postBlank":)" pb "}"

const RenderCase objectCases[] = {
    {"text as stored", TEXT("a *b* \\\\ c"), "a *b* \\ c"},
    {"bold with a blank", R"({"type":"bold","children":[)" TEXT("x") R"(],"postBlank":1})", "*x* "},
    {"bold without blank", R"({"type":"bold","children":[)" TEXT("x") R"(],"postBlank":0})", "*x*"},
    {"italic", R"({"type":"italic","children":[)" TEXT("x") R"(],"postBlank":0})", "/x/"},
    {"underline", R"({"type":"underline","children":[)" TEXT("x") R"(],"postBlank":0})", "_x_"},
    {"strikethrough", R"({"type":"strikethrough","children":[)" TEXT("x") R"(],"postBlank":2})", "+x+  "},
    {"code", R"({"type":"code","value":"a=b","postBlank":0})", "~a=b~"},
    {"verbatim", R"({"type":"verbatim","value":"v","postBlank":0})", "=v="},
    {"entity with brackets", R"({"type":"entity","name":"alpha","useBrackets":true,"postBlank":0})", "\\alpha{}"},
    {"entity without brackets", R"({"type":"entity","name":"alpha","useBrackets":false,"postBlank":0})", "\\alpha"},
    {"radio target", R"({"type":"radio-target","children":[)" TEXT("r") R"(],"postBlank":0})", "<<<r>>>"},
    {"target", R"({"type":"target","value":"t","postBlank":0})", "<<t>>"},
    {"macro as stored", R"({"type":"macro","value":"{{{m(1)}}}","postBlank":0})", "{{{m(1)}}}"},
    {"export snippet", R"({"type":"export-snippet","backEnd":"html","value":"<b>","postBlank":0})", "@@html:<b>@@"},
    {"inline babel call", R"j({"type":"inline-babel-call","value":"call_f()","postBlank":0})j", "call_f()"},
    {"statistics cookie", R"({"type":"statistics-cookie","value":"[1/2]","postBlank":0})", "[1/2]"},
    {"latex fragment", R"({"type":"latex-fragment","value":"$x$","postBlank":0})", "$x$"},
    {"subscript with brackets", R"({"type":"subscript","children":[)" TEXT("ab") R"(],"useBrackets":true,"postBlank":0})",
     "_{ab}"},
    {"superscript without brackets",
     R"({"type":"superscript","children":[)" TEXT("2") R"(],"useBrackets":false,"postBlank":0})", "^2"},
    {"script fault in objects before its flag",
     R"({"type":"superscript","children":[{"type":"nope"}],"useBrackets":1,"postBlank":0})",
     "!renderObject: unsupported object type 'nope'"},
    {"script flag not a bool", R"({"type":"superscript","children":[],"useBrackets":1,"postBlank":0})",
     "!superscript: missing or non-bool 'useBrackets'"},
    {"line break with a blank", R"({"type":"line-break","postBlank":1})", "\\\\\n "},
    {"regular link without description", R"({"type":"link","linkType":"regular","path":"a]]b","description":null,"postBlank":0})",
     "[[a]]b]]"},
    {"regular link with description",
     R"({"type":"link","linkType":"regular","path":"p","description":[)" TEXT("d") R"(],"postBlank":1})", "[[p][d]] "},
    {"regular link missing description", R"({"type":"link","linkType":"regular","path":"p","postBlank":0})",
     "!link: missing 'description'"},
    {"regular link description string", R"({"type":"link","linkType":"regular","path":"p","description":"d","postBlank":0})",
     "!link: 'description' is neither array nor null"},
    {"angle link", R"({"type":"link","linkType":"angle","path":"https://x","description":null,"postBlank":0})",
     "<https://x>"},
    {"plain link", R"({"type":"link","linkType":"plain","path":"https://x","pathType":"https","description":null,"postBlank":0})",
     "https://x"},
    {"radio link", R"({"type":"link","linkType":"plain","path":"r","pathType":"radio","description":[)" TEXT("Radio")
     R"(],"postBlank":0})",
     "Radio"},
    {"radio link without description",
     R"({"type":"link","linkType":"plain","path":"r","pathType":"radio","description":null,"postBlank":0})",
     "!link: radio link with no description objects"},
    {"unknown link type", R"({"type":"link","linkType":"odd","path":"p","postBlank":0})", "!link: unknown linkType 'odd'"},
    {"footnote reference", R"({"type":"footnote-reference","label":"1","inline":false,"children":[],"postBlank":0})",
     "[fn:1]"},
    {"anonymous inline footnote",
     R"({"type":"footnote-reference","label":null,"inline":true,"children":[)" TEXT("n") R"(],"postBlank":0})", "[fn::n]"},
    {"named inline footnote", R"({"type":"footnote-reference","label":"x","inline":true,"children":[],"postBlank":0})",
     "[fn:x:]"},
    {"non-inline null label", R"({"type":"footnote-reference","label":null,"inline":false,"children":[],"postBlank":0})",
     "!footnote-reference: non-inline reference with null label"},
    {"citation", R"({"type":"citation","style":null,"prefix":null,"children":[)" REF("a", "0") "," REF("b", "0")
     R"(],"suffix":null,"postBlank":0})",
     "[cite:@a;@b]"},
    {"citation with style prefix and suffix",
     R"({"type":"citation","style":"t/b","prefix":[)" TEXT("see ") R"(],"children":[)" REF("a", "0")
     R"(],"suffix":[)" TEXT(" p. 2") R"(],"postBlank":0})",
     "[cite/t/b:see ;@a; p. 2]"},
    {"citation last reference with a blank", R"({"type":"citation","style":null,"prefix":null,"children":[)" REF("a", "1")
     R"(],"suffix":null,"postBlank":0})",
     "[cite:@a;]"},
    {"citation drops a whole last character", R"({"type":"citation","style":null,"prefix":null,"children":[)"
     TEXT("ae\u0301") R"(],"suffix":null,"postBlank":0})",
     "[cite:a]"},
    {"citation reference with affixes",
     R"({"type":"citation-reference","prefix":[)" TEXT("p ") R"(],"key":"k","suffix":[)" TEXT(" s")
     R"(],"postBlank":0})",
     "p @k s;"},
    {"inline src with parameters",
     R"({"type":"inline-src-block","parameters":":x 1","language":"py","value":"1+1","postBlank":0})",
     "src_py[:x 1]{1+1}"},
    {"inline src without parameters member", R"({"type":"inline-src-block","language":"py","value":"v","postBlank":0})",
     "src_py{v}"},
    {"inline src null parameters",
     R"({"type":"inline-src-block","parameters":null,"language":"py","value":"v","postBlank":0})", "src_py{v}"},
    {"inline src bad parameters", R"({"type":"inline-src-block","parameters":1,"postBlank":0})",
     "!renderObject: inline-src-block `parameters` must be a string or null"},
    {"active timestamp with repeater and delay",
     R"({"type":"timestamp","kind":"active","rangeType":null,"start":)" DATE("2024", "5", "6", "9", "5")
     R"(,"end":null,"repeater":{"type":"+","value":1,"unit":"w"},"delay":{"type":"-","value":2,"unit":"d"},"postBlank":0})",
     "<2024-05-06 Mon 09:05 +1w -2d>"},
    {"inactive time range",
     R"({"type":"timestamp","kind":"inactive-range","rangeType":"timerange","start":)" DATE("2024", "5", "6", "9", "0")
     R"(,"end":)" DATE("2024", "5", "6", "10", "30") R"(,"repeater":null,"delay":null,"postBlank":0})",
     "[2024-05-06 Mon 09:00-10:30]"},
    {"active date range with repeater in the first part",
     R"({"type":"timestamp","kind":"active-range","rangeType":"daterange","start":)" DATE("2024", "5", "6", "null", "null")
     R"(,"end":)" DATE("2024", "5", "8", "null", "null")
     R"(,"repeater":{"type":".+","value":1,"unit":"m"},"delay":null,"postBlank":0})",
     "<2024-05-06 Mon .+1m>--<2024-05-08 Mon>"},
    {"year 999 and no dayname",
     R"({"type":"timestamp","kind":"inactive","rangeType":null,"start":{"year":999,"month":12,"day":31,"dayname":null,"hour":null,"minute":null},"end":null,"repeater":null,"delay":null,"postBlank":0})",
     "[0999-12-31]"},
    {"diary timestamp", R"j({"type":"timestamp","kind":"diary","diarySexp":"(x)","postBlank":1})j", "<%%(x)> "},
    {"timestamp without delay member",
     R"({"type":"timestamp","kind":"active","rangeType":null,"start":)" DATE("2024", "5", "6", "null", "null")
     R"(,"end":null,"repeater":null,"postBlank":0})",
     "!timestamp: missing 'delay'"},
    {"timestamp null start", R"({"type":"timestamp","kind":"active","rangeType":null,"start":null,"postBlank":0})",
     "!timestamp: non-diary kind with null 'start'"},
    {"range without end",
     R"({"type":"timestamp","kind":"active-range","rangeType":null,"start":)" DATE("2024", "5", "6", "null", "null")
     R"(,"end":null,"repeater":null,"delay":null,"postBlank":0})",
     "!timestamp: range kind with null 'end'"},
    {"timerange end without time",
     R"({"type":"timestamp","kind":"active-range","rangeType":"timerange","start":)" DATE("2024", "5", "6", "9", "0")
     R"(,"end":)" DATE("2024", "5", "6", "null", "null") R"(,"repeater":null,"delay":null,"postBlank":0})",
     "!timestamp: timerange whose end has no time"},
    {"unknown timestamp kind after its start",
     R"({"type":"timestamp","kind":"weird","rangeType":null,"start":)" DATE("2024", "5", "6", "null", "null")
     R"(,"postBlank":0})",
     "!timestamp: unknown kind 'weird'"},
    {"unknown kind loses to a bad start",
     R"({"type":"timestamp","kind":"weird","rangeType":null,"start":{"year":1.0},"postBlank":0})",
     "!timestamp date: missing or non-integer 'year'"},
    {"hour without minute",
     R"({"type":"timestamp","kind":"active","rangeType":null,"start":)" DATE("2024", "5", "6", "9", "null")
     R"(,"end":null,"repeater":null,"delay":null,"postBlank":0})",
     "!timestamp: hour without minute"},
    {"repeater member type", R"({"type":"timestamp","kind":"active","rangeType":null,"start":)" DATE("2024", "5", "6", "null", "null")
     R"(,"end":null,"repeater":{"type":"+","value":"1","unit":"w"},"delay":null,"postBlank":0})",
     "!timestamp repeater: missing or non-integer 'value'"},
    {"unknown object", R"({"type":"paragraph"})", "!renderObject: unsupported object type 'paragraph'"},
    {"text needs no postBlank", R"({"type":"text","value":"t","postBlank":"ignored"})", "t"},
    {"other objects need a postBlank", R"({"type":"code","value":"c"})", "!code: missing or non-integer 'postBlank'"},
};

INSTANTIATE_TEST_SUITE_P(Objects, OrgRendererObjectTest, ::testing::ValuesIn(objectCases),
                         [](const auto& info) { return caseName(info.param.name); });

} // namespace
} // namespace voxlet::org::test
