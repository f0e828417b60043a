// The command-line reading the voxlet-* drivers share: options that take one
// value ("--name VALUE"), plain words, and, where a tool asks for it, "--"
// after which every argument is a word.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace voxlet::tools {

class ToolOptionReader {
public:
    // Takes an option's value or a word; false refuses it. A take that
    // throws refuses it too.
    using Take = std::function<bool(const std::string&)>;

    // "--name VALUE": the next argument is the value, whatever it looks like.
    ToolOptionReader& option(std::string name, Take take) {
        options_[std::move(name)] = std::move(take);
        return *this;
    }
    // An argument that does not begin with "--" (none are taken without it).
    ToolOptionReader& words(Take take) {
        words_ = std::move(take);
        return *this;
    }
    // "--" ends the options: every argument after it is a word.
    ToolOptionReader& wordsAfterDoubleDash() {
        doubleDash_ = true;
        return *this;
    }

    // Reads argv[1] to argv[argc - 1] in order; false at the first unknown
    // option, option without its value, or refused value or word.
    bool read(int argc, char** argv) const {
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            try {
                if (const auto found = options_.find(argument); found != options_.end() && i + 1 < argc) {
                    if (!found->second(argv[++i])) return false;
                } else if (doubleDash_ && argument == "--") {
                    for (++i; i < argc; ++i) {
                        if (!takeWord(argv[i])) return false;
                    }
                } else if (!argument.starts_with("--")) {
                    if (!takeWord(argument)) return false;
                } else {
                    return false;
                }
            } catch (const std::exception&) {
                return false;
            }
        }
        return true;
    }

private:
    bool takeWord(const std::string& word) const { return words_ && words_(word); }

    std::map<std::string, Take> options_;
    Take words_;
    bool doubleDash_ = false;
};

} // namespace voxlet::tools
