/*
 * Turns a slice of text into inline nodes in one pass from left to right. parseObjects looks for
 * the first place where an object could start and returns plain text if there is none; otherwise
 * ObjectScanner::run tries the matchers that the scalar at pos_ selects. A match first flushes the
 * text gathered since pending_, then appends its node and moves both cursors behind it. Objects
 * with contents call parseObjects again on the inner slice, with a container that sets which kinds
 * the permission mask lets through.
 */
#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"
#include "OrgCore/Parser/detail/OrgLeadScan.hpp"
#include "OrgCore/Parser/detail/OrgObjectGrammar.hpp"
#include "OrgCore/Parser/detail/OrgObjectKind.hpp"
#include "OrgCore/Parser/detail/OrgParserTree.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <type_traits>

namespace voxlet::org {

using namespace detail;

namespace {

using K = ObjectKind;

} // namespace

// --- The scanner --------------------------------------------------------------------------

class ObjectScanner {
public:
    // Scans from `first` on (no object starts before it), skipping with `skip`.
    ObjectScanner(const OrgParser& parser, const ScalarSlice& slice, ObjectContainer container,
                  const CandidateSkip& skip, std::size_t first)
        : parser_(parser), s_(slice), mask_(permittedMask(container)), memo_(slice),
          radiosPermitted_(permitted(K::link) && !parser.radioLinks().empty()),
          skipping_(parser.radioLinks().empty()), suppressors_(leadTables().suppressors),
          skip_(skip), pos_(first) {}
    ObjectScanner(const ObjectScanner&) = delete;
    ObjectScanner& operator=(const ObjectScanner&) = delete;

    std::vector<OrgNode> run();

private:
    // An ObjectKind is used as a bit number in mask_, so the kinds must stay below 32.
    bool permitted(ObjectKind k) const { return (mask_ >> static_cast<unsigned>(k)) & 1u; }
    // A radio link may start at the beginning of the slice or after a boundary scalar, not in the
    // middle of a word.
    bool radioBoundaryBefore(std::size_t p) const { return p == 0 || isRadioBoundary(s_[p - 1]); }
    std::optional<std::size_t> anyRadioMatch(std::size_t p) const { return parser_.radioLinks().match(s_, p); }
    // from and to count from the start of this slice. The nested parse makes its own scanner when
    // it needs one, so the state of this scan is not touched.
    std::vector<OrgNode> scan(std::size_t from, std::size_t to, ObjectContainer container) const {
        return parser_.parseObjects(s_.slice(from, to), container);
    }
    // Positions in the scanner count from the start of its slice; spans need the slice's base
    // added.
    std::int64_t offset(std::size_t p) const { return static_cast<std::int64_t>(s_.base() + p); }

    void flush(std::size_t p);
    // Appends an object that ends at e, with the blanks after it as postBlank.
    template <class Record>
    void emit(std::size_t p, std::size_t e, Record&& record);
    void emitLineBreak(std::size_t p, std::size_t e);
    OrgLink linkRecord(LinkMatch& m) const;

    // Tries the objects that may start at p, in order; true when one was
    // emitted (pos_ then stands after it).
    bool tryAt(std::size_t p);

    // One matcher per object grammar: true when the object starts at p and
    // was emitted. Each looks at p alone; none retries another's work.
    using Matcher = bool (ObjectScanner::*)(std::size_t p);
    // The matchers of one lead scalar tried in order, as one function (each
    // sequence compiles on its own, so a lead costs one indirect call).
    using Sequence = bool (*)(ObjectScanner& scanner, std::size_t p);
    // The fold stops at the first matcher that answers true, so the order of the template
    // arguments settles which grammar wins where two could match.
    template <Matcher... matchers>
    static bool firstOf(ObjectScanner& scanner, std::size_t p) {
        return ((scanner.*matchers)(p) || ...);
    }
    // The sequence a lead scalar opens.
    static Sequence sequenceFor(char32_t lead);

    bool radioCandidate(std::size_t p) const { return radiosPermitted_ && radioBoundaryBefore(p); }

