// voxlet-textprep [switches] < TEXT
//
// Reads a text from standard input and prints what a reading would speak:
// the normalized text, a blank line, then the chunks numbered from 1.
//
//   --lang CODE                 speech language (chunk length, encoding tag); "en"
//   --no-smart-punctuation      no full stops added to short lines
//   --no-mojibake-fix           no Latin-1 mojibake repair
//   --ignore-link-destinations  Markdown links and images spoken by their text
//   --transcript                clean a dictated transcript instead
//   --json                      one JSON object: path, text, chunks (and encodings)
//   --encode INDEXER            also each chunk as the model reads it and its ids,
//                               INDEXER being the model's unicode indexer JSON
//
// Exit status 0, or 2 for a usage error or an unreadable indexer.
#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"
#include "VoxletCore/Text/SpeechChunking.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"
#include "VoxletCore/Text/UnicodeProcessor.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: voxlet-textprep [--lang CODE] [--no-smart-punctuation] [--no-mojibake-fix]\n"
                 "                       [--ignore-link-destinations] [--transcript] [--json] [--encode INDEXER]\n");
    return 2;
}

std::optional<std::vector<std::int64_t>> readIndexer(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_array()) return std::nullopt;
    std::vector<std::int64_t> indexer;
    for (const auto& value : json) {
        if (!value.is_number_integer()) return std::nullopt;
        indexer.push_back(value.get<std::int64_t>());
    }
    return indexer;
}

} // namespace

int main(int argc, char** argv) {
    using namespace voxlet;
    std::string lang = "en";
    TextNormalizer::NormalizeOptions options;
    bool transcript = false;
    bool json = false;
    std::optional<std::string> indexerPath;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--lang" && i + 1 < argc) {
            lang = argv[++i];
        } else if (arg == "--no-smart-punctuation") {
            options.enableSmartPunctuation = false;
        } else if (arg == "--no-mojibake-fix") {
            options.enableMojibakeFix = false;
        } else if (arg == "--ignore-link-destinations") {
            options.ignoreMarkdownLinkDestinations = true;
        } else if (arg == "--transcript") {
            transcript = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--encode" && i + 1 < argc) {
            indexerPath = argv[++i];
        } else {
            return usage();
        }
    }
    std::optional<UnicodeProcessor> processor;
    if (indexerPath) {
        auto indexer = readIndexer(*indexerPath);
        if (!indexer) {
            std::fprintf(stderr, "voxlet-textprep: cannot read the indexer %s\n", indexerPath->c_str());
            return 2;
        }
        processor.emplace(std::move(*indexer));
    }

    std::ostringstream all;
    all << std::cin.rdbuf();
    const std::string input = all.str();

    TextNormalizer::NormalizePath path = TextNormalizer::NormalizePath::fallback;
    const std::string text = transcript ? TextNormalizer::cleanTranscription(input)
                                        : TextNormalizer::normalize(input, options, &path);
    const std::vector<std::string> chunks = chunkText(text, TTSLanguagePolicy::maxChunkLength(lang));

    struct Encoding {
        std::string modelText;
        std::vector<std::int64_t> ids;
    };
    std::vector<Encoding> encodings;
    if (processor) {
        for (const std::string& chunk : chunks) {
            const UnicodeProcessor::Encoded encoded = processor->call({chunk}, {lang});
            encodings.push_back({preprocessText(chunk, lang), encoded.textIds.empty() ? std::vector<std::int64_t>{}
                                                                                      : encoded.textIds.front()});
        }
    }

    if (json) {
        nlohmann::json out;
        out["path"] = transcript ? "transcript" : std::string(TextNormalizer::normalizePathName(path));
        out["text"] = text;
        out["chunks"] = chunks;
        if (processor) {
            nlohmann::json list = nlohmann::json::array();
            for (const Encoding& encoding : encodings) list.push_back({{"text", encoding.modelText}, {"ids", encoding.ids}});
            out["encoded"] = std::move(list);
        }
        std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        return 0;
    }
    std::cout << text << "\n\n";
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        std::cout << (i + 1) << ": " << chunks[i] << '\n';
        if (processor) {
            std::cout << "   " << encodings[i].modelText << "\n   ";
            for (std::size_t k = 0; k < encodings[i].ids.size(); ++k) std::cout << (k ? " " : "") << encodings[i].ids[k];
            std::cout << '\n';
        }
    }
    return 0;
}
