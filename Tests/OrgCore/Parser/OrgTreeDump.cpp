/*
 * Turns node trees into one line of text that tests compare as plain strings. Dumper::node prints
 * a node's type; record then probes its data for a fixed list of member names and passes those it
 * finds to the field overload for their type, and children go back through node. The field
 * overloads decide what is left out. They share first_ with record, where it places the spaces and
 * tells whether a record printed something.
 */
#include "OrgTreeDump.hpp"

#include "OrgCore/Tree/OrgAffiliated.hpp"
#include "OrgCore/Tree/OrgTimestamp.hpp"

#include <cstdio>
#include <string_view>
#include <type_traits>
#include <variant>

namespace voxlet::org::test {

namespace {

// Collects output by appending. std::int64_t is long on some platforms and long long on others, so
// both overloads exist; without the one for long, such an argument would be ambiguous among the
// integer overloads.
struct Out {
    std::string s;
    Out& operator<<(std::string_view v) { s.append(v); return *this; }
    Out& operator<<(const char* v) { s.append(v); return *this; }
    Out& operator<<(char c) { s.push_back(c); return *this; }
    Out& operator<<(long long v) { s.append(std::to_string(v)); return *this; }
    Out& operator<<(long v) { s.append(std::to_string(v)); return *this; }
    Out& operator<<(int v) { s.append(std::to_string(v)); return *this; }
};

// Keeps line breaks out of the dump: each becomes a backslash and an n, and a real backslash is
// doubled so that the two can't be confused. Other bytes, UTF-8 sequences included, are copied as
// they are.
void quoted(Out& o, const std::string& s) {
    o << '"';
    for (char c : s) {
        if (c == '\n') o << "\\n";
        else if (c == '\t') o << "\\t";
        else if (c == '"') o << "\\\"";
        else if (c == '\\') o << "\\\\";
        else o << c;
    }
    o << '"';
}

const char* name(OrgCheckbox v) { return v == OrgCheckbox::on ? "on" : v == OrgCheckbox::off ? "off" : "trans"; }
const char* name(OrgLinkType v) { return v == OrgLinkType::regular ? "regular" : v == OrgLinkType::angle ? "angle" : "plain"; }
const char* name(OrgListKind v) {
    return v == OrgListKind::ordered ? "ordered" : v == OrgListKind::unordered ? "unordered" : "descriptive";
}
const char* name(OrgRangeType v) { return v == OrgRangeType::timerange ? "timerange" : "daterange"; }
const char* name(OrgTableRowKind v) { return v == OrgTableRowKind::standard ? "standard" : "rule"; }
const char* name(OrgTimestampKind v) {
    switch (v) {
    case OrgTimestampKind::active: return "active";
    case OrgTimestampKind::inactive: return "inactive";
    case OrgTimestampKind::activeRange: return "active-range";
    case OrgTimestampKind::inactiveRange: return "inactive-range";
    default: return "diary";
    }
}
const char* name(OrgRepType v) {
    switch (v) {
    case OrgRepType::plus: return "+";
    case OrgRepType::plusPlus: return "++";
    case OrgRepType::dotPlus: return ".+";
    case OrgRepType::minus: return "-";
    default: return "--";
    }
}
const char* name(OrgRepUnit v) {
    switch (v) {
    case OrgRepUnit::h: return "h";
    case OrgRepUnit::d: return "d";
    case OrgRepUnit::w: return "w";
    case OrgRepUnit::m: return "m";
    default: return "y";
    }
}

class Dumper {
public:
    explicit Dumper(DumpOptions options) : options_(options) {}

