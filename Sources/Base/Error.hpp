#pragma once

#include <exception>
#include <string>
#include <utility>

namespace voxlet {

// The base of every typed error the system throws: a domain ("ModelError",
// "AudioEngine", "TTS", ...), a code within it, and the text a user may see.
class Error : public std::exception {
public:
    Error(std::string domain, int code, std::string description)
        : domain_(std::move(domain)), code_(code), description_(std::move(description)) {}

    const std::string& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string domain_;
    int code_;
    std::string description_;
};

} // namespace voxlet
