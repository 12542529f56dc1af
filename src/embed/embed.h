#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

// The numbers are the positions of the choices in the Embed dialog's groups.
enum class EmbedStyle { HexStyle = 0, CArrayStyle = 1 };
enum class EmbedUnit { Byte = 0, Word = 1, Integer = 2 };

// Lists bytes as hexadecimal units (1, 2 or 4 bytes; a short last unit padded with zero bytes),
// unitsPerLine on each line, every line indented by tabSize spaces and units on a line parted
// by spaceSize spaces; CR LF between lines, none at either end. C array style writes "0x"
// before every unit and a comma after every unit but the last. Empty input gives empty text.
std::string FormatEmbedText(const uint8_t* bytes, size_t size, EmbedStyle style, EmbedUnit unit, int unitsPerLine,
                            int tabSize, int spaceSize, bool bigEndian);

} // namespace qv
