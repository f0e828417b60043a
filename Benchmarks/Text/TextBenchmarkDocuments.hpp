#pragma once

// The realistic documents the text-preparation benchmarks read: the golden
// documents of each format repeated to a size.
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace voxlet::bench {

enum class TextFormat { markdown, org, html, plain };

inline constexpr TextFormat kTextFormats[] = {TextFormat::markdown, TextFormat::org, TextFormat::html,
                                              TextFormat::plain};

std::string_view textFormatName(TextFormat format);

// The source folder the benchmarks were built from.
const std::filesystem::path& benchSourceDir();

std::string readFile(const std::filesystem::path& path);
// `piece` repeated until the text holds at least `bytes` bytes.
std::string repeatedTo(const std::string& piece, std::size_t bytes);
// About `bytes` bytes of Markdown, Org, HTML or plain text.
std::string textDocument(TextFormat format, std::size_t bytes);
// Shapes that make this cmark-gfm build, gumbo or a backtracking pattern slow,
// each of about `bytes` bytes, by name.
std::map<std::string, std::string> hostileTexts(std::size_t bytes);

} // namespace voxlet::bench