    // What plainLinkEnd asks first, kept in line: no scalar before p that
    // rules a link out, and a colon where a link type may end (a type is 2
    // to 10 letters, digits and "+"; the first other scalar must be it).
    bool mayStartPlainLink(std::size_t p) const {
        return s_.withUnits([&](const auto* scalars) {
            const std::size_t n = s_.count();
            if (p > 0) {
                const char32_t before = scalars[p - 1];
                // The table has 128 entries, so scalars beyond ASCII must go to the function
                // instead.
                if (before < 128 ? suppressors_[before] : plainLinkBoundarySuppresses(before)) return false;
            }
            // A type has at most ten scalars, so its colon lies at p + 10 or earlier. For "http:"
            // q stops at p + 4. The scalar at p is not tested here; that is left to plainLinkEnd.
            const std::size_t limit = std::min(n, p + 11);
            std::size_t q = p + 1;
            while (q < limit && isLinkTypeScalar(scalars[q])) ++q;
            return q < limit && q >= p + 2 && scalars[q] == U':';
        });
    }
    static bool isLinkTypeScalar(char32_t c) {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'+';
    }

    // Each matcher is a test kept inline in the sequences (the object is
    // permitted and its grammar matches at p) and, out of line, the building
    // of its node: a failed try costs no more than the grammar's own answer.
    // A build half answers true once it has emitted.
    bool tryRadioLink(std::size_t p) { return radioCandidate(p) && emitRadioLink(p); }
    // The quick test comes from skip_ while the scan skips with it, and from the scanner itself
    // otherwise. Either one just filters; plainLinkEnd decides.
    bool tryPlainLink(std::size_t p) {
        if (!permitted(K::link) || !(skipping_ ? skip_.mayStartPlainLink(p) : mayStartPlainLink(p))) return false;
        const auto e = plainLinkEnd(s_, p);
        return e && emitPlainLink(p, *e);
    }
    bool tryDollarFragment(std::size_t p) {
        if (const auto e = dollarLatexMatch(s_, p, memo_)) return emitSourceValued(p, *e, OrgLatexFragment{});
        // A "$" that opens no fragment where a radio target would match.
        if (radioCandidate(p) && anyRadioMatch(p)) ORG_REFUSE("$ at a radio-link candidate that is not a fragment");
        return false;
    }
    bool tryAngleLink(std::size_t p) {
        if (!permitted(K::link)) return false;
        auto m = angleLinkMatch(s_, p, memo_);
        return m && emitLink(p, *m);
    }
    // Serves both "<" and "[" leads, and the matcher has already built the node when it succeeds.
    bool tryTimestamp(std::size_t p) {
        if (!permitted(K::timestamp)) return false;
        auto m = timestampMatch(s_, p, &memo_);
        return m && emitTimestamp(p, *m);
    }
    bool tryRadioTarget(std::size_t p) {
        if (!permitted(K::radioTarget)) return false;
        const auto m = radioTargetMatch(s_, p, memo_);
        return m && emitRadioTarget(p, *m);
    }
    bool tryTarget(std::size_t p) {
        if (!permitted(K::target)) return false;
        const auto m = targetMatch(s_, p, memo_);
        return m && emitTarget(p, *m);
    }
    bool tryExportSnippet(std::size_t p) {
        if (!permitted(K::exportSnippet)) return false;
        const auto m = exportSnippetMatch(s_, p, memo_);
        return m && emitExportSnippet(p, *m);
    }
    bool tryBracketLink(std::size_t p) {
        if (!permitted(K::link)) return false;
        auto m = bracketLinkMatch(s_, p, memo_, parser_.settings());
        return m && emitLink(p, *m);
    }
    bool tryFootnoteReference(std::size_t p) {
        if (!permitted(K::footnoteReference)) return false;
        const auto m = footnoteMatch(s_, p, &memo_);
        return m && emitFootnoteReference(p, *m);
    }
    bool tryStatisticsCookie(std::size_t p) {
        if (!permitted(K::statisticsCookie)) return false;
        const auto e = statisticsCookieEnd(s_, p);
        return e && emitSourceValued(p, *e, OrgStatisticsCookie{});
    }
    bool tryCitation(std::size_t p) {
        if (!permitted(K::citation)) return false;
        const auto m = citationMatch(s_, p, memo_);
        return m && emitCitation(p, *m);
    }
    bool tryLineBreak(std::size_t p) {
        if (!permitted(K::lineBreak)) return false;
        const auto e = lineBreakEnd(s_, p);
        if (!e) return false;
        emitLineBreak(p, *e);
        return true;
    }
    bool tryEntity(std::size_t p) {
        const auto m = entityMatch(s_, p);
        return m && emitEntity(p, *m);
    }
    // The bracketed forms need "(" or "[" after the backslash and a command needs a letter, so at
    // most one of the two can match.
    bool tryLatexFragment(std::size_t p) {
        auto e = latexFragmentEnd(s_, p, memo_);
        if (!e) e = commandLatexFragmentEnd(s_, p);
        return e && emitSourceValued(p, *e, OrgLatexFragment{});
    }
    // "call_" and "src_": most words of those leads end at the second scalar.
    bool tryInlineBabelCall(std::size_t p) { return s_.at(p + 1) == U'a' && tryInlineCallable(p, K::inlineBabelCall); }
    bool tryInlineSrcBlock(std::size_t p) { return s_.at(p + 1) == U'r' && tryInlineCallable(p, K::inlineSrcBlock); }
    // Shared by calls and source blocks: the grammar is the same function, and kind selects the
    // permission and the node to build.
    bool tryInlineCallable(std::size_t p, ObjectKind kind) {
        if (!permitted(kind)) return false;
        const auto m = inlineCallableMatch(s_, p, memo_);
        return m && emitInlineCallable(p, *m, kind);
    }
    bool tryMacro(std::size_t p) {
        if (!permitted(K::macro)) return false;
        const auto e = macroEnd(s_, p, memo_);
        return e && emitSourceValued(p, *e, OrgMacro{});
    }
    // Emphasis, entities, scripts and LaTeX fragments are tried without asking mask_, so the
    // container does not hold them back.
    bool tryEmphasis(std::size_t p) {
        const auto m = emphasisMatch(s_, p, memo_);
        return m && emitEmphasis(p, *m);
    }
    // "_" opens a subscript, "^" a superscript, never right after white space.
    bool tryScript(std::size_t p) {
        if (p == 0 || isBorderWhitespace(s_[p - 1])) return false;
        const auto m = scriptMatch(s_, p, memo_);
        return m && emitScript(p, *m);
    }

