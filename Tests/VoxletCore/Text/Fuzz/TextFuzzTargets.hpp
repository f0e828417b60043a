#pragma once

#include <cstddef>
#include <cstdint>

// The text-preparation fuzz targets. Each checks what must hold for any
// input and aborts on a broken rule: no crash, no placeholder left in the
// speech, chunks never empty and never longer than their limit.
namespace voxlet::text::fuzz {

// The whole normalize pipeline, then chunking at both chunk lengths.
void normalizeAndChunk(const std::uint8_t* data, std::size_t size);
// The Markdown renderer, with and without link destinations.
void markdownPath(const std::uint8_t* data, std::size_t size);
// The HTML renderer.
void htmlPath(const std::uint8_t* data, std::size_t size);
// The Org parser and the Org speech renderer (a parse refusal is no fault).
void orgPath(const std::uint8_t* data, std::size_t size);

} // namespace voxlet::text::fuzz
