#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"
#include "OrgCore/Parser/detail/OrgObjectGrammar.hpp"
#include "OrgCore/Parser/detail/OrgObjectKind.hpp"
#include "OrgCore/Parser/detail/OrgParserTree.hpp"

#include <array>
#include <initializer_list>

namespace voxlet::org {

using namespace detail;

// --- Kinds and containers ----------------------------------------------------------

std::string_view rawValue(ObjectKind kind) {
    static constexpr std::string_view names[] = {
        "bold", "citation", "citation-reference", "code", "entity", "export-snippet", "footnote-reference",
        "inline-babel-call", "inline-src-block", "italic", "latex-fragment", "line-break", "link", "macro",
        "radio-target", "statistics-cookie", "strike-through", "subscript", "superscript", "table-cell",
        "target", "timestamp", "underline", "verbatim"};
    return names[static_cast<unsigned>(kind)];
}

namespace {

using K = ObjectKind;

constexpr std::uint32_t bit(K k) { return 1u << static_cast<unsigned>(k); }
constexpr std::uint32_t mask(std::initializer_list<K> kinds) {
    std::uint32_t m = 0;
    for (K k : kinds) m |= bit(k);
    return m;
}

constexpr std::uint32_t allKinds = (1u << 24) - 1;
constexpr std::uint32_t standardSet = allKinds & ~bit(K::tableCell) & ~bit(K::citationReference);
constexpr std::uint32_t standardSetNoLineBreak = standardSet & ~bit(K::lineBreak);
constexpr std::uint32_t keywordSet = standardSet & ~bit(K::footnoteReference);
constexpr std::uint32_t linkSet =
    mask({K::bold, K::code, K::entity, K::exportSnippet, K::inlineBabelCall, K::inlineSrcBlock, K::italic,
          K::latexFragment, K::macro, K::statisticsCookie, K::strikeThrough, K::subscript, K::superscript,
          K::underline, K::verbatim});
constexpr std::uint32_t tableCellSet =
    mask({K::bold, K::citation, K::code, K::entity, K::exportSnippet, K::footnoteReference, K::italic,
          K::latexFragment, K::link, K::macro, K::radioTarget, K::strikeThrough, K::subscript, K::superscript,
          K::target, K::timestamp, K::underline, K::verbatim});
constexpr std::uint32_t radioTargetSet =
    mask({K::bold, K::code, K::entity, K::italic, K::latexFragment, K::strikeThrough, K::subscript,
          K::superscript, K::underline, K::verbatim});
constexpr std::uint32_t citationReferenceSet =
    mask({K::bold, K::code, K::entity, K::exportSnippet, K::inlineBabelCall, K::inlineSrcBlock, K::italic,
          K::latexFragment, K::macro, K::radioTarget, K::statisticsCookie, K::strikeThrough, K::subscript,
          K::superscript, K::target, K::timestamp, K::underline, K::verbatim});

} // namespace

std::uint32_t permittedMask(ObjectContainer container) {
    using C = ObjectContainer;
    switch (container) {
    case C::citationReference: return citationReferenceSet;
    case C::headline:
    case C::item: return standardSetNoLineBreak;
    case C::keyword: return keywordSet;
    case C::link: return linkSet;
    case C::radioTarget: return radioTargetSet;
    case C::tableCell: return tableCellSet;
    case C::bold:
    case C::footnoteReference:
    case C::italic:
    case C::paragraph:
    case C::strikeThrough:
    case C::subscript:
    case C::superscript:
    case C::underline:
    case C::verseBlock: return standardSet;
    }
    return 0;
}

// --- Scan look-ups ---------------------------------------------------------------------

std::optional<std::size_t> ScanMemo::closerOf(std::size_t p) {
    const char32_t open = s_[p];
    const int which = open == U'[' ? 0 : open == U'{' ? 1 : open == U'(' ? 2 : -1;
    if (which < 0) return std::nullopt;
    constexpr std::uint32_t none = 0xFFFFFFFFu;
    auto& table = closers_[which];
    if (!built_[which]) {
        built_[which] = true;
        const char32_t close = which == 0 ? U']' : which == 1 ? U'}' : U')';
        table.assign(s_.count(), none);
        std::vector<std::uint32_t> stack;
        for (std::size_t i = 0; i < s_.count(); ++i) {
            if (s_[i] == open) {
                stack.push_back(static_cast<std::uint32_t>(i));
            } else if (s_[i] == close && !stack.empty()) {
                table[stack.back()] = static_cast<std::uint32_t>(i);
                stack.pop_back();
            }
        }
    }
    if (table[p] == none) return std::nullopt;
    return table[p];
}

std::size_t ScanMemo::lastSemicolonAtOrBefore(std::size_t q) {
    constexpr std::uint32_t none = 0xFFFFFFFFu;
    if (!semicolonsBuilt_) {
        semicolonsBuilt_ = true;
        semicolons_.resize(s_.count());
        std::uint32_t last = none;
        for (std::size_t i = 0; i < s_.count(); ++i) {
            if (s_[i] == U';') last = static_cast<std::uint32_t>(i);
            semicolons_[i] = last;
        }
    }
    const std::uint32_t v = semicolons_[q];
    return v == none ? std::string::npos : v;
}

std::size_t ScanMemo::afterLastParenBefore(std::size_t before) {
    if (before != parenQuery_) {
        std::size_t paren = before;
        while (paren > 0 && s_[paren - 1] != U')') --paren;
        parenQuery_ = before;
        parenAnswer_ = paren;
    }
    return parenAnswer_;
}

// --- The scanner --------------------------------------------------------------------------

class ObjectScanner {
public:
    ObjectScanner(const OrgParser& parser, const ScalarSlice& slice, ObjectContainer container)
        : parser_(parser), s_(slice), mask_(permittedMask(container)), memo_(slice) {}