    // An object whose value is its whole source text, p ..< e.
    template <class Record>
    bool emitSourceValued(std::size_t p, std::size_t e, Record record);
    bool emitRadioLink(std::size_t p);  // false when no radio target matches at p
    bool emitPlainLink(std::size_t p, std::size_t e);
    bool emitLink(std::size_t p, LinkMatch& m);
    bool emitTimestamp(std::size_t p, TimestampMatch& m);
    bool emitRadioTarget(std::size_t p, const TargetMatch& m);
    bool emitTarget(std::size_t p, const TargetMatch& m);
    bool emitExportSnippet(std::size_t p, const ExportSnippetMatch& m);
    bool emitFootnoteReference(std::size_t p, const FootnoteMatch& m);
    bool emitCitation(std::size_t p, const CitationMatch& m);
    bool emitEntity(std::size_t p, const EntityMatch& m);
    // False when the scalar before p rules the call or block out.
    bool emitInlineCallable(std::size_t p, const InlineCallableMatch& m, ObjectKind kind);
    bool emitEmphasis(std::size_t p, const EmphasisMatch& m);
    bool emitScript(std::size_t p, const ScriptMatch& m);

    // The parser and the slice are held by reference and must outlive the scanner.
    const OrgParser& parser_;
    const ScalarSlice& s_;
    // Must be declared before radiosPermitted_: its initialiser calls permitted(), which reads
    // this mask, and members are initialised in the order of their declaration.
    std::uint32_t mask_;
    // Belongs to this slice alone. A nested scanner has its own, as positions there count from
    // another start.
    ScanMemo memo_;
    bool radiosPermitted_;
    // Whether the scan skips with skip_ (no radio targets).
    bool skipping_;
    // Indexed by an ASCII scalar; true where that scalar, standing before p, rules out a plain
    // link at p.
    const std::array<bool, 128>& suppressors_;
    PendingNodes out_;
    // Start of the text that is not yet in out_. Between matches it is at or before pos_, and what
    // lies between the two becomes an OrgText at the next flush.
    std::size_t pending_ = 0;
    // A copy of the one parseObjects has already used to find the first candidate.
    CandidateSkip skip_;
    std::size_t pos_;
};

// Emits the text gathered up to p, or nothing if there is none, so that no empty text nodes arise.
// A second call with the same p has no effect.
void ObjectScanner::flush(std::size_t p) {
    if (pending_ < p) {
        out_.emplace_back(OrgText{u8(s_, pending_, p)});
    }
    pending_ = p;
}

// The flush comes first to keep the nodes in source order. Blanks after e are counted in postBlank
// and skipped, so they do not show up in the next text. For "<<a>> b" with p = 0 and e = 5,
// postBlank is 1 and the scan goes on at 6.
template <class Record>
void ObjectScanner::emit(std::size_t p, std::size_t e, Record&& record) {
    // The record is moved from below, which would silently empty a variable that the caller still
    // holds.
    static_assert(!std::is_lvalue_reference_v<Record>, "a record is moved into its node");
    flush(p);
    const std::size_t blanks = blanksFrom(s_, e);
    record.postBlank = static_cast<std::int64_t>(blanks);
    out_.emplace_back(std::move(record));
    pos_ = pending_ = e + blanks;
}

// Differs from emit in that blanks after e are neither counted nor skipped. e may already lie
// behind a newline, so blanks at the start of the next line remain text.
void ObjectScanner::emitLineBreak(std::size_t p, std::size_t e) {
    flush(p);
    out_.emplace_back(OrgLineBreak{});
    pos_ = pending_ = e;
}

// --- Building the matched objects ------------------------------------------------------

template <class Record>
bool ObjectScanner::emitSourceValued(std::size_t p, std::size_t e, Record record) {
    record.value = u8(s_, p, e);
    emit(p, e, std::move(record));
    return true;
}

// The matched text is used twice: as it stands for the path, and scanned again for the
// description.
bool ObjectScanner::emitRadioLink(std::size_t p) {
    const auto e = anyRadioMatch(p);
    if (!e) return false;
    OrgLink link;
    link.linkType = OrgLinkType::plain;
    link.pathType = "radio";
    link.path = u8(s_, p, *e);
    link.description = scan(p, *e, ObjectContainer::link);
    emit(p, *e, std::move(link));
    return true;
}

// Fills a LinkMatch without a description so that plain links are built the same way as angle and
// bracket links.
bool ObjectScanner::emitPlainLink(std::size_t p, std::size_t e) {
    LinkMatch m;
    m.end = e;
    m.linkType = OrgLinkType::plain;
    m.rawTarget = u8(s_, p, e);
    return emitLink(p, m);
}

bool ObjectScanner::emitLink(std::size_t p, LinkMatch& m) {
    emit(p, m.end, linkRecord(m));
    return true;
}

// The node comes ready from the matcher and is moved out, so m must not be used afterwards.
bool ObjectScanner::emitTimestamp(std::size_t p, TimestampMatch& m) {
    emit(p, m.end, std::move(m.node));
    return true;
}

// Besides building the node, this records the raw contents with the parser's radioCollector(), a
// side effect that the other build functions do not have.
bool ObjectScanner::emitRadioTarget(std::size_t p, const TargetMatch& m) {
    // The text goes out before the contents are scanned. The flush inside emit then finds nothing
    // left to do.
    flush(p);
    parser_.radioCollector().record(s_.slice(m.contentsBegin, m.contentsEnd).scalars());
    OrgRadioTarget target;
    target.children = scan(m.contentsBegin, m.contentsEnd, ObjectContainer::radioTarget);
    emit(p, m.end, std::move(target));
    return true;
}

bool ObjectScanner::emitTarget(std::size_t p, const TargetMatch& m) {
    OrgTarget target;
    target.value = u8(s_, m.contentsBegin, m.contentsEnd);
    emit(p, m.end, std::move(target));
    return true;
}

bool ObjectScanner::emitExportSnippet(std::size_t p, const ExportSnippetMatch& m) {
    OrgExportSnippet snippet;
    snippet.backEnd = u8(m.backEnd);
    snippet.value = u8(m.value);
    emit(p, m.end, std::move(snippet));
    return true;
}

// Label and body are each optional. The presence of a body, even an empty one, marks the reference
// as inline, and children come from the body alone.
bool ObjectScanner::emitFootnoteReference(std::size_t p, const FootnoteMatch& m) {
    OrgFootnoteReference ref;
    if (m.label) ref.label = u8(*m.label);
    setFootnoteInline(ref, m.body.has_value());
    if (m.body) ref.children = scan(m.body->first, m.body->second, ObjectContainer::footnoteReference);
    emit(p, m.end, std::move(ref));
    return true;
}

bool ObjectScanner::emitCitation(std::size_t p, const CitationMatch& m) {
    OrgCitation citation;
    if (m.style) citation.style = u8(*m.style);
    if (m.prefix) citation.prefix = scan(m.prefix->first, m.prefix->second, ObjectContainer::citationReference);
    if (m.suffix) citation.suffix = scan(m.suffix->first, m.suffix->second, ObjectContainer::citationReference);
    // The references, over the contents.
    std::size_t from = m.contents.first;
    const std::size_t to = m.contents.second;
    // One round reads one reference, up to the next ";" or the end. In "see @a p. 3; @b" the first
    // has the prefix "see ", the key "a" and the suffix " p. 3"; the second has the prefix " " and
    // the key "b".
    while (from < to) {
        auto key = citationKeyRange(s_, from, to, &memo_);
        // With no further key the rest of the contents gives no reference.
        if (!key) break;
        std::size_t refEnd = key->second;
        while (refEnd < to && s_[refEnd] != U';') ++refEnd;
        OrgCitationReference ref;
        // The range starts one scalar before the key's text, so the first scalar is dropped.
        ref.key = u8(s_, key->first + 1, key->second);
        if (key->first > from) ref.prefix = scan(from, key->first, ObjectContainer::citationReference);
        if (refEnd > key->second) ref.suffix = scan(key->second, refEnd, ObjectContainer::citationReference);
        citation.children.push_back(OrgNode(std::move(ref)));
        // Steps over the ";". Without one, from becomes to and the loop ends.
        from = refEnd < to ? refEnd + 1 : to;
    }
    emit(p, m.end, std::move(citation));
    return true;
}

bool ObjectScanner::emitEntity(std::size_t p, const EntityMatch& m) {
    OrgEntity entity;
    entity.name = u8(m.name);
    entity.useBrackets = m.useBrackets;
    emit(p, m.end, std::move(entity));
    return true;
}

// The scalar before p is checked ahead of any flush, so a false answer leaves the scan state as it
// was and the text stays pending.
bool ObjectScanner::emitInlineCallable(std::size_t p, const InlineCallableMatch& m, ObjectKind kind) {
    if (p > 0) {
        const char32_t before = s_[p - 1];
        if (before > 0x7F) ORG_REFUSE("non-ASCII scalar before an inline src block or babel call");
        // The keyword must not continue a word: in "mysrc_c{x}" the "y" before it rules the block
        // out.
        if (before == U'$' || before == U'%' || before == U'\'' || before == U'\\' || isAsciiAlnum(before)) {
            return false;
        }
    }
    if (kind == K::inlineBabelCall) {
        OrgInlineBabelCall call;
        call.value = u8(m.value);
        emit(p, m.end, std::move(call));
    } else {
        OrgInlineSrcBlock src;
        // A block without a language gets an empty string, whereas missing parameters leave their
        // field unset.
        src.language = u8(m.language.value_or(U""));
        if (m.parameters) src.parameters = u8(*m.parameters);
        src.value = u8(m.value);
        emit(p, m.end, std::move(src));
    }
    return true;
}

// Does not go through emit, because the matcher has already counted the blanks after the closer.
// It therefore sets postBlank and moves both cursors itself.
bool ObjectScanner::emitEmphasis(std::size_t p, const EmphasisMatch& m) {
    const char32_t c = s_[p];
    const std::size_t q = m.close;
    flush(p);
    auto container = [&](auto record, ObjectContainer inner) {
        record.children = scan(p + 1, q, inner);
        record.postBlank = static_cast<std::int64_t>(m.postBlank);
        // The span holds the whole extent with its trailing blanks, then the contents. "*ab* c" at
        // base 0 has q = 3 and postBlank 1, which gives 0, 5, 1, 3.
        record.span = OrgSpan{offset(p), offset(q + 1 + m.postBlank), offset(p + 1), offset(q)};
        out_.emplace_back(std::move(record));
    };
    // Verbatim and code keep their text as it is: the contents are not scanned for objects, and no
    // span is set.
    auto literal = [&](auto record) {
        record.value = u8(s_, p + 1, q);
        record.postBlank = static_cast<std::int64_t>(m.postBlank);
        out_.emplace_back(std::move(record));
    };
    switch (c) {
    case U'*': container(OrgBold{}, ObjectContainer::bold); break;
    case U'/': container(OrgItalic{}, ObjectContainer::italic); break;
    case U'_': container(OrgUnderline{}, ObjectContainer::underline); break;
    case U'+': container(OrgStrikethrough{}, ObjectContainer::strikeThrough); break;
    case U'=': literal(OrgVerbatim{}); break;
    default: literal(OrgCode{}); break;
    }
    pos_ = pending_ = q + 1 + m.postBlank;
    return true;
}

// The children are scanned before the node is emitted. The script's sign chooses the container for
// them as well as the record type.
bool ObjectScanner::emitScript(std::size_t p, const ScriptMatch& m) {
    const bool sub = s_[p] == U'_';
    auto children = scan(m.contentsBegin, m.contentsEnd, sub ? ObjectContainer::subscript : ObjectContainer::superscript);
    if (sub) {
        OrgSubscript record;
        record.useBrackets = m.useBrackets;
        record.children = std::move(children);
        emit(p, m.end, std::move(record));
    } else {
        OrgSuperscript record;
        record.useBrackets = m.useBrackets;
        record.children = std::move(children);
        emit(p, m.end, std::move(record));
    }
    return true;
}

// --- The lead table ------------------------------------------------------------------

// Radio and plain links may start at any scalar; after them come the objects
// that only the lead scalar can open. A "$" that opens a fragment is one,
// whatever a radio target would read there.
ObjectScanner::Sequence ObjectScanner::sequenceFor(char32_t lead) {
    using S = ObjectScanner;
    // Also serves every lead without an entry of its own, non-ASCII ones included.
    static constexpr Sequence links = &S::firstOf<&S::tryRadioLink, &S::tryPlainLink>;
    static constexpr auto table = [] {
        std::array<Sequence, 128> t{};
        // Must come before the assignments below, which replace single entries; a later fill would
        // wipe them out.
        t.fill(links);
        t['$'] = &S::firstOf<&S::tryDollarFragment, &S::tryRadioLink, &S::tryPlainLink>;
        // A radio target opens with "<<<", which also begins with the "<<" of a target, so it is
        // asked first.
        t['<'] = &S::firstOf<&S::tryRadioLink, &S::tryPlainLink, &S::tryAngleLink, &S::tryTimestamp,
                             &S::tryRadioTarget, &S::tryTarget>;
        t['@'] = &S::firstOf<&S::tryRadioLink, &S::tryPlainLink, &S::tryExportSnippet>;
        t['['] = &S::firstOf<&S::tryRadioLink, &S::tryPlainLink, &S::tryBracketLink, &S::tryTimestamp,
                             &S::tryFootnoteReference, &S::tryStatisticsCookie, &S::tryCitation>;
        // Entities come before LaTeX fragments because a name such as "\alpha" would also match as
        // a command.
        t['\\'] = &S::firstOf<&S::tryRadioLink, &S::tryPlainLink, &S::tryLineBreak, &S::tryEntity,
                              &S::tryLatexFragment>;
        t['c'] = &S::firstOf<&S::tryRadioLink, &S::tryPlainLink, &S::tryInlineBabelCall>;
        t['s'] = &S::firstOf<&S::tryRadioLink, &S::tryPlainLink, &S::tryInlineSrcBlock>;
        t['{'] = &S::firstOf<&S::tryRadioLink, &S::tryPlainLink, &S::tryMacro>;
        constexpr Sequence emphasis = &S::firstOf<&S::tryRadioLink, &S::tryPlainLink, &S::tryEmphasis>;
        for (char e : std::string_view("*/+=~")) t[static_cast<unsigned char>(e)] = emphasis;
        // Underline is tried before subscript. In "x_1" no second "_" closes an underline, so the
        // subscript gets its turn.
        t['_'] = &S::firstOf<&S::tryRadioLink, &S::tryPlainLink, &S::tryEmphasis, &S::tryScript>;
        t['^'] = &S::firstOf<&S::tryRadioLink, &S::tryPlainLink, &S::tryScript>;
        return t;
    }();
    // The size test keeps scalars beyond ASCII from indexing past the table.
    return lead < table.size() ? table[lead] : links;
}

bool ObjectScanner::tryAt(std::size_t p) { return sequenceFor(s_[p])(*this, p); }

OrgLink ObjectScanner::linkRecord(LinkMatch& m) const {
    OrgLink link;
    link.linkType = m.linkType;
    // The path type must be worked out before the next line moves rawTarget away.
    link.pathType = pathTypeForRawTarget(m.rawTarget);
    link.path = std::move(m.rawTarget);
    if (m.description) link.description = scan(m.description->first, m.description->second, ObjectContainer::link);
    return link;
}

// A round either emits an object, which moves pos_ behind it, or steps one scalar on, so the loop
// comes to an end. The nodes are handed over at the end, so a scanner is good for one run.
std::vector<OrgNode> ObjectScanner::run() {
    const std::size_t n = s_.count();
    while (pos_ < n) {
        // When the parser has radio targets, ordinary words can open a link too, so each position
        // is tried in turn.
        if (skipping_) {
            pos_ = s_.withUnits([&](const auto* scalars) { return skip_.next(scalars, n, pos_); });
            if (pos_ >= n) break;
        }
        // After a failed try the scalar simply stays in the pending text.
        if (!tryAt(pos_)) ++pos_;
    }
    // Emits the text after the last object; this is also where a slice whose candidates all failed
    // becomes a single text.
    flush(s_.count());
    return out_.take();
}

std::vector<OrgNode> OrgParser::parseObjects(const ScalarSlice& slice, ObjectContainer container) const {
    // Contents are parsed by calling this function again, so the level is taken here, before any
    // work, for nested objects as well.
    ORG_NESTING_LEVEL(*nesting_);
    CandidateSkip skip;
    std::size_t first = 0;
    if (radioLinks().empty()) {
        first = slice.withUnits([&](const auto* scalars) { return skip.next(scalars, slice.count(), 0); });
        // No object can start anywhere: the slice is one text (as the scan
        // would find, without setting it up).
        if (first >= slice.count()) {
            std::vector<OrgNode> text;
            // An empty slice gives an empty list, not a text node with an empty string.
            if (!slice.empty()) text.emplace_back(OrgText{u8(slice)});
            return text;
        }
    }
    // Text before first is not lost: pending_ starts at 0, so the first flush includes it.
    ObjectScanner scanner(*this, slice, container, skip, first);
    return scanner.run();
}

} // namespace voxlet::org
