// Entry selection by the patterns given on the command line.
#pragma once

#include <string>
#include <string_view>

namespace lzhost {

// Wildcard match of a whole string: '*' any run of characters except '/',
// '?' one such character, "[abc]", "[a-z]" and "[!abc]" sets; letters match
// without regard to ASCII case.
bool WildcardMatch(std::string_view pattern, std::string_view text);

// Whether an entry (UTF-8, '/' separators) is selected by one pattern: the
// pattern matches the whole path, a leading folder of it ("docs" selects
// docs/a.txt), or, for a pattern without '/', the last component.
bool PatternSelects(std::string_view pattern, std::string_view entryPath);

}  // namespace lzhost
