#pragma once

#include <cstddef>
#include <vector>

namespace qv {

// Unicode case and word characters for the search, from glibc's tables under C.UTF-8, which
// every glibc has built in.

// The simple case fold of a code point: "МИР" and "мир", "Σ", "σ" and "ς", "Ǆ", "ǅ" and "ǆ"
// fold alike.
char32_t FoldCase(char32_t c);

// The full case fold of c (Unicode's CaseFolding, statuses C and F) into out: "ß" and "ẞ" fold to
// "ss", "ﬁ" to "fi", the Kelvin sign to "k". Returns the number of code points, 1 to 3; a fold is
// never more than three times as long as c in UTF-8, nor c three times the fold.
size_t FullFold(char32_t c, char32_t out[3]);

// Every code point whose fold is that of c, c included, in ascending order.
std::vector<char32_t> CaseVariants(char32_t c);

// Letters, digits and marks make words.
bool IsWordChar(char32_t c);

// Whether c belongs to the user-perceived character before it whatever that is: a combining mark
// (emoji selectors and the keycap among them), the zero-width joiner, a skin tone, a tag.
bool ExtendsCluster(char32_t c);

} // namespace qv
