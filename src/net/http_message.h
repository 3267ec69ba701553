// Small pieces of HTTP/1.1 message syntax the client and the gateway share:
// tokens, header names and values, status lines and reason phrases.
#pragma once
#include <string>
#include <string_view>

namespace vantel::net {

// RFC 9110 token: methods and header names.
bool is_token(std::string_view s);
inline bool is_header_name(std::string_view s) { return is_token(s); }
// A value that can go on the wire: no control byte but tab, no DEL.
bool is_header_value(std::string_view s);

std::string ascii_lower(std::string_view s);
std::string_view trim_ows(std::string_view s);

// The code of a status line such as "HTTP/1.1 200 OK" or "HTTP/2 204"; 0
// when there is none.
int parse_status_line(std::string_view line);

// The registered reason phrase of a status code, "" for a code without one.
std::string_view reason_phrase(int status);

}  // namespace vantel::net