    std::vector<OrgNode> run();

private:
    bool permitted(ObjectKind k) const { return (mask_ >> static_cast<unsigned>(k)) & 1u; }
    bool radioBoundaryBefore(std::size_t p) const { return p == 0 || isRadioBoundary(s_[p - 1]); }
    std::optional<std::size_t> radioMatch(const RadioTarget& target, std::size_t k, std::size_t p) const;
    std::optional<std::size_t> anyRadioMatch(std::size_t p) const;
    std::vector<OrgNode> scan(std::size_t from, std::size_t to, ObjectContainer container) const {
        return parser_.parseObjects(s_.slice(from, to), container);
    }
    std::int64_t offset(std::size_t p) const { return static_cast<std::int64_t>(s_.base() + p); }

    void flush(std::size_t p);
    // Appends an object that ends at e, with the blanks after it as postBlank.
    template <class Record>
    void emit(std::size_t p, std::size_t e, Record record);
    void emitLineBreak(std::size_t p, std::size_t e);
    OrgLink linkRecord(const LinkMatch& m) const;
    bool tryAt(std::size_t p);

    const OrgParser& parser_;
    const ScalarSlice& s_;
    std::uint32_t mask_;
    ScanMemo memo_;
    std::vector<OrgNode> out_;
    std::size_t pending_ = 0;
    std::size_t pos_ = 0;
};

void ObjectScanner::flush(std::size_t p) {
    if (pending_ < p) {
        OrgText text;
        text.value = u8(s_, pending_, p);
        out_.push_back(OrgNode(std::move(text)));
    }
    pending_ = p;
}

template <class Record>
void ObjectScanner::emit(std::size_t p, std::size_t e, Record record) {
    flush(p);
    const std::size_t blanks = blanksFrom(s_, e);
    record.postBlank = static_cast<std::int64_t>(blanks);
    out_.push_back(OrgNode(std::move(record)));
    pos_ = pending_ = e + blanks;
}

void ObjectScanner::emitLineBreak(std::size_t p, std::size_t e) {
    flush(p);
    out_.push_back(OrgNode(OrgLineBreak{}));
    pos_ = pending_ = e;
}

std::optional<std::size_t> ObjectScanner::radioMatch(const RadioTarget& target, std::size_t k, std::size_t p) const {
    if (k == target.items.size()) {
        if (p == s_.count() || isRadioBoundary(s_[p])) return p;
        return std::nullopt;
    }
    const auto& item = target.items[k];
    if (!item.whitespaceRun) {
        if (p < s_.count() && radioCanon(s_[p]) == item.scalar) return radioMatch(target, k + 1, p + 1);
        return std::nullopt;
    }
    std::size_t n = 0;
    while (p + n < s_.count() && isBorderWhitespace(s_[p + n])) ++n;
    for (std::size_t m = n; m >= 1; --m) {
        if (auto end = radioMatch(target, k + 1, p + m)) return end;
    }
    return std::nullopt;
}

std::optional<std::size_t> ObjectScanner::anyRadioMatch(std::size_t p) const {
    for (const auto& target : parser_.radioTargets()) {
        if (auto end = radioMatch(target, 0, p)) return end;
    }
    return std::nullopt;
}

bool ObjectScanner::tryAt(std::size_t p) {
    const char32_t c = s_[p];
    const bool radios = permitted(K::link) && !parser_.radioTargets().empty() && radioBoundaryBefore(p);

    if (c == U'$') {
        if (auto e = dollarLatexMatch(s_, p, memo_)) {
            OrgLatexFragment f;
            f.value = u8(s_, p, *e);
            emit(p, *e, std::move(f));
            return true;
        }
        if (radios && anyRadioMatch(p)) ORG_REFUSE("$ at a radio-link candidate that is not a fragment");
    }
    if (radios) {
        if (auto e = anyRadioMatch(p)) {
            OrgLink link;
            link.linkType = OrgLinkType::plain;
            link.pathType = "radio";
            link.path = u8(s_, p, *e);
            link.description = scan(p, *e, ObjectContainer::link);
            emit(p, *e, std::move(link));
            return true;
        }
    }
    if (permitted(K::link)) {
        if (auto e = plainLinkEnd(s_, p)) {
            LinkMatch m;
            m.end = *e;
            m.linkType = OrgLinkType::plain;
            m.rawTarget = u32(s_, p, *e);
            emit(p, *e, linkRecord(m));
            return true;
        }
    }

    auto emitLink = [&](const LinkMatch& m) { emit(p, m.end, linkRecord(m)); };
    auto tryTimestamp = [&]() {
        if (!permitted(K::timestamp)) return false;
        auto m = timestampMatch(s_, p, &memo_);
        if (!m) return false;
        emit(p, m->end, std::move(m->node));
        return true;
    };

    switch (c) {
    case U'<': {
        if (permitted(K::link)) {
            if (auto m = angleLinkMatch(s_, p, memo_)) {
                emitLink(*m);
                return true;
            }
        }
        if (tryTimestamp()) return true;
        if (permitted(K::radioTarget)) {
            if (auto m = radioTargetMatch(s_, p, memo_)) {
                flush(p);
                parser_.radioCollector().record(s_.view().substr(m->contentsBegin, m->contentsEnd - m->contentsBegin));
                OrgRadioTarget target;
                target.children = scan(m->contentsBegin, m->contentsEnd, ObjectContainer::radioTarget);
                emit(p, m->end, std::move(target));
                return true;
            }
        }
        if (permitted(K::target)) {
            if (auto m = targetMatch(s_, p, memo_)) {
                OrgTarget target;
                target.value = u8(s_, m->contentsBegin, m->contentsEnd);
                emit(p, m->end, std::move(target));
                return true;
            }
        }
        return false;
    }
    case U'@': {
        if (!permitted(K::exportSnippet)) return false;
        auto m = exportSnippetMatch(s_, p, memo_);
        if (!m) return false;
        OrgExportSnippet snippet;
        snippet.backEnd = u8(m->backEnd);
        snippet.value = u8(m->value);
        emit(p, m->end, std::move(snippet));
        return true;
    }
    case U'[': {
        if (permitted(K::link)) {
            if (auto m = bracketLinkMatch(s_, p, memo_, parser_.settings())) {
                emitLink(*m);
                return true;
            }
        }
        if (tryTimestamp()) return true;
        if (permitted(K::footnoteReference)) {
            if (auto m = footnoteMatch(s_, p, &memo_)) {
                OrgFootnoteReference ref;
                if (m->label) ref.label = u8(*m->label);
                setFootnoteInline(ref, m->body.has_value());
                if (m->body) ref.children = scan(m->body->first, m->body->second, ObjectContainer::footnoteReference);
                emit(p, m->end, std::move(ref));
                return true;
            }
        }
        if (permitted(K::statisticsCookie)) {
            if (auto e = statisticsCookieEnd(s_, p)) {
                OrgStatisticsCookie cookie;
                cookie.value = u8(s_, p, *e);
                emit(p, *e, std::move(cookie));
                return true;
            }
        }
        if (permitted(K::citation)) {
            if (auto m = citationMatch(s_, p, memo_)) {
                OrgCitation citation;
                if (m->style) citation.style = u8(*m->style);
                if (m->prefix) citation.prefix = scan(m->prefix->first, m->prefix->second, ObjectContainer::citationReference);
                if (m->suffix) citation.suffix = scan(m->suffix->first, m->suffix->second, ObjectContainer::citationReference);
                // The references, over the contents.
                std::size_t from = m->contents.first;
                const std::size_t to = m->contents.second;
                while (from < to) {
                    auto key = citationKeyRange(s_, from, to, &memo_);
                    if (!key) break;
                    std::size_t refEnd = key->second;
                    while (refEnd < to && s_[refEnd] != U';') ++refEnd;
                    OrgCitationReference ref;
                    ref.key = u8(s_, key->first + 1, key->second);
                    if (key->first > from) ref.prefix = scan(from, key->first, ObjectContainer::citationReference);
                    if (refEnd > key->second) ref.suffix = scan(key->second, refEnd, ObjectContainer::citationReference);
                    citation.children.push_back(OrgNode(std::move(ref)));
                    from = refEnd < to ? refEnd + 1 : to;
                }
                emit(p, m->end, std::move(citation));
                return true;
            }
        }
        return false;
    }
    case U'\\': {
        if (permitted(K::lineBreak)) {
            if (auto e = lineBreakEnd(s_, p)) {
                emitLineBreak(p, *e);
                return true;
            }
        }
        if (auto m = entityMatch(s_, p)) {
            OrgEntity entity;
            entity.name = u8(m->name);
            entity.useBrackets = m->useBrackets;
            emit(p, m->end, std::move(entity));
            return true;
        }
        auto e = latexFragmentEnd(s_, p, memo_);
        if (!e) e = commandLatexFragmentEnd(s_, p);
        if (e) {
            OrgLatexFragment f;
            f.value = u8(s_, p, *e);
            emit(p, *e, std::move(f));
            return true;
        }
        return false;
    }
    case U'c':
    case U's': {
        if (!permitted(c == U'c' ? K::inlineBabelCall : K::inlineSrcBlock)) return false;
        auto m = inlineCallableMatch(s_, p, memo_);
        if (!m) return false;
        if (p > 0) {
            const char32_t before = s_[p - 1];
            if (before > 0x7F) ORG_REFUSE("non-ASCII scalar before an inline src block or babel call");
            if (before == U'$' || before == U'%' || before == U'\'' || before == U'\\' || isAsciiAlnum(before)) {
                return false;
            }
        }
        if (c == U'c') {
            OrgInlineBabelCall call;
            call.value = u8(m->value);
            emit(p, m->end, std::move(call));
        } else {
            OrgInlineSrcBlock src;
            src.language = u8(m->language.value_or(U""));
            if (m->parameters) src.parameters = u8(*m->parameters);
            src.value = u8(m->value);
            emit(p, m->end, std::move(src));
        }
        return true;
    }
    case U'{': {
        if (!permitted(K::macro)) return false;
        auto e = macroEnd(s_, p, memo_);
        if (!e) return false;
        OrgMacro macro;
        macro.value = u8(s_, p, *e);
        emit(p, *e, std::move(macro));
        return true;
    }
    case U'*':
    case U'/':
    case U'+':
    case U'_':
    case U'=':
    case U'~': {
        if (auto m = emphasisMatch(s_, p, memo_)) {
            const std::size_t q = m->close;
            flush(p);
            auto container = [&](auto record, ObjectContainer inner) {
                record.children = scan(p + 1, q, inner);
                record.postBlank = static_cast<std::int64_t>(m->postBlank);
                record.span = OrgSpan{offset(p), offset(q + 1 + m->postBlank), offset(p + 1), offset(q)};
                out_.push_back(OrgNode(std::move(record)));
            };
            switch (c) {
            case U'*': container(OrgBold{}, ObjectContainer::bold); break;
            case U'/': container(OrgItalic{}, ObjectContainer::italic); break;
            case U'_': container(OrgUnderline{}, ObjectContainer::underline); break;
            case U'+': container(OrgStrikethrough{}, ObjectContainer::strikeThrough); break;
            case U'=': {
                OrgVerbatim v;
                v.value = u8(s_, p + 1, q);
                v.postBlank = static_cast<std::int64_t>(m->postBlank);
                out_.push_back(OrgNode(std::move(v)));
                break;
            }
            default: {
                OrgCode v;
                v.value = u8(s_, p + 1, q);
                v.postBlank = static_cast<std::int64_t>(m->postBlank);
                out_.push_back(OrgNode(std::move(v)));
                break;
            }
            }
            pos_ = pending_ = q + 1 + m->postBlank;
            return true;
        }
        if (c != U'_') return false;
        [[fallthrough]];
    }
    case U'^': {
        if (p == 0 || isBorderWhitespace(s_[p - 1])) return false;
        auto m = scriptMatch(s_, p, memo_);
        if (!m) return false;
        auto children = scan(m->contentsBegin, m->contentsEnd,
                             c == U'_' ? ObjectContainer::subscript : ObjectContainer::superscript);
        if (c == U'_') {
            OrgSubscript sub;
            sub.useBrackets = m->useBrackets;
            sub.children = std::move(children);
            emit(p, m->end, std::move(sub));
        } else {
            OrgSuperscript sup;
            sup.useBrackets = m->useBrackets;
            sup.children = std::move(children);
            emit(p, m->end, std::move(sup));
        }
        return true;
    }
    default:
        return false;
    }
}

OrgLink ObjectScanner::linkRecord(const LinkMatch& m) const {
    OrgLink link;
    link.linkType = m.linkType;
    link.pathType = pathTypeForRawTarget(m.rawTarget);
    link.path = u8(m.rawTarget);
    if (m.description) link.description = scan(m.description->first, m.description->second, ObjectContainer::link);
    return link;
}

namespace {

// ASCII scalars at which some object (or a plain link) may start.
const std::array<bool, 128>& leadScalars() {
    static const auto table = [] {
        std::array<bool, 128> t{};
        for (char c : std::string_view("$<@[\\_^cs{*/+=~")) t[static_cast<unsigned char>(c)] = true;
        for (char c : std::string_view("bdefghimnrsw")) {
            t[static_cast<unsigned char>(c)] = true;
            t[static_cast<unsigned char>(c - 32)] = true;
        }
        return t;
    }();
    return table;
}

} // namespace

std::vector<OrgNode> ObjectScanner::run() {
    const std::size_t n = s_.count();
    const bool radios = !parser_.radioTargets().empty();
    const auto& leads = leadScalars();
    while (pos_ < n) {
        // Without radio targets nothing starts at any other scalar, so the
        // answer is the same as trying each position.
        if (!radios) {
            while (pos_ < n && (s_[pos_] >= 128 || !leads[s_[pos_]])) ++pos_;
            if (pos_ >= n) break;
        }
        if (!tryAt(pos_)) ++pos_;
    }
    flush(s_.count());
    return std::move(out_);
}

std::vector<OrgNode> OrgParser::parseObjects(const ScalarSlice& slice, ObjectContainer container) const {
    ORG_NESTING_LEVEL(*nesting_);
    ObjectScanner scanner(*this, slice, container);
    return scanner.run();
}

} // namespace voxlet::org
