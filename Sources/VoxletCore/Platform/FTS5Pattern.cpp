/*
 * Turns free text into quoted FTS5 MATCH expressions with the help of one in-memory SQLite
 * connection shared by the whole process. The text goes through the FTS5 tokenizer, repeats are
 * dropped, the rest is quoted and grouped into parts, and each part is run as a trial query before
 * the pattern is handed out. A single mutex guards the shared connection.
 */
#include "VoxletCore/Platform/FTS5Pattern.hpp"

#include "VoxletCore/Platform/SQLQuoting.hpp"
#include "VoxletCore/Platform/SQLiteConnection.hpp"
#include "VoxletCore/Platform/SQLiteError.hpp"

#include <sqlite3.h>

#include <mutex>
#include <unordered_set>

namespace voxlet {

namespace {

// A private in-memory connection gives the tokenizer and checks patterns
// against an empty FTS5 table, so the user's database is never touched.
class PatternWorkshop {
public:
    // The tokenizer is created last, so a throw at any step leaves none behind; the destructor
    // does not run for a half-built object.
    PatternWorkshop() : db_(":memory:") {
        db_.execute("CREATE VIRTUAL TABLE \"pattern_check\" USING fts5(\"text\")");
        api_ = findApi();
        if (!api_) throw SQLiteError(SQLITE_ERROR, "FTS5 is not available");
        void* userData = nullptr;
        if (api_->xFindTokenizer(api_, "ascii", &userData, &module_) != SQLITE_OK) {
            throw SQLiteError(SQLITE_ERROR, "the FTS5 ascii tokenizer is not available");
        }
        if (module_.xCreate(userData, nullptr, 0, &tokenizer_) != SQLITE_OK) {
            throw SQLiteError(SQLITE_ERROR, "the FTS5 ascii tokenizer cannot be created");
        }
    }

    ~PatternWorkshop() {
        if (tokenizer_) module_.xDelete(tokenizer_);
    }

    std::vector<std::string> tokenize(std::string_view text) {
        std::vector<std::string> tokens;
        auto onToken = [](void* context, int flags, const char* token, int size, int, int) -> int {
            if (!(flags & FTS5_TOKEN_COLOCATED)) {
                static_cast<std::vector<std::string>*>(context)->emplace_back(token, static_cast<std::size_t>(size));
            }
            return SQLITE_OK;
        };
        // The tokenizer takes an int length; longer texts go in pieces cut at
        // an ASCII separator so no token is split.
        constexpr std::size_t piece = 1 << 30;
        while (!text.empty()) {
            std::size_t length = text.size();
            if (length > piece) {
                length = piece;
                while (length > 0 && static_cast<unsigned char>(text[length - 1]) >= 0x80) --length;
                if (length == 0) length = piece;
            }
            int rc = module_.xTokenize(tokenizer_, &tokens, FTS5_TOKENIZE_QUERY, text.data(),
                                       static_cast<int>(length), onToken);
            if (rc != SQLITE_OK) throw SQLiteError(rc, "the FTS5 tokenizer failed");
            text.remove_prefix(length);
        }
        return tokens;
    }

    // The table is empty, so the query only shows whether FTS5 can parse the pattern; any SQLite
    // error counts as a refusal.
    bool accepts(const std::string& pattern) {
        try {
            auto check = db_.prepare("SELECT rowid FROM \"pattern_check\" WHERE \"pattern_check\" MATCH ?");
            check.bindText(1, std::string_view(pattern));
            check.run();
            return true;
        } catch (const SQLiteError&) {
            return false;
        }
    }

private:
    fts5_api* findApi() {
        fts5_api* api = nullptr;
        auto statement = db_.prepare("SELECT fts5(?1)");
        // FTS5 hands out its API by writing through a pointer bound under exactly this type name;
        // under another name api would stay null.
        statement.bindPointer(1, static_cast<void*>(&api), "fts5_api_ptr");
        statement.run();
        return api;
    }

    SQLiteConnection db_;
    fts5_api* api_ = nullptr;
    fts5_tokenizer module_{};
    Fts5Tokenizer* tokenizer_ = nullptr;
};

std::mutex workshopMutex;

// Built on first use; if the constructor throws, the next call tries again. Callers must hold
// workshopMutex.
PatternWorkshop& workshop() {
    static PatternWorkshop instance;
    return instance;
}

} // namespace

std::vector<std::string> FTS5Pattern::tokenize(std::string_view text) {
    std::lock_guard lock(workshopMutex);
    return workshop().tokenize(text);
}

std::optional<FTS5Pattern> FTS5Pattern::matchingAnyToken(std::string_view text) {
    std::lock_guard lock(workshopMutex);
    // Goes to the workshop directly, because the public tokenize() would lock the same
    // non-recursive mutex a second time.
    auto tokens = workshop().tokenize(text);
    std::vector<std::string> parts;
    // Holds views into the strings of tokens, which must therefore stay unchanged while the set is
    // in use.
    std::unordered_set<std::string_view> seen;
    std::size_t inPart = 0;
    for (const auto& token : tokens) {
        if (!seen.insert(token).second) continue;
        // With 300 distinct tokens the first part takes 256 and the second 44.
        if (parts.empty() || inPart == maximumTokensPerPart) {
            parts.emplace_back();
            inPart = 0;
        } else {
            parts.back() += " OR ";
        }
        // Quoting makes an operator word a plain term: the text cat OR Cat is folded to cat, or,
        // cat and gives "cat" OR "or".
        parts.back() += enclosedInQuotes(token, '"');
        ++inPart;
    }
    if (parts.empty()) return std::nullopt;
    for (const auto& part : parts) {
        if (!workshop().accepts(part)) return std::nullopt;
    }
    return FTS5Pattern(std::move(parts));
}

std::string FTS5Pattern::rawPattern() const {
    std::string whole;
    for (const auto& part : parts_) {
        // Each part holds nothing but OR, so joining the parts needs no parentheses.
        if (!whole.empty()) whole += " OR ";
        whole += part;
    }
    return whole;
}

} // namespace voxlet
