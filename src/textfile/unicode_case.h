#pragma once

#include <vector>

namespace qv {

// Unicode case and word characters for the search, from glibc's tables under C.UTF-8, which
// every glibc has built in.

// The simple case fold of a code point: "МИР" and "мир", "Σ", "σ" and "ς", "Ǆ", "ǅ" and "ǆ"
// fold alike.
char32_t FoldCase(char32_t c);

// Every code point whose fold is that of c, c included, in ascending order.
std::vector<char32_t> CaseVariants(char32_t c);

// Letters, digits and marks make words.
bool IsWordChar(char32_t c);

// Whether c belongs to the user-perceived character before it whatever that is: a combining mark
// (emoji selectors and the keycap among them), the zero-width joiner, a skin tone, a tag.
bool ExtendsCluster(char32_t c);

} // namespace qv
