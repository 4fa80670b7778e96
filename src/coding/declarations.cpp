// What a text says of its own coding (XML, HTML, mail, catalog and editor declarations), and that name rewritten to the
// coding it is converted to.
#include "coding/declarations.hpp"

#include <algorithm>
#include <cstring>

namespace kodrix {

namespace {

// Where browsers look for a meta.
constexpr std::size_t html_window = 1024;

constexpr char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b)
{
    const auto folded = [](char c) { return c == '_' ? '-' : lower(c); };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return folded(x) == folded(y); });
}

bool starts_without_case(std::string_view text, std::size_t at, std::string_view word)
{
    if (text.size() - std::min(at, text.size()) < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[at + i]) != word[i]) {
            return false;
        }
    }
    return true;
}

// The first place of `word` (in small letters) in text[from, to), or npos.
std::size_t find_without_case(std::string_view text, std::string_view word, std::size_t from, std::size_t to)
{
    to = std::min(to, text.size());
    // A word that begins with a sign ("<meta") is looked for by that sign.
    const char first = word.empty() ? 'a' : word[0];
    const bool first_has_case = (first | 0x20) >= 'a' && (first | 0x20) <= 'z';
    for (std::size_t at = from; at + word.size() <= to; ++at) {
        if (!first_has_case) {
            const void* sign = std::memchr(text.data() + at, first, to - word.size() + 1 - at);
            if (sign == nullptr) {
                break;
            }
            at = static_cast<std::size_t>(static_cast<const char*>(sign) - text.data());
        }
        if (starts_without_case(text, at, word)) {
            return at;
        }
    }
    return std::string_view::npos;
}

bool is_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == ':';
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n';
}

std::size_t skip_blanks(std::string_view text, std::size_t at, std::size_t to)
{
    while (at < to && is_blank(text[at])) {
        ++at;
    }
    return at;
}

std::size_t name_end(std::string_view text, std::size_t at, std::size_t to)
{
    while (at < to && is_name_character(text[at])) {
        ++at;
    }
    return at;
}

// The name after `key` and a separator (one of `separators`, blanks around
// it), optionally quoted, within text[at, to).
std::optional<declaration> name_after(std::string_view text, std::size_t at, std::size_t to, std::string_view key,
                                      std::string_view separators, declaration_kind kind)
{
    std::size_t place = find_without_case(text, key, at, to);
    while (place != std::string_view::npos) {
        std::size_t next = skip_blanks(text, place + key.size(), to);
        if (next < to && separators.find(text[next]) != std::string_view::npos) {
            next = skip_blanks(text, next + 1, to);
            if (next < to && (text[next] == '"' || text[next] == '\'')) {
                ++next;
            }
            // A name that runs to the end of what was read may go on past it.
            const std::size_t end = name_end(text, next, to);
            if (end > next && end < text.size()) {
                return declaration{.kind = kind, .offset = next, .length = end - next};
            }
        }
        place = find_without_case(text, key, place + 1, to);
    }
    return std::nullopt;
}

std::size_t line_end(std::string_view text, std::size_t at)
{
    const std::size_t end = text.find('\n', at);
    return end == std::string_view::npos ? text.size() : end;
}

// An XML declaration stands at the very start, after a UTF-8 mark.
void find_xml(std::string_view head, std::vector<declaration>& found)
{
    std::size_t at = head.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (!head.substr(at).starts_with("<?xml") || head.size() <= at + 5 || !is_blank(head[at + 5])) {
        return;
    }
    const std::size_t close = head.find("?>", at);
    const std::size_t to = std::min(close == std::string_view::npos ? head.size() : close, line_end(head, at));
    if (auto named = name_after(head, at, to, "encoding", "=", declaration_kind::xml)) {
        found.push_back(*named);
    }
}

void find_html_metas(std::string_view head, std::vector<declaration>& found)
{
    const std::size_t window = std::min(head.size(), html_window);
    std::size_t at = find_without_case(head, "<meta", 0, window);
    while (at != std::string_view::npos) {
        const std::size_t after = at + 5;
        const std::size_t close = head.find('>', after);
        if (close == std::string_view::npos || close >= window) {
            return;
        }
        if (after < close && (is_blank(head[after]) || head[after] == '/')) {
            if (auto named = name_after(head, after, close, "charset", "=", declaration_kind::html_meta)) {
                found.push_back(*named);
            }
        }
        at = find_without_case(head, "<meta", close, window);
    }
}

bool is_field_name_character(char c)
{
    return c > ' ' && c < 0x7F && c != ':';
}

bool is_header_field(std::string_view line)
{
    const std::size_t colon = line.find(':');
    return colon != std::string_view::npos && colon > 0 &&
           std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), is_field_name_character);
}

// A header field of a mail, its continuation lines joined in place.
struct header_field {
    std::size_t start = 0;
    std::size_t end = 0;  // past its last line's end
};

