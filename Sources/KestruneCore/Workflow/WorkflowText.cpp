/*
 * Compares workflow text by canonical equivalence, staying with plain byte comparison when both
 * sides are ASCII and going through the Unicode helpers otherwise.
 */
#include "Workflow/WorkflowText.h"

#include "Support/Unicode.h"

namespace kestrune::workflowtext {

namespace {
bool isASCII(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}
}  // namespace

bool same(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // NFC leaves ASCII unchanged, so two ASCII strings with different bytes cannot be equivalent.
    if (isASCII(a) && isASCII(b)) return false;
    return unicode::equalNFC(a, b);
}

bool less(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) return a < b;
    // UTF-8 byte order is code point order.
    return unicode::nfc(a) < unicode::nfc(b);
}

std::string trimmed(std::string_view text) { return unicode::trimmed(text); }

}  // namespace kestrune::workflowtext
