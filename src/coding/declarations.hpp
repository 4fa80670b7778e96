// What a text says of its own coding (XML, HTML, mail, catalog and editor declarations), and that name rewritten to the
// coding it is converted to.
#pragma once

#include "coding/codings.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kodrix {

enum class declaration_kind : std::uint8_t {
    xml,             // <?xml ... encoding="..."?> on the first line
    html_meta,       // <meta charset=...> or <meta http-equiv ... content="...; charset=..."> in the first 1024 bytes
    mail,            // charset= of the Content-Type header of a mail
    catalog,         // the "Content-Type: text/plain; charset=..." line of a gettext catalog's header
    coding_comment,  // Python's, Emacs's or Vim's coding comment on one of the first two lines
};

// Why a declaration found stays as it was.
enum class declaration_kept : std::uint8_t {
    no,
    already_right,   // it names the output's coding already
    coding_unnamed,  // the output's coding has no name in the declaration's convention
    mail_encoded,    // the mail's text is quoted-printable or base64: its coding is that of the decoded text
    mail_multipart,  // the parts of a multipart mail declare their own codings
    mailbox,         // a mailbox of several mails, each with its own header
};

// A declaration in a text's head: where its name stands, in the head's
// characters (for UTF-16, its units after the mark).
struct declaration {
    declaration_kind kind = declaration_kind::xml;
    std::size_t offset = 0;
    std::size_t length = 0;
    // Mail whose declared coding is not the coding of the bytes kodrix converts.
    declaration_kept must_stay = declaration_kept::no;
};

// The declarations of a head read as ASCII: a character beyond ASCII is
// never part of one. In the order they stand.
std::vector<declaration> find_declarations(std::string_view head);

// The coding a declared name stands for, compared without case and with
// '_' read as '-'.
std::optional<coding> coding_declared(std::string_view name);

// What one declaration became.
struct declaration_change {
    declaration_kind kind = declaration_kind::xml;
    std::string from;
    std::string_view to;  // empty where it stayed
    declaration_kept kept = declaration_kept::no;
    coding output = coding::utf8;  // what the text was converted to
};

// The declarations of the head of a text converted to `output`, rewritten
// to name it, byte for byte otherwise; `utf16` where the head is UTF-16 in
// that order, a mark first or not. One change for each declaration found.
std::vector<declaration_change> rewrite_declarations(std::vector<unsigned char>& head, coding output,
                                                     std::optional<byte_order> utf16);

// Where the head of a text found in the 8-bit coding `found` declares
// another 8-bit coding that reads each of its bytes as the same character
// (K and G for Russian, D and C), the declared one; else none.
std::optional<coding> declared_twin(coding found, std::span<const unsigned char> head);

}  // namespace kodrix