std::string lowered_value(std::string_view head, const header_field& field)
{
    std::string value;
    for (std::size_t i = head.find(':', field.start) + 1; i < field.end; ++i) {
        if (!is_blank(head[i])) {
            value += lower(head[i]);
        }
    }
    return value;
}

// A mail is a block of header fields from the very first line (an mbox's
// "From " line may stand before them) up to an empty line.
void find_mail(std::string_view head, std::vector<declaration>& found)
{
    std::size_t at = head.starts_with("From ") ? line_end(head, 0) + 1 : 0;
    std::optional<header_field> type;
    std::string transfer = "7bit";
    std::optional<header_field> current;
    bool ended = false;
    while (at < head.size()) {
        const std::size_t end = line_end(head, at);
        std::string_view line = head.substr(at, end - at);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            ended = true;
            break;
        }
        if ((line[0] == ' ' || line[0] == '\t') && current) {
            current->end = end;
        } else if (is_header_field(line)) {
            current = header_field{at, end};
        } else {
            return;
        }
        if (starts_without_case(head, current->start, "content-type:")) {
            type = current;
        } else if (starts_without_case(head, current->start, "content-transfer-encoding:")) {
            transfer = lowered_value(head, *current);
        }
        at = end + 1;
    }
    if (!ended || !type) {
        return;
    }
    if (lowered_value(head, *type).starts_with("multipart/")) {
        // Its parts' headers stand in the body: the first declared name is
        // what the report names.
        if (auto named = name_after(head, type->start, head.size(), "charset", "=", declaration_kind::mail)) {
            named->must_stay = declaration_kept::mail_multipart;
            found.push_back(*named);
        }
        return;
    }
    if (auto named = name_after(head, type->start, type->end, "charset", "=", declaration_kind::mail)) {
        if (transfer != "7bit" && transfer != "8bit") {
            named->must_stay = declaration_kept::mail_encoded;
        }
        // An mbox's next mail has a header of its own, which stays unread.
        if (head.starts_with("From ") && head.find("\nFrom ") != std::string_view::npos) {
            named->must_stay = declaration_kept::mailbox;
        }
        found.push_back(*named);
    }
}

// The catalog's header entry: msgid "" then, among its lines, the
// Content-Type one.
void find_catalog(std::string_view head, std::vector<declaration>& found)
{
    if (head.find("msgid \"\"") == std::string_view::npos) {
        return;  // no header entry: most files, and no line needs to be walked
    }
    bool in_header = false;
    for (std::size_t at = 0; at < head.size();) {
        const std::size_t end = line_end(head, at);
        const std::string_view line = head.substr(at, end - at);
        const std::size_t start = skip_blanks(head, at, end) - at;
        if (line.substr(start).starts_with("msgid \"\"")) {
            in_header = true;
        } else if (in_header && line.substr(start).starts_with("\"Content-Type:")) {
            if (auto named = name_after(head, at, end, "charset", "=", declaration_kind::catalog)) {
                found.push_back(*named);
            }
            return;
        } else if (in_header && line.substr(start).empty()) {
            return;  // the header entry ended without one
        }
        at = end + 1;
    }
}

// Emacs: -*- ... coding: NAME ... -*-; Vim: a modeline's fileencoding= or
// fenc=; Python: a comment line with coding: or coding=.
std::optional<declaration> coding_comment_in(std::string_view head, std::size_t at, std::size_t end)
{
    constexpr declaration_kind kind = declaration_kind::coding_comment;
    // Sought in the line alone: a manual page has a thousand dashes.
    if (const std::size_t emacs = head.substr(0, end).find("-*-", at); emacs != std::string_view::npos) {
        if (auto named = name_after(head, emacs + 3, end, "coding", ":", kind)) {
            return named;
        }
    }
    for (const std::string_view mark : {"vim:", "vi:", "ex:"}) {
        if (const std::size_t vim = find_without_case(head, mark, at, end); vim != std::string_view::npos) {
            for (const std::string_view key : {"fileencoding", "fenc"}) {
                if (auto named = name_after(head, vim, end, key, "=", kind)) {
                    return named;
                }
            }
        }
    }
    const std::size_t first = skip_blanks(head, at, end);
    if (first < end && head[first] == '#') {
        return name_after(head, first, end, "coding", ":=", kind);
    }
    return std::nullopt;
}

void find_coding_comments(std::string_view head, std::vector<declaration>& found)
{
    std::size_t at = head.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (int line = 0; line < 2 && at < head.size(); ++line) {
        const std::size_t end = line_end(head, at);
        if (auto named = coding_comment_in(head, at, end)) {
            found.push_back(*named);
            return;  // the first one counts
        }
        at = end + 1;
    }
}

// The name the output's coding takes in a declaration of this kind; empty
// where it has none.
std::string_view name_to_declare(coding output, declaration_kind kind)
{
    if (is_utf16(output) && kind != declaration_kind::xml) {
        return {};
    }
    return row_of(output).declared_names[0];
}

