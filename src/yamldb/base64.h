// Base64 for the texts the document holds as !!binary: those that are not
// valid UTF-8 and so cannot be written as YAML text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Standard Base64 (RFC 4648 alphabet, "=" padding), the form of !!binary
// texts in the document.

// The length of the encoding of n bytes.
inline std::size_t base64Size(std::size_t n) { return (n + 2) / 3 * 4; }

// Appends the encoding of bytes to out, on one line.
void appendBase64(std::string& out, std::string_view bytes);

// Decodes text into out (replacing what out held). Line breaks ("\n", "\r")
// are skipped anywhere, so that blocks of lines decode; false when anything
// else is not of the alphabet, when padding stands elsewhere than at the end
// of the last group, or when the last group is incomplete.
bool decodeBase64(std::string_view text, std::string& out);
