// Outside text on a terminal. Every writer of human output (table cells and
// headers, the department tree, status and progress lines, plain error lines)
// passes values through here, so a reply cannot move the cursor, retitle the
// window, forge a line or hide what follows: control characters are shown as
// escapes, never obeyed. Callers hand raw text; JSON and CSV keep exact data
// and do not come here.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/sys/io.h"

namespace output {

// Whether `s` holds anything HumanText would rewrite: a C0 control (tab, CR
// and LF included), DEL, a C1 control (U+0080-U+009F) or an ill-formed byte.
bool NeedsEscape(std::string_view s);

// The text with every control character written as an escape ("\n", "\r",
// "\t", "\x1b", "\u009b", "\xff" for an ill-formed byte), so one value never
// spans lines; everything else kept byte for byte. Escaping twice changes
// nothing more.
std::string HumanText(std::string_view s);

// HumanText without a copy for the usual clean text: `s` itself when nothing
// needs escaping, else the escaped text held in `scratch`.
std::string_view HumanView(std::string_view s, std::string& scratch);

// At most `max` bytes of `text`, cut before a character rather than inside
// one, followed by "… (N bytes)" with the whole length when anything was cut;
// a text that fits is returned as it is.
std::string Abbreviate(std::string_view text, size_t max);

// Writes one human line: `text` through HumanText, then a line break.
base::Error WriteLine(base::Writer& w, std::string_view text);

}  // namespace output