declaration_kept why_kept(const declaration& found, std::string_view name, coding output)
{
    if (found.must_stay != declaration_kept::no) {
        return found.must_stay;
    }
    const std::optional<coding> named = coding_declared(name);
    if (named == output || (named && is_utf16(*named) && is_utf16(output))) {
        return declaration_kept::already_right;
    }
    return name_to_declare(output, found.kind).empty() ? declaration_kept::coding_unnamed : declaration_kept::no;
}

// The head as one character a byte, or a unit after the mark of UTF-16;
// a character beyond ASCII reads as 0x80.
struct ascii_view {
    std::string narrowed;  // of UTF-16 only
    std::string_view text;
    std::size_t mark_bytes = 0;
};

ascii_view utf16_as_ascii(std::span<const unsigned char> head, byte_order order)
{
    ascii_view view;
    const bool little = order == byte_order::little_endian;
    if (head.size() >= 2 && head[0] == (little ? 0xFF : 0xFE) && head[1] == (little ? 0xFE : 0xFF)) {
        view.mark_bytes = 2;
    }
    for (std::size_t i = view.mark_bytes; i + 1 < head.size(); i += 2) {
        const unsigned char low = little ? head[i] : head[i + 1];
        const unsigned char high = little ? head[i + 1] : head[i];
        view.narrowed += high == 0 && low < 0x80 ? static_cast<char>(low) : '\x80';
    }
    return view;
}

void replace_name(std::vector<unsigned char>& head, const ascii_view& view, const declaration& found,
                  std::string_view name, std::optional<byte_order> utf16)
{
    std::vector<unsigned char> bytes;
    for (const char c : name) {
        if (utf16 == byte_order::big_endian) {
            bytes.push_back(0);
        }
        bytes.push_back(static_cast<unsigned char>(c));
        if (utf16 == byte_order::little_endian) {
            bytes.push_back(0);
        }
    }
    const std::size_t width = utf16 ? 2 : 1;
    const auto from = head.begin() + static_cast<std::ptrdiff_t>(view.mark_bytes + found.offset * width);
    head.erase(from, from + static_cast<std::ptrdiff_t>(found.length * width));
    head.insert(head.begin() + static_cast<std::ptrdiff_t>(view.mark_bytes + found.offset * width), bytes.begin(),
                bytes.end());
}

}  // namespace

std::vector<declaration> find_declarations(std::string_view head)
{
    std::vector<declaration> found;
    find_xml(head, found);
    find_coding_comments(head, found);
    find_html_metas(head, found);
    find_mail(head, found);
    find_catalog(head, found);
    std::sort(found.begin(), found.end(),
              [](const declaration& a, const declaration& b) { return a.offset < b.offset; });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const declaration& a, const declaration& b) { return a.offset == b.offset; }),
                found.end());
    return found;
}

std::optional<coding> coding_declared(std::string_view name)
{
    for (const coding_row& row : codings) {
        for (const std::string_view known : row.declared_names) {
            if (!known.empty() && same_name(known, name)) {
                return row.id;
            }
        }
    }
    return std::nullopt;
}

std::vector<declaration_change> rewrite_declarations(std::vector<unsigned char>& head, coding output,
                                                     std::optional<byte_order> utf16)
{
    ascii_view view;
    if (utf16) {
        view = utf16_as_ascii(head, *utf16);
        view.text = view.narrowed;
    } else {
        view.text = std::string_view(reinterpret_cast<const char*>(head.data()), head.size());
    }
    const std::vector<declaration> found = find_declarations(view.text);
    std::vector<declaration_change> changes;
    for (const declaration& each : found) {
        const std::string_view name = view.text.substr(each.offset, each.length);
        const declaration_kept kept = why_kept(each, name, output);
        changes.push_back({.kind = each.kind,
                           .from = std::string(name),
                           .to = kept == declaration_kept::no ? name_to_declare(output, each.kind) : std::string_view{},
                           .kept = kept,
                           .output = output});
    }
    // From the last, so that the places of those before stay.
    for (std::size_t i = found.size(); i-- > 0;) {
        if (changes[i].kept == declaration_kept::no) {
            replace_name(head, view, found[i], changes[i].to, utf16);
        }
    }
    return changes;
}

std::optional<coding> declared_twin(coding found, std::span<const unsigned char> head)
{
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    std::optional<coding> declared;
    for (const declaration& each : find_declarations(text)) {
        if ((declared = coding_declared(text.substr(each.offset, each.length)))) {
            break;
        }
    }
    if (!declared || *declared == found || !is_eight_bit(*declared) || !is_eight_bit(found)) {
        return std::nullopt;
    }
    const code_pages::characters& ours = *row_of(found).page;
    const code_pages::characters& theirs = *row_of(*declared).page;
    const bool alike =
        std::all_of(head.begin(), head.end(), [&](unsigned char byte) { return ours[byte] == theirs[byte]; });
    return alike ? declared : std::nullopt;
}

}  // namespace kodrix
