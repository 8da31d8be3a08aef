// Small helpers for reading source text: character classes, case-blind
// keywords (matched against lower-case words) and spans of a text.
#pragma once

#include <cstddef>
#include <string_view>

constexpr bool asm_isblank(char c) { return c == ' ' || c == '\t'; }
constexpr bool asm_isdigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool asm_isletter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Name characters of labels and symbols.
constexpr bool asm_isnamechar(char c) { return asm_isdigit(c) || asm_isletter(c) || c == '$' || c == '_' || c == '@'; }

constexpr char asm_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr char asm_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

constexpr std::string_view asm_span(const char* begin, const char* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}

constexpr const char* asm_skipblanks(const char* p, const char* end) {
    while (p < end && asm_isblank(*p)) ++p;
    return p;
}
constexpr std::string_view asm_skipblanks(std::string_view text) {
    while (!text.empty() && asm_isblank(text[0])) text.remove_prefix(1);
    return text;
}

// A text equal to a lower-case keyword, without regard to case.
constexpr bool asm_equalword(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (asm_lower(text[i]) != word[i]) return false;
    return true;
}

// [p, end) starts with the keyword, without regard to case.
constexpr bool asm_startsword(const char* p, const char* end, std::string_view word) {
    return static_cast<std::size_t>(end - p) >= word.size() && asm_equalword(asm_span(p, p + word.size()), word);
}

// A keyword as a whole word (followed by a blank, a tab or `end`): the text
// after it and its blanks, or null.
constexpr const char* asm_matchword(const char* p, const char* end, std::string_view word) {
    if (!asm_startsword(p, end, word)) return nullptr;
    const char* after = p + word.size();
    if (after < end && !asm_isblank(*after)) return nullptr;
    return asm_skipblanks(after, end);
}