    void node(const OrgNode& n) {
        if (const auto* t = n.getIf<OrgText>()) {
            quoted(o_, t->value);
            // For a text the span shows its begin alone, as in "a"@3.
            if (options_.spans && t->span) o_ << "@" << static_cast<long long>(t->span->begin);
            return;
        }
        o_ << n.typeName();
        n.visit([&](const auto& r) { record(r); });
    }
    void nodes(const std::vector<OrgNode>& list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) o_ << ' ';
            node(list[i]);
        }
    }
    std::string str() const { return o_.s; }

private:
    // An overload that prints must call this before its first output, because record takes an
    // untouched first_ to mean that nothing was printed and cuts the output back.
    void sep() {
        o_ << (first_ ? "" : " ");
        first_ = false;
    }
    void field(const char* key, const std::string& v) { sep(); o_ << key << '='; quoted(o_, v); }
    void field(const char* key, bool v) { if (v) { sep(); o_ << key; } }
    // Zero is left out even when an optional holds it, so the dump can't tell that from an absent
    // value; the same goes for false above.
    void field(const char* key, std::int64_t v) { if (v) { sep(); o_ << key << '=' << v; } }
    // The constraint keeps integers out: unconstrained, the template would match an int exactly
    // and win over the std::int64_t overload.
    template <class E>
        requires std::is_enum_v<E>
    void field(const char* key, E v) { sep(); o_ << key << '=' << name(v); }
    void field(const char* key, const std::vector<std::string>& v) {
        if (v.empty()) return;
        sep();
        o_ << key << "=(";
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) o_ << ' ';
            quoted(o_, v[i]);
        }
        o_ << ')';
    }
    // An empty list still prints, as key=[]. The inner Dumper is needed because record resets
    // first_: a nested bold without fields would leave it true, and the outer record could then
    // drop its own fields as if none had been printed.
    void field(const char* key, const std::vector<OrgNode>& v) {
        sep();
        o_ << key << "=[";
        Dumper inner(options_);
        inner.nodes(v);
        o_ << inner.str() << ']';
    }
    // Year 2024, month 3, day 5 with dayname Tue, hour 9 and minute 5 gives 2024-03-05/Tue/9:5.
    // Only the date is padded, and an hour without a minute shows -1 in its place.
    void field(const char* key, const OrgDate& d) {
        sep();
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(d.year),
                      static_cast<long long>(d.month), static_cast<long long>(d.day));
        o_ << key << '=' << buf;
        if (d.dayname) o_ << '/' << *d.dayname;
        if (d.hour) o_ << '/' << *d.hour << ':' << (d.minute ? *d.minute : -1);
    }
    void field(const char* key, const OrgRep& r) { sep(); o_ << key << '=' << name(r.type) << r.value << name(r.unit); }
    void field(const char* key, const OrgTimestamp& t) {
        sep();
        o_ << key << "=(";
        Dumper inner(options_);
        inner.record(t);
        o_ << "timestamp" << inner.str() << ')';
    }
    template <class T>
    void field(const char* key, const std::optional<T>& v) {
        if (v) field(key, *v);
    }
    // Overload resolution prefers a non-template for the same argument, so spans and affiliated
    // keywords come here and not to the generic optional. The key is ignored; a span with contents
    // prints like @1,5,1,5.
    void field(const char*, const std::optional<OrgSpan>& s) {
        if (!options_.spans || !s) return;
        sep();
        o_ << '@' << s->begin << ',' << s->end;
        if (s->contentsBegin) o_ << ',' << *s->contentsBegin << ',' << (s->contentsEnd ? *s->contentsEnd : -1);
    }
    void field(const char*, const std::optional<OrgAffiliated>& a) {
        if (!a) return;
        sep();
        o_ << "aff={";
        for (std::size_t i = 0; i < a->entries.size(); ++i) {
            const auto& e = a->entries[i];
            if (i) o_ << ' ';
            o_ << e.key << ':';
            // The first accessor with a non-null result picks the form: "x" for a string, ("x"
            // "y") for strings, results("x" "hash") for results.
            if (const auto* t = e.value.stringValue()) affiliatedValue(*t);
            else if (const auto* v = e.value.stringsValue()) affiliatedValue(*v);
            else if (const auto* c = e.value.captionsValue()) affiliatedValue(*c);
            else if (const auto* r = e.value.resultsValue()) affiliatedValue(*r);
        }
        o_ << '}';
    }
    void affiliatedValue(const std::string& s) { quoted(o_, s); }
    void affiliatedValue(const std::vector<std::string>& v) {
        o_ << '(';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) o_ << ' ';
            quoted(o_, v[i]);
        }
        o_ << ')';
    }
    // One caption with long text L and short text S prints as (["L"]/["S"]); without a short part
    // the slash and the second bracket are left out.
    void affiliatedValue(const std::vector<OrgAffiliated::Caption>& v) {
        o_ << '(';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) o_ << ' ';
            Dumper l(options_);
            l.nodes(captionLong(v[i]));
            o_ << '[' << l.str() << ']';
            if (const auto& s = captionShort(v[i])) {
                Dumper sh(options_);
                sh.nodes(*s);
                o_ << "/[" << sh.str() << ']';
            }
        }
        o_ << ')';
    }
    void affiliatedValue(const OrgAffiliated::Results& r) {
        o_ << "results(";
        quoted(o_, r.value);
        if (r.hash) {
            o_ << ' ';
            quoted(o_, *r.hash);
        }
        o_ << ')';
    }
    static const std::vector<OrgNode>& captionLong(const OrgAffiliated::Caption& c) { return c.long_; }
    static const std::optional<std::vector<OrgNode>>& captionShort(const OrgAffiliated::Caption& c) { return c.short_; }

    // Writes the opening brace before it is known whether a field follows, and cuts back to open
    // if none did. Flavour and children may call record again on this Dumper, which is fine only
    // because first_ is no longer needed by then.
    template <class R>
    void record(const R& r) {
        const std::size_t open = o_.s.size();
        o_ << '{';
        first_ = true;
// The requires test lets one list serve all record types: a name the type lacks compiles to
// nothing, and a new member stays out of the dump until it is named here. The order of names is
// the output order, so moving one changes expected strings.
#define VOXLET_DUMP(f) if constexpr (requires { r.f; }) field(#f, r.f);
        VOXLET_DUMP(level) VOXLET_DUMP(trueLevel) VOXLET_DUMP(todo) VOXLET_DUMP(priority) VOXLET_DUMP(commented)
        VOXLET_DUMP(tags) VOXLET_DUMP(title)
        VOXLET_DUMP(kind) VOXLET_DUMP(rangeType) VOXLET_DUMP(start) VOXLET_DUMP(end) VOXLET_DUMP(repeater)
        VOXLET_DUMP(delay) VOXLET_DUMP(diarySexp)
        VOXLET_DUMP(linkType) VOXLET_DUMP(pathType) VOXLET_DUMP(path) VOXLET_DUMP(description)
        VOXLET_DUMP(bullet) VOXLET_DUMP(checkbox) VOXLET_DUMP(counter) VOXLET_DUMP(tag)
        VOXLET_DUMP(name) VOXLET_DUMP(label) VOXLET_DUMP(inline_) VOXLET_DUMP(key) VOXLET_DUMP(style)
        VOXLET_DUMP(prefix) VOXLET_DUMP(suffix)
        VOXLET_DUMP(blockType) VOXLET_DUMP(blockName) VOXLET_DUMP(arguments) VOXLET_DUMP(language)
        VOXLET_DUMP(switches) VOXLET_DUMP(params) VOXLET_DUMP(parameters) VOXLET_DUMP(backend) VOXLET_DUMP(backEnd)
        VOXLET_DUMP(useBrackets) VOXLET_DUMP(value) VOXLET_DUMP(duration)
        VOXLET_DUMP(scheduled) VOXLET_DUMP(deadline) VOXLET_DUMP(closed) VOXLET_DUMP(tblfm)
        VOXLET_DUMP(preBlank) VOXLET_DUMP(postBlank) VOXLET_DUMP(affiliated) VOXLET_DUMP(span)
#undef VOXLET_DUMP
        if (first_) o_.s.resize(open);  // no field printed
        else o_ << '}';
        // A flavour with a value prints as {tableEl="..."} after the fields; otherwise its rows
        // are printed, each wrapped in an OrgNode because node takes nothing else.
        if constexpr (requires { r.flavour; }) {
            std::visit([&](const auto& f) {
                if constexpr (requires { f.value; }) {
                    o_ << "{tableEl=";
                    quoted(o_, f.value);
                    o_ << '}';
                } else {
                    o_ << '[';
                    for (std::size_t i = 0; i < f.rows.size(); ++i) {
                        if (i) o_ << ' ';
                        node(OrgNode(f.rows[i]));
                    }
                    o_ << ']';
                }
            }, r.flavour);
        }
        if constexpr (requires { r.children; }) {
            using C = std::decay_t<decltype(r.children)>;
            if constexpr (std::is_same_v<C, std::vector<OrgNode>>) {
                if (!r.children.empty()) {
                    o_ << '[';
                    nodes(r.children);
                    o_ << ']';
                }
            } else if constexpr (std::is_same_v<C, std::optional<std::vector<OrgNode>>>) {
                // A present but empty list prints [], which sets it apart from an absent one; an
                // empty plain list prints nothing.
                if (r.children) {
                    o_ << '[';
                    nodes(*r.children);
                    o_ << ']';
                }
            } else {
                if (!r.children.empty()) {
                    o_ << '[';
                    for (std::size_t i = 0; i < r.children.size(); ++i) {
                        if (i) o_ << ' ';
                        node(OrgNode(r.children[i]));
                    }
                    o_ << ']';
                }
            }
        }
    }

    DumpOptions options_;
    Out o_;
    bool first_ = true;
};

} // namespace

std::string dump(const OrgNode& node, DumpOptions options) {
    Dumper d(options);
    d.node(node);
    return d.str();
}

// Siblings are joined by one space with no brackets around them; an empty list gives an empty
// string.
std::string dump(const std::vector<OrgNode>& nodes, DumpOptions options) {
    std::string out;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i) out += ' ';
        out += dump(nodes[i], options);
    }
    return out;
}

} // namespace voxlet::org::test
