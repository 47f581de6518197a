// Text files people write by hand or with any editor (device-type libraries, grid tables,
// automation name lists, the program's settings): read in cp1251, UTF-8 with or without its
// byte-order mark, or UTF-16 with its mark, and handed to the model as UTF-8. Files the
// controller or its tools read are still written in cp1251.
#pragma once
#include <string>
#include <string_view>

#include "model/cp1251.h"  // Utf8InvalidAt

namespace t32 {

// Decodes the bytes of a text file into UTF-8: a UTF-8 or UTF-16 mark decides, else text that
// is valid UTF-8 is taken as UTF-8 and anything else as cp1251. Refuses (false, *error naming
// the line from 1) a NUL byte, a CR not followed by LF, and broken UTF-8 after a UTF-8 mark:
// such a file is not text, or a line break would be read differently by different tools.
bool DecodeTextFile(std::string_view bytes, std::string& utf8, std::string* error);

// Text for XML and HTML files we write (workstation lists, reports, diagrams): the characters
// markup reserves are escaped and control characters, which XML 1.0 does not allow, become
// spaces. Tab and line feed are kept where `keepTabAndLineFeed` is set (element text); in an
// attribute a reader would turn them into spaces anyway.
void AppendXmlEscaped(std::string& out, std::string_view s, bool keepTabAndLineFeed = false);
std::string XmlEscape(std::string_view s, bool keepTabAndLineFeed = false);

}  // namespace t32
