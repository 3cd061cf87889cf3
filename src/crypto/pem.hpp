// PEM text (RFC 7468) of DER bytes: writing one block, and finding the first readable block in a
// text the way key files are read (text before it skipped, any type name accepted).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "crypto/secret_bytes.hpp"

namespace zeve::crypto {

struct PemBlock {
  std::string type;   // the name between "-----BEGIN " and "-----"
  SecretBytes bytes;  // the decoded body; may be key material
};

// The begin line naming the type, the base64 of der in lines of 64 characters, the end line; each
// line ends with a line feed. Built in place (no reallocation) so key text can be wiped after use.
std::string EncodePEM(std::string_view type, std::string_view der);

// The first well-formed block of text, or nullopt when there is none. A block starts with a
// "-----BEGIN <type>-----" line (at the start of the text or of a line), may carry "Name: value"
// header lines, and ends with the first "-----END <type>-----" line of the same type; its body
// must be valid padded base64 (blanks, tabs and line breaks ignored). A candidate that breaks
// any of these rules is passed over and the search goes on after its begin line.
std::optional<PemBlock> DecodeFirstPEM(std::string_view text);

// Standard base64 with padding; nullopt when the text is not valid base64. Blanks, tabs, carriage
// returns and line feeds are ignored.
std::optional<SecretBytes> DecodeBase64(std::string_view text);

}  // namespace zeve::crypto
