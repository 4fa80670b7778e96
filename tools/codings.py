"""The registry of codings (src/coding/codings.hpp) as the Python tools read it:
one dict for each row, in the order of the rows, with its letter, kind, code
page, and the names iconv and Python's codecs give it.
    import codings; codings.rows()
"""
import os
import re

REGISTRY = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src", "coding", "codings.hpp")


def rows(path=REGISTRY):
    text = open(path, encoding="utf-8").read()
    table = text[text.index("codings = std::to_array"):text.index("});")]
    found = []
    for block in re.split(r"\{\.id = ", table)[1:]:
        def field(name, pattern=r'"([^"]*)"'):
            match = re.search(r"\." + name + r" = " + pattern, block)
            return match.group(1) if match else None
        found.append({
            "letter": field("letter", r"'(.)'"),
            "kind": field("kind", r"coding_kind::(\w+)"),
            "page": field("page", r"&code_pages::(\w+)"),
            "iconv": field("iconv_name"),
            "codec": field("python_codec"),
            "western": field("western", r"(true)") == "true",
        })
    return found


def eight_bit():
    return [row for row in rows() if row["kind"] == "eight_bit"]


def cyrillic():
    """The codings that write Cyrillic text: all but the Western 8-bit ones."""
    return [row for row in rows() if row["kind"] in ("eight_bit", "utf8", "utf16") and not row["western"]]


if __name__ == "__main__":
    # One line for each row: its letter and its kind, e.g. "W eight_bit".
    for row in rows():
        print(row["letter"], row["kind"])
