#include "TextBenchmarkDocuments.hpp"

#include <fstream>
#include <iterator>

namespace voxlet::bench {

namespace {

std::string golden(const char* name) { return readFile(benchSourceDir() / "Tests/VoxletCore/Text/golden" / name); }

std::string bodyOf(const std::string& html) {
    const std::size_t open = html.find("<body>");
    const std::size_t close = html.rfind("</body>");
    if (open == std::string::npos || close == std::string::npos) return html;
    return html.substr(open + 6, close - open - 6);
}

} // namespace

std::string_view textFormatName(TextFormat format) {
    switch (format) {
    case TextFormat::markdown: return "markdown";
    case TextFormat::org: return "org";
    case TextFormat::html: return "html";
    case TextFormat::plain: return "plain";
    }
    return "plain";
}

const std::filesystem::path& benchSourceDir() {
    static const std::filesystem::path source = VOXLET_BENCH_SOURCE_DIR;
    return source;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string repeatedTo(const std::string& piece, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) text += piece;
    return text;
}

std::string textDocument(TextFormat format, std::size_t bytes) {
    switch (format) {
    case TextFormat::markdown:
        return repeatedTo(golden("readme.md") + "\n" + golden("recipe.md") + "\n" + golden("code-heavy.md") + "\n" +
                              golden("changelog.md") + "\n",
                          bytes);
    case TextFormat::org: {
        const std::string agenda = golden("agenda.org");
        const std::string header = agenda.substr(0, agenda.find("\n* ") + 1);
        const std::string body = agenda.substr(header.size()) + "\n" + golden("notes.org") + "\n";
        return header + repeatedTo(body, bytes);
    }
    case TextFormat::html:
        return "<!DOCTYPE html>\n<html><head><title>x</title><style>.ad{display:none}</style></head><body>\n" +
               repeatedTo(bodyOf(golden("news.html")) + golden("blog.html") + bodyOf(golden("wiki.html")), bytes) +
               "</body></html>\n";
    case TextFormat::plain:
        return repeatedTo(golden("email.txt") + "\n" + golden("transcript-like.txt") + "\n" + golden("legal.txt") + "\n",
                          bytes);
    }
    return {};
}

// Shapes that make this cmark-gfm build, gumbo or a backtracking pattern slow.
std::map<std::string, std::string> hostileTexts(std::size_t size) {
    std::string unclosedBold = "<div>";
    return {
        {"image-brackets", "# T\n\n" + repeatedTo("![[]()", size)},
        {"wide-pipe-header", "|" + repeatedTo(" a |", size) + "\n|---|\n"},
        {"unclosed-div", repeatedTo("<div>", size)},
        {"unclosed-b", unclosedBold + repeatedTo("<b>", size)},
        {"blank-lines-bang", "!" + repeatedTo("\n", size) + "!"},
        {"nested-quotes", repeatedTo(">", size) + " x"},
        {"nested-lists", "# T\n\n" + repeatedTo("- ", size) + "x"},
        {"open-brackets", repeatedTo("[", size)},
        {"backtick-runs", repeatedTo("`x``y```z", size)},
        {"comment-openers", repeatedTo("<!--", size)},
        {"nuls", repeatedTo(std::string("a\0b", 3), size)},
        {"sloppy-html", "<table>" + repeatedTo("<tr><td>a<td>b<li>c<p>d", size)},
        {"lt-run", repeatedTo("<", size)},
        {"stars", repeatedTo("*", size)},
        {"org-headlines", repeatedTo("* H :t:\n** S :u:\n", size)},
        {"aligned-almost-table", repeatedTo("**  **\n---  ---\n", size)},
        {"pipe-run", repeatedTo("a | b\n", size)},
        // Long Markdown is read in pieces: many tiny pieces, a fence that
        // never closes, and a link definition that makes the text parse whole.
        {"many-paragraphs", repeatedTo("w\n\n", size)},
        {"unclosed-fence", "```\n" + repeatedTo("c\n\n", size)},
        {"link-definitions", repeatedTo("[a]: b\n\nword\n\n", size)},
        // Org is read one top-level subtree at a time.
        {"org-tiny-subtrees", repeatedTo("* h\n \t\nx\n\n", size)},
    };
}

} // namespace voxlet::bench
